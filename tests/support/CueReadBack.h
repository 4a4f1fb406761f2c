#pragma once

// A cue sheet as others' readers take it back: cuetools (Debian's cuetools, which reads a sheet
// that names one file, or files that each begin a track, but loses a track that crosses into
// another file) and libcue (whose reading follows a track across files).
#include "tests/support/Command.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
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

// A track as cueconvert writes it into a TOC file, in cuetools' own terms: the file of the
// track's first index and where in it, the silence before it (a PREGAP), INDEX 01 from the first
// index (silence counted), each later index from the first index (silence not counted), flags
// and ISRC.
struct TCuetoolsTrack {
  std::string File;
  int32_t FileStart = 0, Zero = 0, Start = 0;
  std::vector<int32_t> Indexes;
  bool PreEmphasis = false, CopyPermitted = false;
  std::string Isrc;
  bool operator==(const TCuetoolsTrack&) const = default;
};
std::vector<TCuetoolsTrack> CuetoolsTracks(const std::string& CueFile);
void PrintTo(const TCuetoolsTrack& Track, std::ostream* Out);

// The disc a burner writes from a sheet as libcue reads it: Files, in the order the sheet names
// them, with their lengths in sectors, laid one after another, a PREGAP's silence before the
// file of its track. A track's INDEX 00 lies in its INDEX 01's file when before it, else in the
// file before that one (the hidden track's file, or the end of the track before). Positions are
// sectors of the disc.
struct TBurntTrack {
  uint8_t Number = 0;
  std::optional<int32_t> Index0;
  int32_t Index1 = 0;
  std::vector<int32_t> Indexes; // INDEX 02 ...
  bool PreEmphasis = false, CopyPermitted = false;
  std::string Isrc;
  bool operator==(const TBurntTrack&) const = default;
};
struct TBurntDisc {
  std::vector<TBurntTrack> Tracks;
  int32_t LeadOut = 0;
  bool operator==(const TBurntDisc&) const = default;
};
void PrintTo(const TBurntDisc& Disc, std::ostream* Out);
TBurntDisc BurnCueSheet(const std::string& CueFile,
                        const std::vector<std::pair<std::string, int32_t>>& Files);
