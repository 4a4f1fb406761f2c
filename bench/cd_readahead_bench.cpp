// Rips a 20-minute disc of five tracks of music from a simulated drive through the CD input to
// MP3 (128 kb/s), Ogg Vorbis (quality 0.2) and Monkey's Audio (level 5000) files, as the
// window's batch does, while the library reads the drive ahead of the encoder:
// - from a drive without a speed limit, the whole batch against the same writer encoding the
//   same PCM from memory: reading ahead hides the reading behind the encoding;
// - from a drive at 40 x, the batch to MP3 against one pass of the drive, and the same batch
//   with reading ahead turned off.
// Prints the sectors read per sector delivered.
//
//   build/bench/cd_readahead_bench [ROUNDS]   (rounds without a limit; the 40 x drive rips once)
#include "audio/cd/ACS_CDROM.h"
#include "audio/encoders/ACS_LAME.h"
#include "audio/encoders/ACS_MAC.h"
#include "audio/encoders/ACS_Vorbis.h"

#include "bench/DriveBench.h"
#include "bench/EncoderBench.h"
#include "bench/WavRip.h"
#include "runtime/IniFile.h"
#include "tests/support/TempDir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr const char* Name = "cd_readahead_bench";

struct TBatch {
  double Seconds = 0;
  int64_t Read = 0, Delivered = 0;
  double ReadPerDelivered() const {
    return static_cast<double>(Read) / static_cast<double>(Delivered);
  }
};

// Every track through Writer into Folder; each must be read securely and clean.
TBatch RipBatch(TCDIn& Input, TAuFileOut& Writer, const std::string& Folder, const char* Ext) {
  Writer.SetInput(&Input);
  TBatch Batch;
  const bench::TClock::time_point Start = bench::TClock::now();
  for (int32_t Track = 1; Track <= bench::DiscTracks; ++Track) {
    bench::RipTrack(Writer, Input, Track, Folder + "rip" + std::to_string(Track) + Ext);
    const TCDRipReport Rip = Input.LastRip();
    if (Rip.ReadMode != rmSecure || !Rip.SuspiciousSectors.empty() ||
        Rip.SectorsDelivered != 4 * 60 * 75)
      bench::Fail(Name, "track " + std::to_string(Track) + " was not read securely and whole");
    Batch.Read += Rip.SectorsRead;
    Batch.Delivered += Rip.SectorsDelivered;
  }
  Batch.Seconds = bench::Seconds(bench::TClock::now() - Start);
  Writer.SetInput(nullptr);
  return Batch;
}

// The same writer over each track's PCM from memory.
double EncodeAlone(TAuFileOut& Writer, const std::vector<std::vector<uint8_t>>& Pcm,
                   const std::string& Folder, const char* Ext) {
  double Seconds = 0;
  for (size_t Track = 0; Track < Pcm.size(); ++Track) {
    Writer.SetFileName(Folder + "alone" + std::to_string(Track + 1) + Ext);
    Seconds += bench::TimeWriter(Writer, Pcm[Track]).Wall;
  }
  return Seconds;
}

// A CD input on the library's settings as they are now, on the last drive.
TComponentPtr<TCDIn> NewInput() {
  TComponentPtr<TCDIn> Input(new TCDIn(nullptr));
  Input->SetCurrentDrive(Input->DrivesCount() - 1);
  return Input;
}

} // namespace

