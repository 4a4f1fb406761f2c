// TMACOut against the recording stand-in of our Monkey's Audio library: the calls it makes and
// the values it passes, how it feeds the library's buffer, when it tags, and its messages.
#include "audio/encoders/ACS_MAC.h"

#include "audio/encoders/MACDll.h"
#include "platform/Module.h"
#include "tests/audio/encoders/EncoderTestSupport.h"
#include "tests/audio/encoders/RecordingMACDll.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// A control of the stand-in, found in the very module the writer loads.
template <class F> F Control(const char* Name) {
  // A function-local static, so the module is loaded on the first control call and kept for the
  // rest of the process; every later lookup goes through the same handle.
  static const platform::TModule Module = platform::LoadModule("MACDll.dll");
  // The symbol's address is cast to F exactly as given; the macro below takes F from the control's
  // own declaration, so the called type and the looked-up name come from one spelling.
  return reinterpret_cast<F>(Module.Symbol(Name));
}
// decltype(&::Name) gives the pointer type of the globally declared control, and #Name makes its
// export name, e.g. TAVRUNE_CONTROL(MACRecording_Reset)() looks up "MACRecording_Reset" and calls
// it with that declaration's signature.
#define TAVRUNE_CONTROL(Name) Control<decltype(&::Name)>(#Name)

std::string Log() {
  // The recorded calls since the last reset, one per line, as the tests below compare them.
  return TAVRUNE_CONTROL(MACRecording_Log)();
}

// The byte counts of every UnlockBuffer, in order.
std::vector<int> Unlocks() {
  // rfind(..., 0) == 0 is a prefix test; substr(7) skips "Unlock(" and stoi stops at the comma, so
  // "Unlock(65536,1)" yields 65536.
  std::vector<int> Counts;
  std::istringstream Lines(Log());
  for (std::string Line; std::getline(Lines, Line);)
    if (Line.rfind("Unlock(", 0) == 0)
      Counts.push_back(std::stoi(Line.substr(7)));
  return Counts;
}

class MACRecordingTest : public ::testing::Test {
protected:
  // Clears the recording before each test; tests that loop over cases reset again per case, since
  // SetUp runs only once per test.
  void SetUp() override { TAVRUNE_CONTROL(MACRecording_Reset)(); }

  TMACOut* MakeWriter(TAuInput* Input) {
    // Every writer a test makes writes the same out.ape, so looped cases overwrite one file and
    // free each writer before the next.
    auto* Writer = new TMACOut(Root.get());
    Writer->SetInput(Input);
    Writer->SetFileName(File);
    return Writer;
  }
  TMemoryInput* MakeInput(size_t Bytes, uint32_t ChunkSize = 4096) {
    return new TMemoryInput(Root.get(), PatternBytes(Bytes), ChunkSize);
  }

  // Members are built in declaration order and destroyed in reverse, so the library path is set
  // before any writer exists and restored only after Root, File and Dir are gone.
  TScopedEnv LibraryPath{"TAVRUNE_LIBRARY_PATH", TAVRUNE_RECORDING_DIR};
  TTempDir Dir;
  const std::string File = Dir.File("out.ape");
  TComponentPtr<TComponent> Root{new TComponent(nullptr)};
};

TEST_F(MACRecordingTest, TheWindowsSettingsReachTheLibraryInOrder) {
  // 65536 + 400 bytes come in the default 4096-byte reads yet reach the library as one feed of
  // 65536 and one of 400, as the two Unlock lines show.
  TMACOut* Writer = MakeWriter(MakeInput(65536 + 400));
  ASSERT_EQ(RunToEnd(*Writer), "");
  // The Start line carries the format filled just before it: 44100 Hz, 2 channels and 16 bits give
  // 4-byte frames and 176400 bytes a second; then come the maximum audio bytes, -1, and the level,
  // 2000, the defaults TheLevelTakesOnlyTheFiveLevels checks.
  EXPECT_EQ(Log(), "Create\n"
                   "FillWaveFormatEx(44100,16,2)\n"
                   "Start(" +
                       File +
                       ";1,2,44100,176400,4,16;-1;2000;null,0)\n"
                       "Lock=294912\n"
                       "Unlock(65536,1)\n"
                       "Lock=294912\n"
                       "Unlock(400,1)\n"
                       "Finish(null,0,0)\n"
                       "Destroy\n");
  EXPECT_TRUE(ReadBytes(File) == PatternBytes(65536 + 400));
}

