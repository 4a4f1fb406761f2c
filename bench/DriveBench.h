#pragma once

// What the benchmarks of simulated drives share: the 20-minute disc, the drive, and one pass of
// it, the floor for any reader of that drive.
#include "platform/DriveRegistry.h"
#include "tests/support/VirtualDrives.h"
#include "tools/DiscImage.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace bench {

constexpr int32_t DiscTracks = 5;

[[noreturn]] inline void Fail(const char* Bench, const std::string& Why) {
  std::fprintf(stderr, "%s: %s\n", Bench, Why.c_str());
  std::exit(1);
}

// Five four-minute tracks, 20 minutes and 212 MB, of Source with the track's number after it
// ("noise", "chord").
inline tools::TDiscLayout WriteTwentyMinuteDisc(const std::string& Cue, const std::string& Source) {
  std::vector<tools::TTrackSpec> Specs(DiscTracks);
  for (int32_t I = 0; I < DiscTracks; ++I) {
    Specs[I].Sectors = 4 * 60 * 75;
    Specs[I].Source = Source + " " + std::to_string(I + 1);
  }
  return tools::WriteDiscImage(Specs, Cue);
}

// The simulated drive of the disc, at Speed x realtime (0: no limit) with the other Keys, as
// the only drive.
inline char InsertDrive(const std::string& Config, const std::string& Cue, int Speed,
                        std::vector<std::pair<std::string, std::string>> Keys = {}) {
  Keys.emplace_back("Speed", std::to_string(Speed));
  WriteDrivesIni(Config, {}, {{Cue, std::move(Keys)}});
  for (const platform::TDriveInfo& Drive : platform::CDDrives())
    if (Drive.Simulated)
      return Drive.Letter;
  Fail("bench", "the simulated drive is not listed");
}

// Seconds to read every sector of the disc once, in order, 25 at a time as paranoia asks for
// them.
inline double TimeOnePass(char Letter) {
  const std::unique_ptr<platform::TDisc> Disc = platform::OpenDisc(Letter);
  if (!Disc)
    Fail("bench", "the simulated drive has no disc");
  std::vector<uint8_t> Buffer(25 * tools::SectorBytes);
  const int32_t End = Disc->Toc().LeadOut;
  const auto Start = std::chrono::steady_clock::now();
  for (int32_t Lsn = 0; Lsn < End; Lsn += 25) {
    const long Count = std::min(25, End - Lsn);
    if (Disc->ReadSimulatedSectors(Lsn, Count, Buffer.data()) != Count)
      Fail("bench", "a sector did not read");
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

} // namespace bench
