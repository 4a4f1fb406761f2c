// TFLACOut against the recording stand-in of libFLAC: the values it hands the encoder, the
// comment block it writes in place of the encoder's, and what it does with failures.
#include "audio/encoders/ACS_FLAC.h"

#include "audio/encoders/FLAC.h"
#include "platform/Module.h"
#include "tests/audio/encoders/EncoderTestSupport.h"
#include "tests/audio/encoders/RecordingXiph.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// A control of the stand-in, found in the very module the writer loads.
template <class F> F Control(const char* Name) {
  // Loaded once for the whole program. The fixture's members are constructed before SetUp, so the
  // first load already sees TAVRUNE_LIBRARY_PATH pointing at the recording module.
  static const platform::TModule Module = platform::LoadModule("libFLAC.dll");
  return reinterpret_cast<F>(Module.Symbol(Name));
}
// Casts the symbol to the type of the control's own declaration, so each call is checked against
// that declaration.
#define TAVRUNE_CONTROL(Name) Control<decltype(&::Name)>(#Name)

class FLACRecordingTest : public ::testing::Test {
protected:
  // Clears the log and any failure settings, so nothing left by an earlier test changes what this
  // one records.
  void SetUp() override { TAVRUNE_CONTROL(FLACRecording_Reset)(); }

  TFLACOut* MakeWriter(TAuInput* Input) {
    auto* Writer = new TFLACOut(Root.get());
    Writer->SetInput(Input);
    Writer->SetFileName(Dir.File("out.flac"));
    return Writer;
  }
  // The default of 4608 * 4 + 400 bytes is 4708 stereo 16-bit frames, one full 4608-frame block
  // plus 100 frames, which matches the estimate of 4708 in the first test.
  TMemoryInput* MakeInput(size_t Bytes = 4608 * 4 + 400) {
    return new TMemoryInput(Root.get(), PatternBytes(Bytes));
  }
  // The calls Prepare makes to set the encoder up, between "new" and "init_stream".
  static std::string SetUpCalls() {
    const std::string Log = TAVRUNE_CONTROL(FLACRecording_Log)();
    // The result starts just after the "new" line and stops where the "init_stream" line begins.
    const size_t Start = Log.find("new\n") + 4;
    return Log.substr(Start, Log.find("init_stream") - Start);
  }
  // The bytes written after the stand-in's marker and STREAMINFO block.
  std::vector<uint8_t> CommentBlock() {
    const std::vector<uint8_t> File = ReadBytes(Dir.File("out.flac"));
    // The 4-byte marker plus the STREAMINFO block, which is a 4-byte header and 34 bytes of data.
    const size_t Start = 4 + 38;
    // Adds the block header's 4 bytes to its 24-bit big-endian length: header 04 00 00 15 gives 4
    // + 21 = 25 bytes.
    const size_t Length = 4 + (File[Start + 1] << 16 | File[Start + 2] << 8 | File[Start + 3]);
    return {File.begin() + Start, File.begin() + Start + Length};
  }

  TScopedEnv LibraryPath{"TAVRUNE_LIBRARY_PATH", TAVRUNE_RECORDING_DIR};
  TTempDir Dir;
  TComponentPtr<TComponent> Root{new TComponent(nullptr)};
};

// With no level set, every parameter goes to the encoder one by one; 0 for loose mid-side and -1
// for mid-side show how the flags are passed.
TEST_F(FLACRecordingTest, TheWindowsSettingsRunInExplicitMode) {
  TFLACOut* Writer = MakeWriter(MakeInput());
  ASSERT_EQ(RunToEnd(*Writer), "");
  EXPECT_EQ(SetUpCalls(), "set_verify(0)\n"
                          "set_channels(2)\n"
                          "set_bits_per_sample(16)\n"
                          "set_sample_rate(44100)\n"
                          "set_do_mid_side_stereo(-1)\n"
                          "set_loose_mid_side_stereo(0)\n"
                          "set_blocksize(4608)\n"
                          "set_max_lpc_order(0)\n"
                          "set_qlp_coeff_precision(0)\n"
                          "set_do_qlp_coeff_prec_search(0)\n"
                          "set_min_residual_partition_order(0)\n"
                          "set_max_residual_partition_order(0)\n"
                          "set_do_exhaustive_model_search(0)\n"
                          "set_total_samples_estimate(4708)\n");
}

