// The CUETools database's repair of a damaged rip: 30 damaged sectors of a 20-minute and of a
// 74-minute disc, repaired at npar 8 and 16 from the kept samples, the rip's syndromes included
// (target: at most 3 s each). Beside it, the cost of the CUETools checksums while ripping: the
// checksummer over a disc's bytes against zlib's plain CRC-32 over the same bytes.
//
//   build/bench/ctdb_repair_bench
#include "bench/BenchTable.h"
#include "disc/CtdbChecksums.h"
#include "disc/CtdbVerify.h"
#include "disc/ReedSolomon16.h"
#include "disc/RipAudio.h"
#include "tests/support/CtdbDisc.h"
#include "tests/support/HttpServer.h"
#include "tests/support/ScopedEnv.h"

#include <sys/resource.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

constexpr size_t Chunk = 1 << 20;

double Seconds(TClock::duration Duration) {
  return std::chrono::duration<double>(Duration).count();
}

double PeakMiB() {
  rusage Usage{};
  getrusage(RUSAGE_SELF, &Usage);
  return Usage.ru_maxrss / 1024.0;
}

// Music-like noise, made a piece at a time so that a 74-minute disc never sits in memory.
void Fill(std::vector<uint8_t>& Bytes, uint64_t First) {
  for (size_t I = 0; I < Bytes.size(); I += 2) {
    const uint64_t Word = (First + I) / 2;
    uint32_t State = static_cast<uint32_t>(Word * 2654435761u) ^ 0x9E3779B9u;
    State = State * 1664525u + 1013904223u;
    const auto Value = static_cast<uint16_t>((State >> 16) ^ (Word / 37 % 4096));
    Bytes[I] = static_cast<uint8_t>(Value);
    Bytes[I + 1] = static_cast<uint8_t>(Value >> 8);
  }
}

struct TDisc {
  const char* Name;
  int32_t Sectors;
  int32_t Tracks;
};

void Fail(const std::string& Why) {
  std::fprintf(stderr, "ctdb_repair_bench: %s\n", Why.c_str());
  std::exit(1);
}

