// The CUETools database in a batch of a 20-minute disc of five tracks:
// - its cost while ripping: the disc CRC and the track CRCs (target: at most 2 % of the batch),
//   and the disc's audio kept for a repair, each fed the very bytes of a batch ripped to flac
//   from a disc image without a speed limit, against that batch;
// - its repair: 30 sectors of the third track that a simulated drive at 40 x reads the same
//   wrong bytes every time, on a disc both databases know, repaired and the track's file written
//   again after the batch (npar 8 and 16), against reading that track again securely on the
//   same drive (targets: at most 3 s, and at least 10 times faster).
//
//   build/bench/ctdb_batch_bench
#include "audio/core/TapInput.h"
#include "batch/RipBatch.h"
#include "bench/BenchTable.h"
#include "bench/DriveBench.h"
#include "disc/AccurateRip.h"
#include "disc/Checksums.h"
#include "disc/DiscId.h"
#include "runtime/Component.h"
#include "runtime/IniFile.h"
#include "tests/support/CtdbStandIn.h"
#include "tests/support/HttpServer.h"
#include "tests/support/Pump.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

namespace {

constexpr const char* Name = "ctdb_batch_bench";
using TClock = std::chrono::steady_clock;

double Seconds(TClock::duration Duration) {
  return std::chrono::duration<double>(Duration).count();
}

disc::TToc TocOf(const tools::TDiscLayout& Disc) {
  disc::TToc Toc;
  for (size_t I = 0; I < Disc.Starts.size(); ++I)
    Toc.Tracks.push_back({static_cast<uint8_t>(I + 1), static_cast<int32_t>(Disc.Starts[I])});
  Toc.LeadOut = static_cast<int32_t>(Disc.LeadOut);
  return Toc;
}

// A batch of Tracks of the selected drive into Folder, timed: from its start to its end, and
// from its main pass's last track to its end (what comes after the tracks).
struct TTimes {
  double Whole = 0, AfterTracks = 0;
  std::string LogText;
};
TTimes RipBatch(const std::string& Format, std::vector<int32_t> Tracks, const std::string& Folder,
                bool SecureOnly) {
  TComponentPtr<TComponent> Owner(new TComponent(nullptr));
  auto* Source = new TCDIn(Owner.get());
  auto* Tap = new TTapInput(Owner.get());
  const batch::TWriterFamily Writers(Owner.get());
  Source->SetCurrentDrive(0);
  const size_t Count = Tracks.size();
  size_t Done = 0;
  bool Ended = false;
  TClock::time_point LastTrack;
  batch::TRipBatch::THooks Hooks;
  Hooks.Title = [](int32_t Track) { return "Track" + std::to_string(Track); };
  Hooks.KnownTitle = [](int32_t) { return std::string(); };
  Hooks.Metadata = [] { return disc::TDiscMetadata(); };
  Hooks.TrackCount = [] { return bench::DiscTracks; };
  Hooks.Done = [&](int32_t, const batch::TTrackOutcome& Outcome) {
    if (!Outcome.Error.empty())
      bench::Fail(Name, Outcome.Error);
    if (++Done == Count)
      LastTrack = TClock::now();
  };
  Hooks.Ended = [&](const std::string&) { Ended = true; };
  batch::TRipBatch Batch(*Source, *Tap, Writers, Hooks);
  const TClock::time_point Start = TClock::now();
  Batch.Start(*Writers.Find(Format), std::move(Tracks), Folder, {std::nullopt, SecureOnly});
  if (!PumpUntil([&] { return Ended; }, 3600 * 1000))
    bench::Fail(Name, "the batch did not end");
  const TClock::time_point End = TClock::now();
  return {Seconds(End - Start), Seconds(End - LastTrack),
          disc::RipLogText(Batch.Verification()->Log())};
}

// The disc's audio, as the database keeps it, and AccurateRip's pressing of it.
std::vector<uint8_t> Stream(const tools::TDiscLayout& Disc) {
  return BinSectors(Disc.BinFile, Disc.Starts[0], Disc.LeadOut);
}
std::string AccurateRipFile(const tools::TDiscLayout& Disc) {
  std::vector<disc::TArEntry> Entries;
  for (size_t I = 0; I < Disc.Starts.size(); ++I) {
    const uint32_t End = I + 1 < Disc.Starts.size() ? Disc.Starts[I + 1] : Disc.LeadOut;
    const std::vector<uint8_t> Bytes = BinSectors(Disc.BinFile, Disc.Starts[I], End);
    disc::TTrackChecksummer Summer(Bytes.size() / 4, I == 0, I + 1 == Disc.Starts.size());
    Summer.Add(Bytes);
    Entries.push_back({5, Summer.Result().ArV1, 0});
  }
  return disc::DatabaseFileBytes({{disc::AccurateRipId(TocOf(Disc)), Entries}});
}

// What the checksums, and the kept audio, cost over the disc's bytes alone.
struct TWork {
  double Checksums = 0, Kept = 0;
};
TWork CtdbWork(const tools::TDiscLayout& Disc) {
  const disc::TCtdbLayout Layout = disc::CtdbLayout(TocOf(Disc));
  std::string Error;
  const auto Kept = disc::TKeptAudio::Create(Layout, Error);
  if (!Kept)
    bench::Fail(Name, Error);
  disc::TCtdbChecksummer Summer(Layout);
  disc::TCtdbChecksums Sums(Layout);
  TClock::duration Summing{}, Keeping{};
  for (size_t Track = 0; Track < Layout.Tracks(); ++Track) {
    const uint32_t End = Track + 1 < Disc.Starts.size() ? Disc.Starts[Track + 1] : Disc.LeadOut;
    const std::vector<uint8_t> Bytes = BinSectors(Disc.BinFile, Disc.Starts[Track], End);
    // As the writers take them: 64 KiB at a time.
    const auto Piece = [&](size_t At) {
      return std::span(Bytes).subspan(At, std::min<size_t>(65536, Bytes.size() - At));
    };
    TClock::time_point Start = TClock::now();
    Summer.StartTrack(Track);
    for (size_t At = 0; At < Bytes.size(); At += 65536)
      Summer.Add(Piece(At));
    Sums.Keep(Track, Summer.EndTrack());
    Summing += TClock::now() - Start;
    Start = TClock::now();
    Kept->StartTrack(Track);
    for (size_t At = 0; At < Bytes.size(); At += 65536)
      Kept->Add(Piece(At));
    Kept->EndTrack();
    Keeping += TClock::now() - Start;
  }
  return {Seconds(Summing), Seconds(Keeping)};
}

} // namespace

