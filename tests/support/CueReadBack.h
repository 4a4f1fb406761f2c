#pragma once

// A cue sheet as cuetools (Debian's cuetools, the referee of our sheets) reads it back.
#include "tests/support/Command.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// Where each track of a sheet begins on the disc: cueconvert gives the file and the time in it of
// the track's first index (INDEX 00 in the file before, when the track has a pregap there), and
// FileStart the sector of the disc where each file begins.
inline std::vector<int32_t> CueTrackBeginnings(const std::string& CueFile,
                                               std::map<std::string, int32_t> FileStart) {
  const auto Time = [](const std::string& Text) {
    int Minutes = 0, Seconds = 0, Frames = 0;
    if (Text == "0")
      return 0;
    EXPECT_EQ(std::sscanf(Text.c_str(), "%d:%d:%d", &Minutes, &Seconds, &Frames), 3) << Text;
    return (Minutes * 60 + Seconds) * 75 + Frames;
  };
  std::vector<int32_t> Beginnings;
  std::istringstream Toc(
      CheckedOutput("cueconvert -o toc " + ShellQuoted(CueFile) + " 2>/dev/null"));
  for (std::string Line; std::getline(Toc, Line);) {
    if (Line.rfind("FILE \"", 0) != 0)
      continue;
    const size_t Close = Line.find('"', 6);
    const std::string Name = Line.substr(6, Close - 6);
    std::istringstream Rest(Line.substr(Close + 1));
    std::string Start;
    Rest >> Start;
    EXPECT_TRUE(FileStart.count(Name)) << Name;
    Beginnings.push_back(FileStart[Name] + Time(Start));
  }
  return Beginnings;
}