void Run(const TDisc& Disc, THttpServer& Server) {
  disc::TToc Toc;
  for (int32_t Track = 0; Track < Disc.Tracks; ++Track)
    Toc.Tracks.push_back({static_cast<uint8_t>(Track + 1), Track * (Disc.Sectors / Disc.Tracks)});
  Toc.LeadOut = Disc.Sectors;
  const disc::TCtdbLayout Layout = disc::CtdbLayout(Toc);
  std::string Error;
  const auto Kept = disc::TKeptAudio::Create(Layout, Error);
  if (!Kept)
    Fail(Error);

  // The disc as a batch would keep it, track by track; its CRCs are the database's.
  std::vector<uint8_t> Bytes(Chunk);
  disc::TCtdbChecksummer CleanSummer(Layout);
  disc::TCtdbChecksums CleanSums(Layout);
  for (size_t Track = 0; Track < Layout.Tracks(); ++Track) {
    Kept->StartTrack(Track);
    CleanSummer.StartTrack(Track);
    const uint64_t Start = uint64_t(Layout.Starts[Track]) * 4;
    const uint64_t End = Start + uint64_t(Layout.Lengths[Track]) * 4;
    for (uint64_t At = Start; At < End; At += Chunk) {
      Bytes.resize(std::min<uint64_t>(Chunk, End - At));
      Fill(Bytes, At);
      Kept->Add(Bytes);
      CleanSummer.Add(Bytes);
    }
    Kept->EndTrack();
    CleanSums.Keep(Track, CleanSummer.EndTrack());
  }
  // The database's recovery file is the clean disc's.
  const auto Clean = disc::TRipSyndromes::Compute(*Kept, Layout, 16);
  if (!Clean)
    Fail("the clean disc's syndromes");
  THttpServer::TAnswer Answer(200, disc::RecoveryFileBytes(Clean->AtOffset(0, 16)));
  Answer.Ranges = true;
  const std::string Target = "/parity/" + std::to_string(Disc.Sectors);
  Server.SetAnswer(Target, Answer);

  // 30 sectors of other bytes in the middle of the third track.
  const int64_t Damaged = Layout.Starts[2] / 588 + 1234;
  std::vector<uint8_t> Noise(30 * 2352);
  for (size_t I = 0; I < Noise.size(); ++I)
    Noise[I] = static_cast<uint8_t>(I * 131 + 7);
  if (!Kept->Write(Damaged * 2352, Noise))
    Fail("the damage");

  // The checksummer over the damaged rip, against zlib's CRC-32 of the same bytes.
  disc::TCtdbChecksummer Summer(Layout);
  disc::TCtdbChecksums Sums(Layout);
  TClock::duration Summing{}, Plain{};
  uLong Crc = crc32(0, nullptr, 0);
  for (size_t Track = 0; Track < Layout.Tracks(); ++Track) {
    Summer.StartTrack(Track);
    const uint64_t Start = uint64_t(Layout.Starts[Track]) * 4;
    const uint64_t End = Start + uint64_t(Layout.Lengths[Track]) * 4;
    for (uint64_t At = Start; At < End; At += Chunk) {
      Bytes.resize(std::min<uint64_t>(Chunk, End - At));
      if (!Kept->Read(static_cast<int64_t>(At), Bytes))
        Fail("reading the kept disc");
      const TClock::time_point Before = TClock::now();
      Summer.Add(Bytes);
      const TClock::time_point Middle = TClock::now();
      Crc = crc32(Crc, Bytes.data(), static_cast<uInt>(Bytes.size()));
      Plain += TClock::now() - Middle;
      Summing += Middle - Before;
    }
    const TClock::time_point Before = TClock::now();
    Sums.Keep(Track, Summer.EndTrack());
    Summing += TClock::now() - Before;
  }
  const double MiB = double(Layout.Samples) * 4 / 1048576.0;
  std::printf("%s: checksummer %.0f MiB/s, zlib's crc32 %.0f MiB/s (%.2f x its time)\n", Disc.Name,
              MiB / Seconds(Summing), MiB / Seconds(Plain), Seconds(Summing) / Seconds(Plain));
  bench::AddRow(std::string("CTDB checksums while ripping, ") + Disc.Name,
                "zlib's crc32 over the same bytes",
                bench::Figure("%.2f", Seconds(Summing) / Seconds(Plain)), "about 1");

  for (const unsigned Npar : {8u, 16u}) {
    disc::TCtdbEntry Entry;
    Entry.Id = "1";
    Entry.Crc = *CleanSums.DiscCrc(0);
    Entry.Confidence = 2;
    Entry.Npar = Npar;
    Entry.Toc = disc::CtdbTocString(Toc);
    for (size_t Track = 0; Track < Layout.Tracks(); ++Track)
      Entry.TrackCrcs.push_back(*CleanSums.TrackCrc(Track, 0));
    Entry.Syndromes.resize(Npar);
    Clean->Column(0, 0, Entry.Syndromes);
    Entry.RecoveryUrl = Server.BaseUrl() + Target;
    const disc::TCtdbLookup Lookup{disc::TCtdbLookupStatus::Found, {Entry}, "", false};

    const TClock::time_point Start = TClock::now();
    const disc::TCtdbRepairOutcome Outcome =
        disc::RepairFromCtdb(*Kept, Sums, Lookup, nullptr, 10s);
    const double Took = Seconds(TClock::now() - Start);
    if (!Outcome.Entry)
      Fail(std::string(Disc.Name) + ": " + Outcome.Reason);
    // The damaged sectors come back as they were.
    std::vector<uint8_t> Repaired(Noise.size()), Original(Noise.size());
    if (!disc::ReadRepaired(*Kept, Outcome.Repair, Damaged * 2352, Repaired))
      Fail("reading the repaired sectors");
    Fill(Original, uint64_t(Damaged) * 2352);
    if (Repaired != Original)
      Fail(std::string(Disc.Name) + ": the repair is not the original");
    std::printf("%s, npar %u: repaired %zu words in %.2f s (syndromes, search, fetch, repair)\n",
                Disc.Name, Npar, Outcome.Repair.Corrections.size(), Took);
    bench::AddRow(std::string("CTDB repair of 30 sectors, ") + Disc.Name + ", npar " +
                      std::to_string(Npar),
                  "(a secure re-read: with the batch)", bench::Figure("%.2f s", Took), "<= 3 s");
  }

  // The syndromes' pass, the bulk of a repair, with each loop a processor may have.
  const struct {
    disc::TSyndromeLoop Loop;
    const char* Name;
  } Loops[] = {{disc::TSyndromeLoop::Best, "AVX2"},
               {disc::TSyndromeLoop::Ssse3, "SSSE3"},
               {disc::TSyndromeLoop::Plain, "byte tables"}};
  const int64_t RowBytes = 2 * int64_t(disc::CtdbColumns);
  for (const auto& Each : Loops) {
    disc::TSyndromeAccumulator Accumulator(disc::CtdbColumns, 16, Each.Loop);
    Bytes.resize(size_t(64 * RowBytes));
    TClock::duration Took{};
    for (int64_t Row = 0; Row + 64 <= Layout.Rows(); Row += 64) {
      if (!Kept->Read(Row * RowBytes, Bytes))
        Fail("reading the kept disc");
      const TClock::time_point Start = TClock::now();
      Accumulator.Add(Bytes);
      Took += TClock::now() - Start;
    }
    std::printf("%s: syndromes of every column, npar 16, %s: %.2f s\n", Disc.Name, Each.Name,
                Seconds(Took));
  }
}

} // namespace

int main() {
  THttpServer Server;
  const TDisc Discs[] = {{"20-minute disc", 20 * 60 * 75, 5}, {"74-minute disc", 74 * 60 * 75, 15}};
  for (const TDisc& Disc : Discs)
    Run(Disc, Server);
  // Every disc's audio stays in its file: the whole run's memory is the repair's bound.
  std::printf("peak memory of the whole run: %.1f MiB\n", PeakMiB());
  return 0;
}