TEST_F(MACRecordingTest, LevelAndMaximumArePassedAsSet) {
  TMACOut* Writer = MakeWriter(MakeInput(1000));
  // 5000 is one of the five accepted levels, so it reaches Start unchanged.
  Writer->SetCompressionLevel(5000);
  Writer->SetMaxAudioBytes(123456);
  ASSERT_EQ(RunToEnd(*Writer), "");
  EXPECT_THAT(Log(), HasSubstr(";123456;5000;null,0)\n"));
}

struct TChunkCase {
  const char* Name;
  int32_t BPS, Channels;
  size_t Bytes;
  std::vector<int> Unlocks;
};

// Every chunk holds whole frames: the largest number of them that fits 65536 bytes.
TEST_F(MACRecordingTest, ChunksHoldWholeFrames) {
  // Each chunk is 65536 rounded down to whole frames: 24-bit stereo has 6-byte frames, 65536 / 6 =
  // 10922 frames = 65532 bytes; 24-bit mono has 3-byte frames, 21845 frames = 65535 bytes; 16-bit
  // and 8-bit frames divide 65536 evenly.
  const TChunkCase Cases[] = {
      {"16-bit stereo", 16, 2, 2 * 65536 + 1000, {65536, 65536, 1000}},
      {"24-bit stereo", 24, 2, 2 * 65532 + 600, {65532, 65532, 600}},
      {"24-bit mono", 24, 1, 65535 + 3, {65535, 3}},
      {"8-bit mono", 8, 1, 65536 + 1, {65536, 1}},
  };
  for (const TChunkCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TAVRUNE_CONTROL(MACRecording_Reset)();
    auto* Input = new TFormatInput(Root.get(), PatternBytes(Case.Bytes), Case.BPS, Case.Channels,
                                   48000, 50000);
    TMACOut* Writer = MakeWriter(Input);
    ASSERT_EQ(RunToEnd(*Writer), "");
    EXPECT_EQ(Unlocks(), Case.Unlocks);
    EXPECT_THAT(Log(), HasSubstr("FillWaveFormatEx(48000," + std::to_string(Case.BPS) + "," +
                                 std::to_string(Case.Channels) + ")\n"));
    EXPECT_TRUE(ReadBytes(File) == PatternBytes(Case.Bytes));
    // Freed before the next case starts a new writer on the same file.
    Writer->Free();
  }
}

TEST_F(MACRecordingTest, AChunkIsFedInSeveralRoundsWhenTheLibraryLendsLess) {
  // The library now lends at most 10000 bytes a lock, so the first 65536-byte chunk takes six
  // feeds of 10000 and one of 5536, and the 5000-byte rest fits in one.
  TAVRUNE_CONTROL(MACRecording_SetLend)(10000);
  TMACOut* Writer = MakeWriter(MakeInput(65536 + 5000));
  ASSERT_EQ(RunToEnd(*Writer), "");
  EXPECT_EQ(Unlocks(), (std::vector<int>{10000, 10000, 10000, 10000, 10000, 10000, 5536, 5000}));
  EXPECT_TRUE(ReadBytes(File) == PatternBytes(65536 + 5000));
}

// The read after the last full chunk finds nothing and feeds nothing; no read follows it.
TEST_F(MACRecordingTest, AnInputEndingAtAChunkBoundaryEndsAfterOneEmptyRead) {
  // With 65536-byte reads the input is exhausted by exactly two reads, so the third finds nothing.
  TMemoryInput* Input = MakeInput(2 * 65536, 65536);
  // Writing "read" into the library's own log puts each input read in order among the library
  // calls.
  Input->SetOnRead([] { TAVRUNE_CONTROL(MACRecording_Note)("read"); });
  TMACOut* Writer = MakeWriter(Input);
  ASSERT_EQ(RunToEnd(*Writer), "");
  // The local name hides the function, hence ::Log().
  const std::string Log = ::Log();
  // Starting at the first "read" skips Create, FillWaveFormatEx and Start, which the first test
  // already checks.
  EXPECT_EQ(Log.substr(Log.find("read")), "read\n"
                                          "Lock=294912\n"
                                          "Unlock(65536,1)\n"
                                          "read\n"
                                          "Lock=294912\n"
                                          "Unlock(65536,1)\n"
                                          "read\n"
                                          "Finish(null,0,0)\n"
                                          "Destroy\n");
  EXPECT_EQ(Input->ReadCount, 3);
}

struct TTagCase {
  const char* Name;
  void (*Set)(TAPEv2Tags&);
  std::string Call; // the arguments after the file name; empty: no tagging call
};

