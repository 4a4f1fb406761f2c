// Rips a clean 20-minute disc track by track to WAV files through the CD input on simulated
// drives, which the library reads securely as it reads a physical drive, once at 40 x
// realtime and once without a limit, and compares the time with one pass of the same drive:
// every sector read once, in order, the floor for any reader of that drive. Prints the
// sectors the rip read per sector it delivered.
//
//   build/bench/cd_drive_bench [ROUNDS]   (rounds without a limit; the 40 x drive rips once)
#include "audio/cd/ACS_CDROM.h"
#include "audio/encoders/ACS_Wave.h"

#include "bench/BenchTable.h"
#include "bench/DriveBench.h"
#include "bench/WavRip.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

constexpr int32_t Tracks = bench::DiscTracks;

double Seconds(TClock::duration Duration) {
  return std::chrono::duration<double>(Duration).count();
}

double Median(std::vector<double> Values) {
  std::sort(Values.begin(), Values.end());
  return Values[Values.size() / 2];
}

[[noreturn]] void Fail(const std::string& Why) {
  bench::Fail("cd_drive_bench", Why);
}

struct TRipResult {
  double Seconds = 0;
  int64_t Read = 0, Delivered = 0;
};

TRipResult TimeRip(TCDIn& Input, const std::string& Folder, uint64_t ExpectedBytes) {
  TComponentPtr<TWaveOut> Out(new TWaveOut(nullptr));
  Out->SetInput(&Input);
  TRipResult Result;
  uint64_t Bytes = 0;
  const TClock::time_point Start = TClock::now();
  for (int32_t Track = 1; Track <= Tracks; ++Track) {
    Bytes += bench::RipTrackToWav(*Out, Input, Track, Folder);
    const TCDRipReport Rip = Input.LastRip();
    if (Rip.ReadMode != rmSecure || !Rip.SuspiciousSectors.empty())
      Fail("track " + std::to_string(Track) + " was not read securely and clean");
    Result.Read += Rip.SectorsRead;
    Result.Delivered += Rip.SectorsDelivered;
  }
  Result.Seconds = Seconds(TClock::now() - Start);
  if (Bytes != ExpectedBytes)
    Fail("the rip wrote " + std::to_string(Bytes) + " of " + std::to_string(ExpectedBytes) +
         " bytes");
  return Result;
}

void Report(const char* Drive, double PassSeconds, const TRipResult& Rip) {
  const double ReadPerDelivered =
      static_cast<double>(Rip.Read) / static_cast<double>(Rip.Delivered);
  std::printf("%-20s one pass %7.2f s, secure rip to WAV %7.2f s = %.2f x one pass, "
              "%.2f sectors read per sector delivered\n",
              Drive, PassSeconds, Rip.Seconds, Rip.Seconds / PassSeconds, ReadPerDelivered);
  bench::AddRow(std::string("20-minute disc, secure rip to WAV, drive ") + Drive,
                "one pass of the drive",
                bench::Figure("%.2f", Rip.Seconds / PassSeconds) +
                    bench::Figure(" (%.2f sectors read per sector)", ReadPerDelivered),
                "");
}

// Seconds to rip Track to WAV in Mode, and what the rip reports.
std::pair<double, TCDRipReport> TimeTrack(TCDIn& Input, TReadMode Mode, int32_t Track,
                                          const std::string& Folder) {
  TComponentPtr<TWaveOut> Out(new TWaveOut(nullptr));
  Out->SetInput(&Input);
  Input.SetReadMode(Mode);
  const TClock::time_point Start = TClock::now();
  bench::RipTrackToWav(*Out, Input, Track, Folder);
  const double Took = Seconds(TClock::now() - Start);
  Input.SetReadMode(rmSecure);
  return {Took, Input.LastRip()};
}

} // namespace

int main(int argc, char** argv) {
  const int Rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  TTempDir Folder;
  setenv("XDG_CONFIG_HOME", Folder.Path().c_str(), 1);
  setenv("TAVRUNE_DEMO_DISC", Folder.File("no-demo.cue").c_str(), 1);
  unsetenv("TAVRUNE_LIBRARY_PATH");
  // Five four-minute tracks of noise: 20 minutes, 212 MB.
  const tools::TDiscLayout Layout = bench::WriteTwentyMinuteDisc(Folder.File("disc.cue"), "noise");
  const uint64_t Bytes = uint64_t{Layout.LeadOut} * tools::SectorBytes;
  const std::string Out = Folder.File("out/");
  std::filesystem::create_directory(Out);
  std::printf("disc: 20:00.00 in %d tracks, %.0f MB\n", Tracks, static_cast<double>(Bytes) / 1e6);

  // A drive as fast as the machine: the reading is paranoia's work and the image's.
  const char Unlimited = bench::InsertDrive(Folder.Path(), Layout.CueFile, 0);
  TComponentPtr<TCDIn> Input(new TCDIn(nullptr));
  Input->SetCurrentDrive(Input->DrivesCount() - 1);
  bench::TimeOnePass(Unlimited);
  TimeRip(*Input, Out, Bytes);
  std::vector<double> Pass, Rip;
  TRipResult Last;
  for (int Round = 0; Round < Rounds; ++Round) {
    Pass.push_back(bench::TimeOnePass(Unlimited));
    Last = TimeRip(*Input, Out, Bytes);
    Rip.push_back(Last.Seconds);
  }
  Last.Seconds = Median(Rip);
  Report("without a limit", Median(Pass), Last);

  // A drive at 40 x: one pass takes 30 s and a seek 50 ms.
  const char Fast = bench::InsertDrive(Folder.Path(), Layout.CueFile, 40);
  Input->SetCurrentDrive(Input->DrivesCount() - 1);
  const double PassSeconds = bench::TimeOnePass(Fast);
  Report("at 40 x", PassSeconds, TimeRip(*Input, Out, Bytes));

  // Track 3 at 40 x without, then with one unreadable sector in its middle.
  constexpr int32_t Track = 3;
  const int32_t Bad = static_cast<int32_t>(Layout.Starts[Track - 1]) + 9000;
  const std::pair<TReadMode, const char*> Modes[] = {{rmSecure, "securely"},
                                                     {rmBurst, "in a burst"}};
  double Clean[2];
  for (size_t I = 0; I < 2; ++I)
    Clean[I] = TimeTrack(*Input, Modes[I].first, Track, Out).first;
  bench::InsertDrive(Folder.Path(), Layout.CueFile, 40, {{"Errors", std::to_string(Bad)}});
  Input->SetCurrentDrive(Input->DrivesCount() - 1);
  for (size_t I = 0; I < 2; ++I) {
    const auto [Took, Rip] = TimeTrack(*Input, Modes[I].first, Track, Out);
    if (Rip.SuspiciousSectors != std::vector<int32_t>{Bad})
      Fail(std::string("the unreadable sector read ") + Modes[I].second +
           " is not the only one reported");
    std::printf("%-20s one unreadable sector read %s: %7.2f s against %7.2f s without it, "
                "%+.1f s\n",
                "at 40 x", Modes[I].second, Took, Clean[I], Took - Clean[I]);
    bench::AddRow(std::string("one unreadable sector in a 4-minute track read ") + Modes[I].second +
                      ", simulated drive at 40 x, 1 s per failing command",
                  bench::Figure("the track without it (%.1f s)", Clean[I]),
                  bench::Figure("%+.1f s", Took - Clean[I]), "about nReadRetries (20) s");
  }
  return 0;
}