// Level 5 takes the place of the LPC, precision, partition and search calls, while verify, loose
// mid-side and block size are still set; 4000 bytes make an estimate of 1000 frames.
TEST_F(FLACRecordingTest, ALevelReplacesTheExplicitParameters) {
  TFLACOut* Writer = MakeWriter(MakeInput(4000));
  Writer->SetCompressionLevel(5);
  Writer->SetVerify(true);
  Writer->SetBlockSize(1152);
  Writer->SetEnableLooseMidSideStereo(true);
  ASSERT_EQ(RunToEnd(*Writer), "");
  EXPECT_EQ(SetUpCalls(), "set_verify(-1)\n"
                          "set_channels(2)\n"
                          "set_bits_per_sample(16)\n"
                          "set_sample_rate(44100)\n"
                          "set_do_mid_side_stereo(-1)\n"
                          "set_loose_mid_side_stereo(-1)\n"
                          "set_blocksize(1152)\n"
                          "set_compression_level(5)\n"
                          "set_total_samples_estimate(1000)\n");
}

TEST_F(FLACRecordingTest, MonoMakesNoMidSideCallsAndEightBitsAreCentred) {
  // Unsigned 8-bit samples have 128 taken off them: 0x00 gives -128, 0xFF 127, 0x80 0 and 0x7F -1;
  // mono makes each byte its own frame, 5 in all.
  std::vector<uint8_t> Bytes = {0x00, 0xFF, 0x80, 0x7F, 0x01};
  auto* Input = new TFormatInput(Root.get(), Bytes, 8, 1);
  TFLACOut* Writer = MakeWriter(Input);
  ASSERT_EQ(RunToEnd(*Writer), "");
  EXPECT_THAT(SetUpCalls(), Not(HasSubstr("mid_side")));
  EXPECT_THAT(TAVRUNE_CONTROL(FLACRecording_Log)(),
              HasSubstr("process_interleaved(5;-128,127,0,-1)"));
}

TEST_F(FLACRecordingTest, TwentyFourBitSamplesAreSignExtended) {
  // Little-endian 24-bit values, widened by sign: FF FF FF gives -1, 00 00 80 gives -8388608, FF
  // FF 7F gives 8388607 and 01 00 00 gives 1. The 12 bytes are 2 stereo frames.
  std::vector<uint8_t> Bytes = {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x01, 0, 0};
  auto* Input = new TFormatInput(Root.get(), Bytes, 24, 2);
  TFLACOut* Writer = MakeWriter(Input);
  ASSERT_EQ(RunToEnd(*Writer), "");
  EXPECT_THAT(TAVRUNE_CONTROL(FLACRecording_Log)(),
              HasSubstr("process_interleaved(2;-1,-8388608,8388607,1)"));
}

TEST_F(FLACRecordingTest, TheLastShortBlockKeepsItsFrameCount) {
  // 4608 * 4 * 2 + 40 bytes are 9226 frames: two full blocks and a last block of 10.
  TFLACOut* Writer = MakeWriter(MakeInput(4608 * 4 * 2 + 40));
  ASSERT_EQ(RunToEnd(*Writer), "");
  const std::string Log = TAVRUNE_CONTROL(FLACRecording_Log)();
  EXPECT_THAT(Log, HasSubstr("process_interleaved(4608;"));
  EXPECT_THAT(Log, HasSubstr("process_interleaved(10;"));
  EXPECT_THAT(Log, HasSubstr("finish tell=0:"));
  EXPECT_THAT(Log, HasSubstr("seek=0"));
  // The failure cases below log a failed call's status as 1, so no ")=1" means every call in this
  // run succeeded.
  EXPECT_THAT(Log, Not(HasSubstr(")=1")));
}

TEST_F(FLACRecordingTest, HighPrecisionIsClampedAndStaysClamped) {
  TFLACOut* Writer = MakeWriter(MakeInput(400));
  // 20 is stored as 15, and the writer keeps the clamped value afterwards.
  Writer->SetQLPCoeffPrecision(20);
  ASSERT_EQ(RunToEnd(*Writer), "");
  EXPECT_THAT(SetUpCalls(), HasSubstr("set_qlp_coeff_precision(15)\n"));
  EXPECT_EQ(Writer->QLPCoeffPrecision(), 15);
}

TEST_F(FLACRecordingTest, ThirtyTwoBitsClampThePrecisionToNothing) {
  // With 32-bit samples, even a precision of 3 is sent as 0.
  auto* Input = new TFormatInput(Root.get(), PatternBytes(64), 32, 2);
  TFLACOut* Writer = MakeWriter(Input);
  Writer->SetQLPCoeffPrecision(3);
  ASSERT_EQ(RunToEnd(*Writer), "");
  EXPECT_THAT(SetUpCalls(), HasSubstr("set_qlp_coeff_precision(0)\n"));
}

