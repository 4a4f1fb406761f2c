// TFLACOut with the real libFLAC: the files pass the flac tool's test, decode bit-exactly, and
// carry our comment block and the exact sample count.
#include "audio/encoders/ACS_FLAC.h"

#include "tests/audio/encoders/EncoderTestSupport.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// One input for the bit-exact test: its raw bytes, sample width in bits, channel count, the value
// passed to SetCompressionLevel, and whether the input reports its size (false makes it report
// -1).
struct TFLACCase {
  const char* Name;
  std::vector<uint8_t> Bytes;
  int32_t BPS;
  int32_t Channels;
  int32_t Level;
  bool SizeKnown;
};

// Subtracts 128 from each byte modulo 256, so 0 becomes 128 and 200 becomes 72; the 8-bit case's
// decoded bytes differ from its input by exactly this shift.
std::vector<uint8_t> Signed8(std::vector<uint8_t> Bytes) {
  for (uint8_t& Byte : Bytes)
    Byte = static_cast<uint8_t>(Byte - 128);
  return Bytes;
}

class FLACFileTest : public ::testing::TestWithParam<TFLACCase> {
protected:
  TTempDir Dir;
  // Inputs and writers are built with Root.get() and are never deleted by the test bodies
  // themselves.
  TComponentPtr<TComponent> Root{new TComponent(nullptr)};
};

TEST_P(FLACFileTest, DecodesBitExactlyWithOurComments) {
  const TFLACCase& Case = GetParam();
  auto* Input = new TFormatInput(Root.get(), Case.Bytes, Case.BPS, Case.Channels);
  // Even with the reported size at -1, the metaflac check below still expects the exact frame
  // count in the stream info.
  if (!Case.SizeKnown)
    Input->SetReportedSize(-1);
  auto* Writer = new TFLACOut(Root.get());
  Writer->SetInput(Input);
  Writer->SetCompressionLevel(Case.Level);
  TVorbisTags Tags;
  // A single tag, so the comment block must count exactly 1 entry besides the writer's own vendor
  // string.
  Tags.SetTrack(u"0");
  Writer->SetTags(Tags);
  const std::string File = Dir.File("out.flac");
  Writer->SetFileName(File);
  ASSERT_EQ(RunToEnd(*Writer), "");

  // Only the exit status of flac's test mode is checked; stderr is folded into the captured output
  // so nothing leaks into the test log.
  EXPECT_EQ(RunCommand("flac -s -t '" + File + "' 2>&1").Status, 0);
  const TCommandResult Decoded = RunCommand(FlacToRawCommand(File));
  ASSERT_EQ(Decoded.Status, 0);
  // Bytes per frame: 16-bit stereo gives 16 / 8 * 2 = 4, 24-bit mono gives 3, and 8-bit stereo
  // gives 2.
  const size_t FrameSize = static_cast<size_t>(Case.BPS / 8 * Case.Channels);
  // A trailing partial frame is dropped: OddByteAtTheEnd has 4001 bytes, so Frames is 1000 and
  // Expected keeps 4000 bytes.
  const size_t Frames = Case.Bytes.size() / FrameSize;
  std::vector<uint8_t> Expected(Case.Bytes.begin(), Case.Bytes.begin() + Frames * FrameSize);
  if (Case.BPS == 8)
    Expected = Signed8(Expected);
  EXPECT_TRUE(std::vector<uint8_t>(Decoded.Output.begin(), Decoded.Output.end()) == Expected)
      << Decoded.Output.size() << " bytes decoded, " << Expected.size() << " expected";

  const std::string List = RunCommand("metaflac --list '" + File + "'").Output;
  EXPECT_THAT(List, HasSubstr("vendor string: VENDOR=Zivera"));
  EXPECT_THAT(List, HasSubstr("comments: 1"));
  EXPECT_THAT(List, HasSubstr("comment[0]: tracknumber=0"));
  // The newline keeps a count such as 1000 from also matching a line that reads 10000.
  EXPECT_THAT(List, HasSubstr("total samples: " + std::to_string(Frames) + "\n"));
}