int main() {
  const TTempDir Folder;
  const TScopedEnv Config("XDG_CONFIG_HOME", Folder.Path().c_str());
  const TScopedEnv NoDemo("TAVRUNE_DEMO_DISC", Folder.File("none.cue").c_str());
  THttpServer AccurateRip;
  const std::string ArBase = AccurateRip.BaseUrl() + "/accuraterip";
  const TScopedEnv ArUrl("TAVRUNE_ACCURATERIP_URL", ArBase.c_str());
  TCtdbStandIn Ctdb;
  std::printf("%s: writing a 20-minute disc\n", Name);
  const tools::TDiscLayout Disc = bench::WriteTwentyMinuteDisc(Folder.File("disc.cue"), "chord");
  const disc::TToc Toc = TocOf(Disc);
  AccurateRip.SetAnswer("/accuraterip/" + disc::AccurateRipId(Toc).DatabasePath(),
                        {200, AccurateRipFile(Disc)});

  // The cost while ripping: a batch from the image, as fast as it goes.
  WriteDrivesIni(Folder.Path(), {Disc.CueFile});
  Ctdb.Answer(Toc, {Ctdb.Entry(Toc, Stream(Disc), 5, 8)});
  std::vector<int32_t> All;
  for (int32_t Track = 1; Track <= bench::DiscTracks; ++Track)
    All.push_back(Track);
  const TTimes Batch = RipBatch("flac", All, Folder.File("fast/"), false);
  const TWork Work = CtdbWork(Disc);
  const double Without = Batch.Whole - Work.Checksums - Work.Kept;
  std::printf("flac batch without a speed limit: %.2f s; over its bytes, the CUETools database's "
              "checksums %.3f s (%.1f %%), the audio kept for a repair %.3f s (%.1f %%)\n",
              Batch.Whole, Work.Checksums, 100 * Work.Checksums / Without, Work.Kept,
              100 * Work.Kept / Without);
  bench::AddRow("CTDB checksums in a batch to flac, no speed limit", "the batch without them",
                bench::Figure("+%.1f %%", 100 * Work.Checksums / Without), "<= 2 %");
  bench::AddRow("the audio kept for a CTDB repair, same batch", "the batch without it",
                bench::Figure("+%.1f %%", 100 * Work.Kept / Without), "(reported)");

  // The repair: 30 sectors that read wrong alike every time, in the third track.
  const int32_t Damage = static_cast<int32_t>(Disc.Starts[2]) + 9000;
  const std::vector<std::pair<std::string, std::string>> Keys = {
      {"Offset", "+6"}, {"Stable", std::to_string(Damage) + "-" + std::to_string(Damage + 29)}};
  TIniFile(Folder.File("tavrune/cdr.ini")).WriteString("ReadOffsets", "TAVRUNE SIMDRIVE", "+6");
  bench::InsertDrive(Folder.Path(), Disc.CueFile, 40, Keys);
  const TTimes Again = RipBatch("flac", {3}, Folder.File("again/"), true);
  std::printf("reading the third track again securely at 40x: %.1f s\n", Again.Whole);
  for (const unsigned Npar : {8u, 16u}) {
    Ctdb.Answer(Toc, {Ctdb.Entry(Toc, Stream(Disc), 5, Npar)});
    const std::string Out = Folder.File("npar" + std::to_string(Npar) + "/");
    const TTimes Repaired = RipBatch("flac", All, Out, false);
    if (Repaired.LogText.find("Repaired from the CUETools database") == std::string::npos)
      bench::Fail(Name, "no repair:\n" + Repaired.LogText);
    std::printf("npar %u: the batch at 40x %.1f s; after its tracks (the repair and the third "
                "track's file written again) %.2f s, %.1f times faster than reading it again\n",
                Npar, Repaired.Whole, Repaired.AfterTracks, Again.Whole / Repaired.AfterTracks);
    bench::AddRow("CTDB repair of 30 sectors after a 20-minute batch at 40x, npar " +
                      std::to_string(Npar) + bench::Figure(" (%.2f s)", Repaired.AfterTracks),
                  "reading the track again securely at 40x",
                  bench::Figure("%.3f", Repaired.AfterTracks / Again.Whole), "<= 3 s and <= 0.1");
  }
  return 0;
}