TEST_F(MACRecordingTest, TheFileIsTaggedOnlyWhenTheTagsHoldAValue) {
  // A Publisher alone still counts as a value and makes the call, with all seven fields empty. In
  // the third case the setters run in another order, yet the call lists artist, album, title,
  // comment, genre, year and track; the composer is set but never passed.
  const TTagCase Cases[] = {
      {"never set", [](TAPEv2Tags&) {}, ""},
      {"only Publisher", [](TAPEv2Tags& T) { T.SetPublisher(u"Label"); }, ";;;;;;;;1;0"},
      {"the seven, in the library's order",
       [](TAPEv2Tags& T) {
         T.SetTrack("7");
         T.SetYear("1980");
         T.SetGenre(u"Rock");
         T.SetComment(u"live");
         T.SetTitle(u"日本語");
         T.SetAlbum(u"Ace");
         T.SetArtist(u"Motörhead");
         T.SetComposer(u"never written");
       },
       ";Motörhead;Ace;日本語;live;Rock;1980;7;1;0"},
  };
  for (const TTagCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TAVRUNE_CONTROL(MACRecording_Reset)();
    TMACOut* Writer = MakeWriter(MakeInput(1000));
    TAPEv2Tags Tags;
    Case.Set(Tags);
    Writer->SetAPEv2Tags(Tags);
    ASSERT_EQ(RunToEnd(*Writer), "");
    // An empty Call means no tagging call at all; otherwise tagging must be the very last call,
    // after Destroy.
    if (Case.Call.empty())
      EXPECT_THAT(Log(), Not(HasSubstr("TagFileSimple")));
    else
      EXPECT_THAT(Log(), testing::EndsWith("Destroy\nTagFileSimple(" + File + Case.Call + ")\n"));
    Writer->Free();
  }
}

struct TFailureCase {
  const char* Name;
  void (*Arrange)();
  std::string Message;
  bool Finished; // the file was started, so Done finishes it
  bool Tagged;   // and finished, so Done tags it
};

TEST_F(MACRecordingTest, FailuresHaveTheirMessagesAndFinishOnlyAStartedFile) {
  // Failures before a file is started (create, start) skip Finish and tagging; a failed Finish
  // still skips tagging; a refused unlock or a zero-byte lend still finishes and tags the file.
  // The messages show that EAPEException texts carry the "MACDll error: " prefix while the others
  // are built by the writer.
  const TFailureCase Cases[] = {
      {"no compressor",
       [] {
         TAVRUNE_CONTROL(MACRecording_SetCreateError)
         (2000);
       },
       "MACDll error: insufficient memory", false, false},
      {"start fails",
       [] {
         TAVRUNE_CONTROL(MACRecording_SetStartResult)
         (1003);
       },
       "Error starting APECompress.\r\ninvalid output file", false, false},
      // A full disk, at the last frame or at the tag.
      {"finish fails",
       [] {
         TAVRUNE_CONTROL(MACRecording_SetFinishResult)
         (1001);
       },
       "APECompress.Finish Error: 1001", true, false},
      {"tag fails",
       [] {
         TAVRUNE_CONTROL(MACRecording_SetTagResult)
         (1001);
       },
       "TagFileSimple Error: 1001", true, true},
      {"unlock fails",
       [] {
         TAVRUNE_CONTROL(MACRecording_SetUnlockResult)
         (6000);
       },
       "APECompress.UnlockBuffer Error: 6000", true, true},
      {"no room lent",
       [] {
         TAVRUNE_CONTROL(MACRecording_SetLend)
         (0);
       },
       "APECompress.LockBuffer Error: no room in the buffer", true, true},
  };
  // Each case resets and arranges its failure before its writer is made; the assertion after the
  // loop reads the log left by the last case, where the lock lends 0 bytes.
  for (const TFailureCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TAVRUNE_CONTROL(MACRecording_Reset)();
    Case.Arrange();
    // 70000 bytes need more than one 65536-byte chunk, so a failure on the first feed stops a run
    // that had more to do.
    TMemoryInput* Input = MakeInput(70000);
    TMACOut* Writer = MakeWriter(Input);
    TAPEv2Tags Tags;
    Tags.SetTitle(u"Title");
    Writer->SetAPEv2Tags(Tags);
    EXPECT_EQ(RunToEnd(*Writer), Case.Message);
    const std::string Log = ::Log();
    // The handle goes back to the library whatever failed.
    EXPECT_THAT(Log, HasSubstr("Destroy\n"));
    EXPECT_EQ(Log.find("Finish") != std::string::npos, Case.Finished);
    EXPECT_EQ(Log.find("TagFileSimple") != std::string::npos, Case.Tagged);
    // The input is flushed once whatever the failure, including those raised before any audio was
    // fed.
    EXPECT_EQ(Input->FlushCount, 1);
    Writer->Free();
  }
  // After a refused unlock the lock was given back before Finish.
  EXPECT_THAT(::Log(), HasSubstr("Lock=0\nUnlock(0,1)\nFinish(null,0,0)\n"));
}