TEST_F(FLACRecordingTest, AnUntoldSizeGivesNoEstimate) {
  TMemoryInput* Input = MakeInput(400);
  // A size of -1 means the size is not known, so no total-samples estimate is sent.
  Input->SetReportedSize(-1);
  TFLACOut* Writer = MakeWriter(Input);
  ASSERT_EQ(RunToEnd(*Writer), "");
  EXPECT_THAT(SetUpCalls(), Not(HasSubstr("estimate")));
}

TEST_F(FLACRecordingTest, BlockSizeZeroStillEncodesEverything) {
  TFLACOut* Writer = MakeWriter(MakeInput(4000));
  // A block size of 0 still sends all 1000 frames, in a single call.
  Writer->SetBlockSize(0);
  ASSERT_EQ(RunToEnd(*Writer), "");
  EXPECT_THAT(TAVRUNE_CONTROL(FLACRecording_Log)(), HasSubstr("process_interleaved(1000;"));
}

struct TCommentCase {
  const char* Name;
  bool Last;
  std::u16string Title;
  std::u16string Track;
  std::vector<uint8_t> Expected;
};

// Joins the parts in order; the sv literals keep their embedded zero bytes, which a plain C string
// would cut off.
std::vector<uint8_t> Bytes(std::initializer_list<std::string_view> Parts) {
  std::vector<uint8_t> Out;
  for (std::string_view Part : Parts)
    Out.insert(Out.end(), Part.begin(), Part.end());
  return Out;
}

TEST_F(FLACRecordingTest, TheCommentBlockReplacesTheEncoders) {
  using namespace std::string_view_literals;
  // Each block starts 04 and a 24-bit length, then the 13-byte vendor string, a count and each
  // field with its own length. For example, "empty" is 4 + 13 + 4 = 21 (0x15); one track field
  // adds 4 + 13, giving 38 (0x26); "title=Café" is 11 bytes in UTF-8, giving 53 (0x35).
  const TCommentCase Cases[] = {
      {"empty", true, u"", u"",
       Bytes({"\x04\x00\x00\x15"sv, "\x0d\x00\x00\x00VENDOR=Zivera"sv, "\x00\x00\x00\x00"sv})},
      {"track 0, last", true, u"", u"0",
       Bytes({"\x04\x00\x00\x26"sv, "\x0d\x00\x00\x00VENDOR=Zivera"sv, "\x01\x00\x00\x00"sv,
              "\x0d\x00\x00\x00tracknumber=0"sv})},
      {"track 0, not last", false, u"", u"0",
       Bytes({"\x04\x00\x00\x26"sv, "\x0d\x00\x00\x00VENDOR=Zivera"sv, "\x01\x00\x00\x00"sv,
              "\x0d\x00\x00\x00tracknumber=0"sv})},
      {"title by UTF-8 length, before the track", true, u"Caf\u00e9", u"7",
       Bytes({"\x04\x00\x00\x35"sv, "\x0d\x00\x00\x00VENDOR=Zivera"sv, "\x02\x00\x00\x00"sv,
              "\x0b\x00\x00\x00title=Caf\xc3\xa9"sv, "\x0d\x00\x00\x00tracknumber=7"sv})},
  };
  for (const TCommentCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TAVRUNE_CONTROL(FLACRecording_Reset)();
    TAVRUNE_CONTROL(FLACRecording_SetCommentLast)(Case.Last);
    TFLACOut* Writer = MakeWriter(MakeInput(400));
    TVorbisTags Tags;
    Tags.SetTitle(Case.Title);
    Tags.SetTrack(Case.Track);
    Writer->SetTags(Tags);
    ASSERT_EQ(RunToEnd(*Writer), "");
    EXPECT_EQ(CommentBlock(), Case.Expected);
    // Then the room for later tags, which takes the last-block bit of the encoder's comment
    // block; later metadata and every frame pass unchanged.
    const std::vector<uint8_t> File = ReadBytes(Dir.File("out.flac"));
    // The 42 bytes of marker and STREAMINFO, then the writer's comment block; the padding block's
    // header starts here.
    const size_t Padding = 42 + Case.Expected.size();
    ASSERT_GE(File.size(), Padding + 4);
    EXPECT_EQ(
        std::vector<uint8_t>(File.begin() + Padding, File.begin() + Padding + 4),
        (std::vector<uint8_t>{static_cast<uint8_t>(Case.Last ? 0x81 : 0x01), 0x00, 0x20, 0x00}));
    EXPECT_EQ(File.size(), Padding + 4 + FlacPadding + (Case.Last ? 0 : 4) + 4);
    // Each round frees its writer before the next round makes a new one.
    Writer->Free();
  }
}

