// The window's whole batch of a 20-minute disc of five tracks on a simulated drive, with a
// stand-in for AccurateRip on 127.0.0.1 that knows the disc (or does not):
// - at 40 x, a clean disc the database knows, to flac, mp3 and ape, against one pass of the
//   drive: each track is read once and proven by its checksums;
// - at 40 x, a clean disc no database knows, to flac, read as a test and a copy at full speed,
//   against the settings' secure-only reading, comparing the copies' CRCs;
// - at 40 x, a disc with one scratched range, to wav, against secure-only reading, with the
//   bytes and the suspicious positions of both compared;
// - without a speed limit, a disc it knows, to mp3, ogg and ape at level 5000, against the same
//   writer encoding the same PCM from memory.
// Each case prints the sectors the drive read per sector delivered, from the batch's log.
//
//   build/bench/cd_verified_bench [ROUNDS]   (rounds without a limit, medians; the rest once)
#include "app/mainform.h"
#include "audio/encoders/ACS_LAME.h"
#include "audio/encoders/ACS_MAC.h"
#include "audio/encoders/ACS_Vorbis.h"
#include "bench/BenchTable.h"
#include "bench/DriveBench.h"
#include "bench/EncoderBench.h"
#include "bench/WindowBench.h"
#include "disc/AccurateRip.h"
#include "disc/Checksums.h"
#include "disc/DiscId.h"
#include "runtime/Application.h"
#include "runtime/IniFile.h"
#include "tests/support/FakeDesktop.h"
#include "tests/support/HttpServer.h"
#include "tests/support/TempDir.h"
#include "ui/ErrorDisplay.h"
#include "ui/TApplication.h"
#include "ui/TStringGrid.h"

#include <QComboBox>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* Name = "cd_verified_bench";

using TKeys = std::vector<std::pair<std::string, std::string>>;

struct TBatch {
  double Seconds = 0;
  int64_t Read = 0, Delivered = 0;
  std::string Log;
  std::vector<std::vector<uint8_t>> Files; // of a wav batch: each track's data chunk
  double ReadPerDelivered() const {
    return static_cast<double>(Read) / static_cast<double>(Delivered);
  }
};