int main(int argc, char** argv) {
  const int Rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
  TTempDir Folder;
  setenv("XDG_CONFIG_HOME", Folder.Path().c_str(), 1);
  setenv("TAVRUNE_DEMO_DISC", Folder.File("no-demo.cue").c_str(), 1);
  unsetenv("TAVRUNE_LIBRARY_PATH");
  const tools::TDiscLayout Layout = bench::WriteTwentyMinuteDisc(Folder.File("disc.cue"), "chord");
  std::vector<std::vector<uint8_t>> Pcm;
  for (int32_t Track = 0; Track < bench::DiscTracks; ++Track)
    Pcm.push_back(
        BinSectors(Layout.BinFile, Layout.Starts[Track],
                   Track + 1 < bench::DiscTracks ? Layout.Starts[Track + 1] : Layout.LeadOut));
  const std::string Out = Folder.File("out/");
  std::filesystem::create_directory(Out);
  std::printf("disc: 20:00.00 of music in %d tracks; median of %d rounds\n", bench::DiscTracks,
              Rounds);

  TComponentPtr<TMP3Out> Mp3(new TMP3Out(nullptr));
  Mp3->SetBitRate(mbr128);
  TComponentPtr<TVorbisOut> Vorbis(new TVorbisOut(nullptr));
  TComponentPtr<TMACOut> Ape(new TMACOut(nullptr));
  Ape->SetCompressionLevel(5000);
  const struct {
    const char* Format;
    const char* Ext;
    TAuFileOut* Writer;
  } Writers[] = {{"MP3 128 kb/s", ".mp3", Mp3.get()},
                 {"Ogg Vorbis 0.2", ".ogg", Vorbis.get()},
                 {"APE level 5000", ".ape", Ape.get()}};

  bench::InsertDrive(Folder.Path(), Layout.CueFile, 0);
  {
    TComponentPtr<TCDIn> Input = NewInput();
    for (const auto& [Format, Ext, Writer] : Writers) {
      std::vector<double> Alone, Batch;
      TBatch Last;
      for (int Round = 0; Round < Rounds; ++Round) {
        Alone.push_back(EncodeAlone(*Writer, Pcm, Out, Ext));
        Last = RipBatch(*Input, *Writer, Out, Ext);
        Batch.push_back(Last.Seconds);
      }
      const double Ratio = bench::Median(Batch) / bench::Median(Alone);
      std::printf("%-16s drive without a limit: batch %7.2f s, encoder alone %7.2f s = %.3f x, "
                  "%.2f sectors read per sector\n",
                  Format, bench::Median(Batch), bench::Median(Alone), Ratio,
                  Last.ReadPerDelivered());
      bench::AddRow(std::string("20-minute disc to ") + Format +
                        ", simulated drive without a limit, reading ahead",
                    "the encoder alone on the same PCM",
                    bench::Figure("%.2f", Ratio) +
                        bench::Figure(" (%.2f sectors read per sector)", Last.ReadPerDelivered()),
                    "at most 1.05");
    }
  }

  // At 40 x one pass takes 30 s; the batch to MP3 with reading ahead, then without.
  const char Fast = bench::InsertDrive(Folder.Path(), Layout.CueFile, 40);
  const double Pass = bench::TimeOnePass(Fast);
  TBatch Ahead, WhenAsked;
  {
    TComponentPtr<TCDIn> Input = NewInput();
    Ahead = RipBatch(*Input, *Mp3, Out, ".mp3");
  }
  TIniFile(Folder.File("tavrune/cdr.ini")).WriteString("CD-ROM", "nReadAhead", "0");
  {
    TComponentPtr<TCDIn> Input = NewInput();
    WhenAsked = RipBatch(*Input, *Mp3, Out, ".mp3");
  }
  std::printf("MP3 128 kb/s     drive at 40 x: one pass %6.2f s, batch %6.2f s = %.2f x one "
              "pass; without reading ahead %6.2f s = %.2f x; %.2f sectors read per sector\n",
              Pass, Ahead.Seconds, Ahead.Seconds / Pass, WhenAsked.Seconds,
              WhenAsked.Seconds / Pass, Ahead.ReadPerDelivered());
  bench::AddRow("20-minute disc to MP3 128 kb/s, simulated drive at 40 x, reading ahead",
                bench::Figure("one pass of the drive (%.1f s)", Pass),
                bench::Figure("%.2f", Ahead.Seconds / Pass) +
                    bench::Figure(" (without reading ahead %.2f;", WhenAsked.Seconds / Pass) +
                    bench::Figure(" %.2f sectors read per sector)", Ahead.ReadPerDelivered()),
                "");
  return 0;
}
