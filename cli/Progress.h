#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

// What the command line shows while it rips: on a terminal a bar for the running track, redrawn
// in place, each track's line kept when it ends; elsewhere (a log file, a pipe) one line per
// track as it ends.
namespace cli {

class TProgress {
public:
  // Out is where the lines go; Tracks, how many tracks the batch has.
  TProgress(std::FILE* Out, size_t Tracks);

  // A line of its own, above the bar.
  void Note(const std::string& Text);
  // Track waits for the databases before it is read.
  void Waiting(int32_t Track, const std::string& Title);
  // Track starts; Title names it, Seconds is its length.
  void Started(int32_t Track, const std::string& Title, double Seconds);
  void Update(int32_t Percent);
  // Result: "completed", "3 suspicious positions", "failed: REASON"; ReRead: sectors the drive
  // read beyond one pass.
  void Done(const std::string& Result, int64_t ReRead);

private:
  // "2/5  03 Minuet": where the batch is and which track.
  std::string Head() const;
  // Seconds of audio ripped for each second taken.
  double Speed() const;
  void Draw(const std::string& Line, bool Final);

  std::FILE* FOut;
  bool FTerminal;
  size_t FTracks, FIndex = 0;
  int32_t FTrack = 0, FPercent = 0;
  std::string FTitle;
  double FSeconds = 0;
  std::chrono::steady_clock::time_point FStart;
};

} // namespace cli