TEST_F(FLACRecordingTest, TheFieldsARipperAddsFollowTheSixInTheContainersOrder) {
  using namespace std::string_view_literals;
  TAVRUNE_CONTROL(FLACRecording_SetCommentLast)(true);
  TFLACOut* Writer = MakeWriter(MakeInput(400));
  TVorbisTags Tags;
  Tags.SetTrackTotal(u"12");
  Tags.SetMusicBrainzAlbumId(u"x");
  Tags.SetTrack(u"3");
  Tags.SetAlbumArtist(u"A");
  Tags.SetTitle(u"T");
  Writer->SetTags(Tags);
  ASSERT_EQ(RunToEnd(*Writer), "");
  // 0x6c is 108 = 21 for the vendor and count, plus 11, 17, 17, 25 and 17 for the five fields. The
  // fields come out in this fixed order, whatever order the setters were called in.
  EXPECT_EQ(CommentBlock(),
            Bytes({"\x04\x00\x00\x6c"sv, "\x0d\x00\x00\x00VENDOR=Zivera"sv, "\x05\x00\x00\x00"sv,
                   "\x07\x00\x00\x00title=T"sv, "\x0d\x00\x00\x00tracknumber=3"sv,
                   "\x0d\x00\x00\x00"sv, "albumartist=A"sv,
                   "\x15\x00\x00\x00musicbrainz_albumid=x"sv, "\x0d\x00\x00\x00tracktotal=12"sv}));
}

// A write that fails (here past a file-size limit, as on a full disk) is a status to the
// encoder, never an exception through it, and the run fails with the encoder's text and the
// system's reason.
struct WriteFailureCase {
  // Suffix for the test's name.
  const char* Name;
  // The file-size limit in force while the writer runs.
  rlim_t SizeLimit;
  int32_t FinishFails;
  // The run's whole error text.
  const char* Expected;
  const char* Logged;
};

class FLACWriteFailureTest : public FLACRecordingTest,
                             public ::testing::WithParamInterface<WriteFailureCase> {};

TEST_P(FLACWriteFailureTest, FailsTheRunWithTheReason) {
  const WriteFailureCase& Case = GetParam();
  TAVRUNE_CONTROL(FLACRecording_SetFinishFails)(Case.FinishFails);
  TFLACOut* Writer = MakeWriter(MakeInput());
  {
    // The limit holds only inside this block, so the second run below writes without it.
    const TFileSizeLimit Limit(Case.SizeLimit);
    EXPECT_EQ(RunToEnd(*Writer), Case.Expected);
  }
  EXPECT_THAT(TAVRUNE_CONTROL(FLACRecording_Log)(), HasSubstr(Case.Logged));
  // The writer runs again.
  TAVRUNE_CONTROL(FLACRecording_Reset)();
  EXPECT_EQ(RunToEnd(*Writer), "");
}