std::string FileText(const std::string& File) {
  std::ifstream In(File, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// The lines of the log that begin with Head after their indent.
std::vector<std::string> LogLines(const std::string& Log, const std::string& Head) {
  std::vector<std::string> Lines;
  std::istringstream In(Log);
  for (std::string Line; std::getline(In, Line);)
    if (Line.rfind("  " + Head, 0) == 0)
      Lines.push_back(Line.substr(2));
  return Lines;
}

// Presses "Rip" with every track ticked and runs the event loop until the batch has ended.
TBatch RipBatch(TForm1& Form, const char* Format) {
  Form.ComboBox1->setCurrentText(Format);
  ui::TStringGrid& Grid = *Form.sgCDSrc;
  for (int Row = 1; Row < Grid.RowCount(); ++Row)
    Grid.AddCheckBox(0, Row, true);
  QEventLoop Loop;
  QTimer Watch;
  QObject::connect(&Watch, &QTimer::timeout, [&] {
    if (!Form.Ripping)
      Loop.quit();
  });
  const bench::TClock::time_point Start = bench::TClock::now();
  Form.AdvGlowButton2Click();
  Watch.start(10);
  Loop.exec();
  TBatch Batch;
  Batch.Seconds = bench::Seconds(bench::TClock::now() - Start);
  Batch.Log = FileText(Form.OutputFolder + "rip.log");
  for (const std::string& Line : LogLines(Batch.Log, "Sectors read: ")) {
    long long Read = 0, Delivered = 0;
    if (std::sscanf(Line.c_str(), "Sectors read: %lld for %lld", &Read, &Delivered) == 2) {
      Batch.Read += Read;
      Batch.Delivered += Delivered;
    }
  }
  if (LogLines(Batch.Log, "Copy OK").size() != bench::DiscTracks || Batch.Delivered == 0)
    bench::Fail(Name,
                std::string("a batch to ") + Format + " did not rip every track:\n" + Batch.Log);
  if (std::string(Format) == "wav")
    for (int Row = 1; Row < Grid.RowCount(); ++Row) {
      const std::string Bytes = FileText(Form.OutputFolder + Grid.Cells(2, Row) + ".wav");
      // Our WAV files' data chunk begins at 44, its size before it; tags follow it.
      const auto Byte = [&](size_t At) { return static_cast<uint8_t>(Bytes.at(At)); };
      const size_t Size = Byte(40) | Byte(41) << 8 | Byte(42) << 16 | size_t{Byte(43)} << 24;
      Batch.Files.emplace_back(Bytes.begin() + 44,
                               Bytes.begin() + 44 +
                                   static_cast<long>(std::min(Size, Bytes.size() - 44)));
    }
  std::filesystem::remove_all(Form.OutputFolder);
  return Batch;
}

// Every track's v1 CRC and sector-450 CRC at confidence 5, as the disc reads without an offset.
std::string DatabaseFile(const tools::TDiscLayout& Layout, const disc::TToc& Toc) {
  std::vector<disc::TArEntry> Entries;
  for (int32_t Track = 0; Track < bench::DiscTracks; ++Track) {
    const uint32_t End = Track + 1 < bench::DiscTracks ? Layout.Starts[Track + 1] : Layout.LeadOut;
    const std::vector<uint8_t> Pcm = BinSectors(Layout.BinFile, Layout.Starts[Track], End);
    disc::TTrackChecksummer Summer(Pcm.size() / 4, Track == 0, Track + 1 == bench::DiscTracks);
    Summer.Add(Pcm);
    const disc::TTrackChecksums Sums = Summer.Result();
    Entries.push_back({5, Sums.ArV1, Sums.OffsetCrc(0).value_or(0)});
  }
  return disc::DatabaseFileBytes({{disc::AccurateRipId(Toc), Entries}});
}

void PrintCase(const char* What, const TBatch& Batch, const char* Against, double Theirs) {
  std::printf("%-44s batch %7.2f s, %-26s %7.2f s = %.3f x, %.2f sectors read per sector\n", What,
              Batch.Seconds, Against, Theirs, Batch.Seconds / Theirs, Batch.ReadPerDelivered());
  std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
  const int Rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  TTempDir Folder;
  bench::OffscreenWindow(Folder);
  setenv("XDG_CACHE_HOME", Folder.File("cache").c_str(), 1);
  const TFakeDesktop Desktop(Folder.Path());
  THttpServer Server;
  const std::string Base = Server.BaseUrl() + "/accuraterip";
  setenv("TAVRUNE_ACCURATERIP_URL", Base.c_str(), 1);

  const tools::TDiscLayout Layout = bench::WriteTwentyMinuteDisc(Folder.File("disc.cue"), "chord");
  disc::TToc Toc;
  for (int32_t Track = 0; Track < bench::DiscTracks; ++Track)
    Toc.Tracks.push_back(
        {static_cast<uint8_t>(Track + 1), static_cast<int32_t>(Layout.Starts[Track]), true});
  Toc.LeadOut = static_cast<int32_t>(Layout.LeadOut);
  const std::string Target = "/accuraterip/" + disc::AccurateRipId(Toc).DatabasePath();
  const std::string Known = DatabaseFile(Layout, Toc);
  const auto Knows = [&](bool Yes) {
    Server.SetAnswer(Target, Yes ? THttpServer::TAnswer(200, Known) : THttpServer::TAnswer(404));
    // The lookup keeps a found disc: each case asks afresh.
    std::filesystem::remove_all(Folder.File("cache"));
  };
  // The drive reads without an offset, and the settings say so: the batch can prove a pass.
  const std::string Settings = Folder.File("tavrune/cdr.ini");
  const auto SecureOnly = [&](bool Yes) {
    TIniFile(Settings).WriteString("CD-ROM", "bSecureOnly", Yes ? "1" : "0");
  };
  const auto Insert = [&](TForm1& Form, int Speed, TKeys Keys) {
    Keys.push_back({"Speed", std::to_string(Speed)});
    WriteDrivesIni(Folder.Path(), {}, {{Layout.CueFile, Keys}});
    TIniFile(Settings).WriteString("ReadOffsets", "TAVRUNE SIMDRIVE", "0");
    Form.Timer1Timer();
  };

  ui::TApplication Application(argc, argv);
  ui::InstallErrorDisplay();
  ui::InstallSynchronizeWakeUp();
  TForm1 Form;
  Form.show();
  std::printf("disc: 20:00.00 of music in %d tracks; without a limit the median of %d rounds\n",
              bench::DiscTracks, Rounds);

  // At 40 x, a disc the database knows.
  const char Drive = bench::InsertDrive(Folder.Path(), Layout.CueFile, 40);
  const double Pass = bench::TimeOnePass(Drive);
  Insert(Form, 40, {});
  Knows(true);
  for (const char* Format : {"flac", "mp3", "ape"}) {
    const TBatch Batch = RipBatch(Form, Format);
    if (Batch.ReadPerDelivered() > 1.01)
      bench::Fail(Name, "a clean disc the database knows was read more than once:\n" + Batch.Log);
    PrintCase((std::string("40 x, in the database, to ") + Format).c_str(), Batch, "one pass",
              Pass);
    bench::AddRow(std::string("20-minute disc AccurateRip knows, simulated drive at 40 x, to ") +
                      Format,
                  bench::Figure("one pass of the drive (%.1f s)", Pass),
                  bench::Figure("%.2f", Batch.Seconds / Pass) +
                      bench::Figure(" (%.2f sectors read per sector)", Batch.ReadPerDelivered()),
                  "at most 1.1");
  }

  // At 40 x, a disc no database knows, read as a test and a copy, against reading securely
  // whatever it knows.
  Knows(false);
  const TBatch Unknown = RipBatch(Form, "flac");
  if (LogLines(Unknown.Log, "Read: twice at full speed").size() != bench::DiscTracks)
    bench::Fail(Name, "a disc no database knows was not tested and copied:\n" + Unknown.Log);
  SecureOnly(true);
  const TBatch UnknownSecure = RipBatch(Form, "flac");
  SecureOnly(false);
  const bool SameCopies =
      LogLines(Unknown.Log, "Copy CRC: ") == LogLines(UnknownSecure.Log, "Copy CRC: ");
  PrintCase("40 x, not in the database, test and copy, to flac", Unknown, "secure only",
            UnknownSecure.Seconds);
  std::printf("%-44s %s\n", "",
              SameCopies ? "same copy CRCs as secure only"
                         : "DIFFERENT copy CRCs from secure only");
  bench::AddRow("20-minute disc no database knows, test and copy, simulated drive at 40 x, to flac",
                bench::Figure("the secure-only setting (%.1f s)", UnknownSecure.Seconds),
                bench::Figure("%.2f", Unknown.Seconds / UnknownSecure.Seconds) +
                    bench::Figure(" (%.2f sectors read per sector", Unknown.ReadPerDelivered()) +
                    (SameCopies ? ", same copy CRCs)" : ", DIFFERENT copy CRCs)"),
                "at most 1.0, at most 2.05 sectors read per sector");

  // At 40 x, one scratched range in the third track of a disc the database knows.
  const int32_t Scratch = static_cast<int32_t>(Layout.Starts[2]) + 6000;
  Insert(Form, 40, {{"Scratch", std::to_string(Scratch) + "-" + std::to_string(Scratch + 9)}});
  Knows(true);
  const TBatch Scratched = RipBatch(Form, "wav");
  SecureOnly(true);
  const TBatch ScratchedSecure = RipBatch(Form, "wav");
  SecureOnly(false);
  bool Same = LogLines(Scratched.Log, "Suspicious positions: ") ==
                  LogLines(ScratchedSecure.Log, "Suspicious positions: ") &&
              Scratched.Files.size() == ScratchedSecure.Files.size();
  for (size_t Track = 0; Same && Track < Scratched.Files.size(); ++Track) {
    const std::vector<uint8_t>& Ours = Scratched.Files[Track];
    const std::vector<uint8_t>& Theirs = ScratchedSecure.Files[Track];
    for (size_t At = 0; Same && At < Ours.size(); At += 2352) {
      // A scratch reads differently every time: the sectors it lies in may differ.
      const int32_t Lsn = static_cast<int32_t>(Layout.Starts[Track] + At / 2352);
      Same = (Lsn >= Scratch - 1 && Lsn <= Scratch + 9) ||
             std::equal(Ours.begin() + At, Ours.begin() + At + 2352, Theirs.begin() + At);
    }
  }
  PrintCase("40 x, one scratch, to wav", Scratched, "secure only", ScratchedSecure.Seconds);
  std::printf("%-44s %s\n", "",
              Same ? "same bytes and suspicious positions as secure only"
                   : "DIFFERENT bytes or positions from secure only");
  bench::AddRow("20-minute disc AccurateRip knows with one scratched range, simulated drive at "
                "40 x, to wav",
                bench::Figure("the secure-only setting (%.1f s)", ScratchedSecure.Seconds),
                bench::Figure("%.2f", Scratched.Seconds / ScratchedSecure.Seconds) +
                    bench::Figure(" (%.2f sectors read per sector", Scratched.ReadPerDelivered()) +
                    (Same ? ", same bytes and positions)" : ", DIFFERENT bytes or positions)"),
                "at most 1.1, same bytes and positions");

  // Without a limit, a disc it knows, against the encoder alone.
  Insert(Form, 0, {});
  Knows(true);
  Form.MACOutCD->SetCompressionLevel(5000);
  std::vector<std::vector<uint8_t>> Pcm;
  for (int32_t Track = 0; Track < bench::DiscTracks; ++Track)
    Pcm.push_back(
        BinSectors(Layout.BinFile, Layout.Starts[Track],
                   Track + 1 < bench::DiscTracks ? Layout.Starts[Track + 1] : Layout.LeadOut));
  // Writers of the window's settings of their own: the window's answer every run of theirs.
  TComponentPtr<TMP3Out> Mp3(new TMP3Out(nullptr));
  Mp3->SetBitRate(mbr128);
  Mp3->SetEnableVBR(0);
  TComponentPtr<TVorbisOut> Vorbis(new TVorbisOut(nullptr));
  Vorbis->SetCompression(0.2f);
  TComponentPtr<TMACOut> Ape(new TMACOut(nullptr));
  Ape->SetCompressionLevel(5000);
  const std::pair<const char*, TAuFileOut*> Writers[] = {
      {"mp3", Mp3.get()}, {"ogg", Vorbis.get()}, {"ape", Ape.get()}};
  for (const auto& [Format, Writer] : Writers) {
    std::vector<double> Alone, Seconds;
    TBatch Batch;
    for (int Round = 0; Round < Rounds; ++Round) {
      Alone.push_back(0);
      for (size_t Track = 0; Track < Pcm.size(); ++Track) {
        Writer->SetFileName(Folder.File("alone." + std::string(Format)));
        Alone.back() += bench::TimeWriter(*Writer, Pcm[Track]).Wall;
      }
      Batch = RipBatch(Form, Format);
      Seconds.push_back(Batch.Seconds);
    }
    Batch.Seconds = bench::Median(Seconds);
    PrintCase((std::string("no limit, in the database, to ") + Format).c_str(), Batch,
              "the encoder alone", bench::Median(Alone));
    bench::AddRow(std::string("20-minute disc AccurateRip knows, simulated drive without a "
                              "limit, to ") +
                      Format + (std::string(Format) == "ape" ? " 5000" : ""),
                  bench::Figure("the encoder alone on the same PCM (%.1f s)", bench::Median(Alone)),
                  bench::Figure("%.2f", Batch.Seconds / bench::Median(Alone)) +
                      bench::Figure(" (%.2f sectors read per sector)", Batch.ReadPerDelivered()),
                  "at most 1.05");
  }
  return 0;
}