// 4608 * 4 * 3 + 1000 bytes is three runs of 4608 four-byte frames plus 250 more frames, so the
// input does not end on a round number of runs.
INSTANTIATE_TEST_SUITE_P(
    Inputs, FLACFileTest,
    ::testing::Values(TFLACCase{"WindowsSettingsOnPattern", PatternBytes(4608 * 4 * 3 + 1000), 16,
                                2, -1, true},
                      TFLACCase{"WindowsSettingsOnSine", SineBytes(44100), 16, 2, -1, true},
                      TFLACCase{"Level8OnSine", SineBytes(30000), 16, 2, 8, true},
                      TFLACCase{"SizeUntold", SineBytes(10000), 16, 2, 5, false},
                      TFLACCase{"OddByteAtTheEnd", PatternBytes(4001, 3), 16, 2, 5, true},
                      TFLACCase{"TwentyFourBitMono", PatternBytes(3 * 5000), 24, 1, 5, true},
                      TFLACCase{"EightBitStereo", PatternBytes(2 * 5000), 8, 2, -1, true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A 1 MiB file already sits at the path; the size check only passes if the writer truncates it
// rather than writing over its start.
TEST(FLACFile, RewritesAnExistingFile) {
  TTempDir Dir;
  TComponentPtr<TComponent> Root{new TComponent(nullptr)};
  const std::string File = Dir.File("out.flac");
  {
    std::ofstream Old(File, std::ios::binary);
    Old << std::string(1 << 20, 'x');
  }
  auto* Writer = new TFLACOut(Root.get());
  Writer->SetInput(new TMemoryInput(Root.get(), SineBytes(2000)));
  Writer->SetFileName(File);
  ASSERT_EQ(RunToEnd(*Writer), "");
  EXPECT_EQ(RunCommand("flac -s -t '" + File + "' 2>&1").Status, 0);
  EXPECT_LT(ReadBytes(File).size(), 100000u);
}

} // namespace

namespace {

// A disc as one file: audio before track 1 (track 1's INDEX 00 at the file's start), index
// points, a pregap, pre-emphasis and ISRCs.
TFlacCueSheet DiscSheet() {
  TFlacCueSheet Sheet;
  Sheet.Catalog = "0724384260729";
  // Each track is its number, its ISRC (empty for none), a pre-emphasis flag exported as FLAGS
  // PRE, then index points as {number, offset in CD frames of 1/75 s}; 200 frames is 2 s and 50
  // frames, exported as 00:02:50.
  Sheet.Tracks = {{1, "USRC17607839", true, {{0, 0}, {1, 200}, {2, 500}, {3, 700}}},
                  {2, "", false, {{0, 1000}, {1, 1050}}},
                  {3, "GBAYE0000351", false, {{1, 1500}, {2, 1600}}}};
  // Frame 2000; at 588 samples per CD frame this is sample 1176000, the lead-out metaflac reports.
  Sheet.LeadOut = 2000;
  return Sheet;
}

// The CUESHEET block, as the flac tools read it back: the disc's tracks and index points in the
// file, with the lead-in that places them on the disc; the tags beside it name the tracks, and
// the audio decodes to the input's bytes.
TEST(FLACFile, AnImageCarriesTheDiscsCueSheet) {
  TTempDir Dir;
  TComponentPtr<TComponent> Root{new TComponent(nullptr)};
  // 2000 sectors of 2352 bytes, each 588 four-byte frames, so the audio ends exactly at the
  // sheet's lead-out.
  const std::vector<uint8_t> Bytes = PatternBytes(2000 * 2352, 5);
  auto* Writer = new TFLACOut(Root.get());
  Writer->SetInput(new TMemoryInput(Root.get(), Bytes));
  Writer->SetCompressionLevel(5);
  Writer->SetCueSheet(DiscSheet());
  TVorbisTags Tags;
  Tags.SetAlbum(u"Album");
  // The CUESHEET tag is text kept beside the binary block; the show-tag check expects it back
  // unchanged, non-ASCII title included.
  const std::u16string Cue = u"FILE \"Disc.flac\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"Prélude\"\n"
                             u"    INDEX 00 00:00:00\n    INDEX 01 00:02:50\n";
  Tags.SetCueSheet(Cue);
  Tags.SetPreEmphasis(u"1");
  Writer->SetTags(Tags);
  const std::string File = Dir.File("Disc.flac");
  Writer->SetFileName(File);
  ASSERT_EQ(RunToEnd(*Writer), "");

  EXPECT_EQ(RunCommand("flac -s -t '" + File + "' 2>&1").Status, 0);
  const TCommandResult Decoded = RunCommand(FlacToRawCommand(File));
  EXPECT_TRUE(std::vector<uint8_t>(Decoded.Output.begin(), Decoded.Output.end()) == Bytes);
  const std::string Exported = CheckedOutput("metaflac --export-cuesheet-to=- '" + File + "'");
  // The 88200 lead-in is 150 CD frames of 588 samples, 2 s at 44100 Hz; track 2 shows no ISRC or
  // flags and track 3 no INDEX 00, as in the sheet.
  EXPECT_EQ(Exported, "CATALOG 0724384260729\n"
                      "FILE \"" +
                          File +
                          "\" FLAC\n"
                          "  TRACK 01 AUDIO\n"
                          "    FLAGS PRE\n"
                          "    ISRC USRC17607839\n"
                          "    INDEX 00 00:00:00\n"
                          "    INDEX 01 00:02:50\n"
                          "    INDEX 02 00:06:50\n"
                          "    INDEX 03 00:09:25\n"
                          "  TRACK 02 AUDIO\n"
                          "    INDEX 00 00:13:25\n"
                          "    INDEX 01 00:14:00\n"
                          "  TRACK 03 AUDIO\n"
                          "    ISRC GBAYE0000351\n"
                          "    INDEX 01 00:20:00\n"
                          "    INDEX 02 00:21:25\n"
                          "REM FLAC__lead-in 88200\n"
                          "REM FLAC__lead-out 170 1176000\n");
  const std::string List = CheckedOutput("metaflac --list '" + File + "'");
  EXPECT_THAT(List, HasSubstr("type: 5 (CUESHEET)"));
  EXPECT_THAT(List, HasSubstr("is CD: true"));
  EXPECT_EQ(CheckedOutput("metaflac --show-tag=CUESHEET --show-tag=PRE_EMPHASIS '" + File + "'"),
            "cuesheet=FILE \"Disc.flac\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"Prélude\"\n"
            "    INDEX 00 00:00:00\n    INDEX 01 00:02:50\n\npre_emphasis=1\n");
  // The album's gain, which comes at the end of a batch, leaves the cue sheet as it was.
  Tags.SetReplayGainAlbumGain(u"-3.20 dB");
  UpdateFLACTags(File, Tags);
  EXPECT_EQ(CheckedOutput("metaflac --export-cuesheet-to=- '" + File + "'"), Exported);
  EXPECT_EQ(CheckedOutput("metaflac --show-tag=REPLAYGAIN_ALBUM_GAIN '" + File + "'"),
            "replaygain_album_gain=-3.20 dB\n");
}

// What FLAC cannot hold for a CD fails the run with libFLAC's reason, and a track's file has no
// cue sheet.
TEST(FLACFile, ACueSheetFLACCannotHoldIsRefused) {
  TTempDir Dir;
  TComponentPtr<TComponent> Root{new TComponent(nullptr)};
  auto* Writer = new TFLACOut(Root.get());
  Writer->SetInput(new TMemoryInput(Root.get(), SineBytes(2000 * 588)));
  Writer->SetFileName(Dir.File("out.flac"));
  TFlacCueSheet Sheet = DiscSheet();
  // Track 2's index numbers now jump from 0 to 2; the quoted reason after the writer's prefix is
  // libFLAC's.
  Sheet.Tracks[1].Indexes = {{0, 1000}, {2, 1050}};
  Writer->SetCueSheet(Sheet);
  EXPECT_EQ(RunToEnd(*Writer), "The cue sheet cannot go into the FLAC file: cue sheet track "
                               "index numbers must increase by 1");
  // The same writer and input run again after the failure; without a sheet the file must carry no
  // CUESHEET block.
  Writer->SetCueSheet(std::nullopt);
  ASSERT_EQ(RunToEnd(*Writer), "");
  EXPECT_THAT(CheckedOutput("metaflac --list '" + Dir.File("out.flac") + "'"),
              Not(HasSubstr("CUESHEET")));
}

} // namespace