TEST_F(MACRecordingTest, AnEmptyFileNameIsRefusedBeforeTheLibraryIsUsed) {
  TMACOut* Writer = MakeWriter(MakeInput(1000));
  Writer->SetFileName("");
  EXPECT_EQ(RunToEnd(*Writer), "File name is not assigned.");
  // An empty log shows the name check comes before the library is even created.
  EXPECT_EQ(Log(), "");
}

// Bytes that are not UTF-8 reach the library as they are.
TEST_F(MACRecordingTest, AFileNameOutsideTheCodePageReachesTheLibraryInItsBytes) {
  // The name holds bytes that are not valid UTF-8; the year tag is set so the tagging call also
  // receives the name and can be checked.
  const std::string Odd = Dir.File("caf\xe9 \xff.ape");
  TMACOut* Writer = MakeWriter(MakeInput(1000));
  Writer->SetFileName(Odd);
  TAPEv2Tags Tags;
  Tags.SetYear("2001");
  Writer->SetAPEv2Tags(Tags);
  ASSERT_EQ(RunToEnd(*Writer), "");
  EXPECT_THAT(Log(), HasSubstr("Start(" + Odd + ";"));
  EXPECT_THAT(Log(), HasSubstr("TagFileSimple(" + Odd + ";"));
  EXPECT_TRUE(ReadBytes(Odd) == PatternBytes(1000));
}

TEST_F(MACRecordingTest, NamesTheStandInLacksStayNull) {
  // Loading binds each name the recording module exports and leaves the others null instead of
  // failing: Create and TagFileSimple are found, Kill and the decompressor's CreateW are not.
  LoadMACLibrary();
  ASSERT_TRUE(MACLoaded());
  EXPECT_NE(MACDll().c_APECompress_Create, nullptr);
  EXPECT_NE(MACDll().TagFileSimple, nullptr);
  EXPECT_EQ(MACDll().c_APECompress_Kill, nullptr);
  EXPECT_EQ(MACDll().c_APEDecompress_CreateW, nullptr);
}

TEST(MACOutSettings, TheLevelTakesOnlyTheFiveLevels) {
  TComponentPtr<TMACOut> Writer(new TMACOut(nullptr));
  EXPECT_EQ(Writer->CompressionLevel(), 2000);
  EXPECT_EQ(Writer->MaxAudioBytes(), -1);
  EXPECT_TRUE(Writer->APEv2Tags()->IsBlank());
  const std::pair<int32_t, int32_t> Cases[] = {{3000, 3000}, {1000, 1000}, {5000, 5000},
                                               {2500, 2000}, {0, 2000},    {6000, 2000},
                                               {-1000, 2000}};
  for (const auto& [Set, Stored] : Cases) {
    // Setting 4000 first shows what a refused value does: 2500, 0, 6000 and -1000 all leave 2000,
    // not the 4000 before them, so a level outside the five resets to the default.
    Writer->SetCompressionLevel(4000);
    Writer->SetCompressionLevel(Set);
    EXPECT_EQ(Writer->CompressionLevel(), Stored) << Set;
  }
}

TEST(MACErrorTexts, KnownCodesHaveTheirTextsAndOthersAreUndefined) {
  // Codes without a text, including 1014 right after the known 1013, come out as "undefined
  // (code)", and EAPEException's what() is that text after "MACDll error: ".
  const std::pair<int32_t, const char*> Cases[] = {
      {0, "OK"},
      {1000, "I/O read error"},
      {1004, "input file file too large"},
      {1013, "unsupported file type"},
      {2000, "insufficient memory"},
      {3002, "loading UnMAC.dll"},
      {4001, "skipped..."},
      {6000, "APE compress too much data"},
      {7, "undefined (7)"},
      {-1, "undefined (-1)"},
      {1014, "undefined (1014)"},
  };
  for (const auto& [Code, Text] : Cases)
    EXPECT_EQ(MACErrorText(Code), Text) << Code;
  EXPECT_STREQ(EAPEException(2000).what(), "MACDll error: insufficient memory");
  EXPECT_STREQ(EAPEException(7).what(), "MACDll error: undefined (7)");
}

} // namespace