// The stand-in's header is 42 bytes, the writer's comment block 25 and its padding block 8196;
// each frame is 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, FLACWriteFailureTest,
    ::testing::Values(WriteFailureCase{"InTheHeader", 10, 0,
                                       "Failed to initialize FLAC encoder. (File too large)",
                                       "write(4)=0\nwrite(38)=1\n"},
                      WriteFailureCase{"InTheSecondFrame", 42 + 25 + 8196 + 4, 0,
                                       "Failed to encode data. (File too large)", "write(4)=1\n"},
                      WriteFailureCase{"InFinish", RLIM_INFINITY, 1,
                                       "Failed to finish the FLAC file.", "finish tell=0:8271"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// If the encoder cannot be created, the input is never opened. If init fails, the input has been
// opened once and flushed, and the encoder is deleted. If processing fails, finish is still
// called.
TEST_F(FLACRecordingTest, EncoderFailuresHaveTheirMessages) {
  TMemoryInput* Input = MakeInput(400);
  TFLACOut* Writer = MakeWriter(Input);
  TAVRUNE_CONTROL(FLACRecording_SetNewFails)(1);
  EXPECT_EQ(RunToEnd(*Writer), "Failed to initialize FLAC encoder.");
  EXPECT_EQ(Input->InitCount, 0);

  TAVRUNE_CONTROL(FLACRecording_Reset)();
  TAVRUNE_CONTROL(FLACRecording_SetInitStatus)(FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR);
  EXPECT_EQ(RunToEnd(*Writer), "Failed to initialize FLAC encoder.");
  EXPECT_EQ(Input->InitCount, 1);
  EXPECT_GE(Input->FlushCount, 1);
  EXPECT_THAT(TAVRUNE_CONTROL(FLACRecording_Log)(), HasSubstr("delete"));

  TAVRUNE_CONTROL(FLACRecording_Reset)();
  TAVRUNE_CONTROL(FLACRecording_SetProcessFails)(1);
  EXPECT_EQ(RunToEnd(*Writer), "Failed to encode data.");
  EXPECT_THAT(TAVRUNE_CONTROL(FLACRecording_Log)(), HasSubstr("finish tell"));
}

TEST_F(FLACRecordingTest, AnEmptyFileNameIsRefused) {
  TFLACOut* Writer = MakeWriter(MakeInput(400));
  // Refused before any encoder is created, so "new" never appears in the log.
  Writer->SetFileName("");
  EXPECT_EQ(RunToEnd(*Writer), "File name is not assigned.");
  EXPECT_THAT(TAVRUNE_CONTROL(FLACRecording_Log)(), Not(HasSubstr("new")));
}

// A libFLAC without the cue sheet's calls (the stand-in has none) fails an image's run with a
// reason, before the encoder starts; a track's file does not need them.
TEST_F(FLACRecordingTest, ACueSheetNeedsTheLibrarysCueSheetCalls) {
  TFLACOut* Writer = MakeWriter(MakeInput(400));
  TFlacCueSheet Sheet;
  Sheet.Tracks = {{1, "", false, {{1, 0}}}};
  Sheet.LeadOut = 1;
  Writer->SetCueSheet(Sheet);
  EXPECT_EQ(RunToEnd(*Writer), "The FLAC library cannot write a cue sheet.");
  // The check comes before the encoder starts, so init_stream is never logged.
  EXPECT_THAT(TAVRUNE_CONTROL(FLACRecording_Log)(), Not(HasSubstr("init_stream")));
  // Without a cue sheet, the same writer runs through on the same library.
  Writer->SetCueSheet(std::nullopt);
  EXPECT_EQ(RunToEnd(*Writer), "");
}

TEST_F(FLACRecordingTest, NamesTheStandInLacksStayNull) {
  // Loading fills in only the names the module exports; the decoder and metadata names stay null.
  LoadFLACLibrary();
  ASSERT_TRUE(FLACLoaded());
  EXPECT_NE(FLAC().FLAC__stream_encoder_new, nullptr);
  EXPECT_EQ(FLAC().FLAC__stream_decoder_new, nullptr);
  EXPECT_EQ(FLAC().FLAC__Metadata_simple_iterator_status, nullptr);
}

TEST(FLACOutSetters, FollowTheirRules) {
  TComponentPtr<TFLACOut> Writer(new TFLACOut(nullptr));
  // Defaults: level -1, 4608-frame blocks, mid-side on.
  EXPECT_EQ(Writer->CompressionLevel(), -1);
  EXPECT_EQ(Writer->BlockSize(), 4608);
  EXPECT_TRUE(Writer->EnableMidSideStereo());
  // A level above 8 is stored as 8, while -5 is kept as given.
  Writer->SetCompressionLevel(12);
  EXPECT_EQ(Writer->CompressionLevel(), 8);
  Writer->SetCompressionLevel(-5);
  EXPECT_EQ(Writer->CompressionLevel(), -5);
  Writer->SetEnableMidSideStereo(false);
  // Turning loose mid-side on turns mid-side back on.
  Writer->SetEnableLooseMidSideStereo(true);
  EXPECT_TRUE(Writer->EnableMidSideStereo());
  Writer->SetEnableMidSideStereo(false);
  // Best model search turns mid-side on and loose mid-side off.
  Writer->SetBestModelSearch(true);
  EXPECT_TRUE(Writer->EnableMidSideStereo());
  EXPECT_FALSE(Writer->EnableLooseMidSideStereo());
  Writer->SetBestModelSearch(false);
  Writer->SetEnableLooseMidSideStereo(false);
  // Turning both off again leaves mid-side on.
  EXPECT_TRUE(Writer->EnableMidSideStereo());
  EXPECT_FALSE(Writer->BestModelSearch());
}

} // namespace
