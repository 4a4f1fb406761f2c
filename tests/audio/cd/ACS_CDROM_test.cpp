// TCDIn against the recording stand-in of the ripping library: what it calls, in which order,
// and what it makes of the answers.
#include "audio/cd/ACS_CDROM.h"

#include "audio/cd/CDRip.h"
#include "libs/cdrip/cdrip.h"
#include "platform/Module.h"
#include "runtime/IniFile.h"
#include "tests/audio/cd/RecordingCDRip.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestComponents.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

namespace {

constexpr uint8_t Audio = 0x10;
constexpr uint8_t Data = 0x14;

// The stand-in is found first on the library path; the settings go to a folder of the test's.
class TRecordingEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    setenv("TAVRUNE_LIBRARY_PATH", TAVRUNE_RECORDING_DIR, 1);
    setenv("XDG_CONFIG_HOME", Config.Path().c_str(), 1);
  }
  TTempDir Config;
};
// Registered during static initialisation; the framework owns the object and calls SetUp before
// the first test, and the pointer is kept so tests can reach Config.
TRecordingEnvironment* Environment = static_cast<TRecordingEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new TRecordingEnvironment));

std::vector<std::string> Log() {
  std::vector<std::string> Lines;
  std::istringstream In(Recording_Log());
  for (std::string Line; std::getline(In, Line);)
    Lines.push_back(Line);
  return Lines;
}

// Counts whole-line matches only, so "CR_SetActiveCDROM(1)" never counts a "CR_SetActiveCDROM(0)"
// line.
int CountOf(const std::vector<std::string>& Lines, const std::string& Call) {
  return static_cast<int>(std::count(Lines.begin(), Lines.end(), Call));
}

struct TTrack {
  uint32_t Start;
  uint8_t Flag;
};

// A disc of the given tracks, then the lead-out.
void SetDisc(std::vector<TTrack> Tracks, uint32_t LeadOut) {
  // The lead-out is appended as one more start with the Audio flag, so both arrays hold one entry
  // more than the count passed. Each track runs from its start to the next start: {0, 1000, 3000,
  // 4500} with lead-out 6000 gives track 3 1500 sectors and track 4 1500.
  std::vector<uint32_t> Starts;
  std::vector<uint8_t> Flags;
  for (const TTrack& Track : Tracks) {
    Starts.push_back(Track.Start);
    Flags.push_back(Track.Flag);
  }
  Starts.push_back(LeadOut);
  Flags.push_back(Audio);
  Recording_SetToc(Starts.data(), Flags.data(), static_cast<int32_t>(Tracks.size()));
}

void SetChunks(std::vector<int32_t> Sizes) {
  Recording_SetChunks(Sizes.data(), static_cast<int32_t>(Sizes.size()));
}

class CDInTest : public ::testing::Test {
protected:
  void SetUp() override {
    Recording_Reset();
    // Three audio tracks and a data track.
    SetDisc({{0, Audio}, {1000, Audio}, {3000, Audio}, {4500, Data}}, 6000);
    Input.reset(new TCDIn(nullptr));
    Recording_ClearLog();
  }

  // The same start and end track make Init rip exactly one track.
  void SelectTrack(int32_t Track) {
    Input->SetStartTrack(Track);
    Input->SetEndTrack(Track);
  }

  // Returns the EAuException message, or an empty string when Init succeeds, so Init's checks can
  // be table-driven; any other exception type passes through.
  std::string InitError() {
    try {
      Input->Init();
    } catch (const EAuException& Error) {
      return Error.Message();
    }
    return "";
  }

  // GetData points Buffer into the component's memory and lowers Bytes to what it handed out; the
  // bytes are copied at once because a later call may reuse that memory. An empty result marks the
  // end of the stream.
  std::vector<uint8_t> Read(uint32_t Count) {
    const uint8_t* Buffer = nullptr;
    uint32_t Bytes = Count;
    Input->GetData(Buffer, Bytes);
    return {Buffer, Buffer + Bytes};
  }

  TComponentPtr<TCDIn> Input;
};

TEST_F(CDInTest, LoaderWritesTheSettingsAndInitialisesTheLibraryWithThem) {
  const std::string Folder = CDRipSettingsFolder();
  EXPECT_EQ(Folder, Environment->Config.Path() + "tavrune/");
  const std::string IniFile = Folder + "cdr.ini";
  {
    // A setting of the library's own, which the rewrite at every start keeps.
    std::ofstream Out(IniFile);
    // nActive=3 is rewritten to 0 at construction, ParanoiaMode survives untouched and
    // nTransportLayer=1 is appended, as the expected text below shows.
    Out << "[CD-ROM]\nnActive=3\nParanoiaMode=full\n";
  }
  Recording_ClearLog();
  TComponentPtr<TCDIn> Second(new TCDIn(nullptr));
  EXPECT_EQ(Log(), std::vector<std::string>{"CR_Init(" + IniFile + ")"});

  std::ifstream In(IniFile);
  const std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  EXPECT_EQ(Text, "[CD-ROM]\nnActive=0\nParanoiaMode=full\nnTransportLayer=1\n");

  Recording_ClearLog();
  Second.reset();
  // Destroying the component makes exactly one library call.
  EXPECT_EQ(Log(), std::vector<std::string>{"CR_DeInit"});
}

TEST_F(CDInTest, SettingsThatCannotBeWrittenFailTheConstructor) {
  const std::string IniFile = CDRipSettingsFolder() + "cdr.ini";
  std::remove(IniFile.c_str());
  // A directory at the settings path makes the write fail, and the constructor raises an
  // EIniFileException naming that path; the directory is removed afterwards so later constructors
  // can write the file.
  ASSERT_EQ(mkdir(IniFile.c_str(), 0700), 0);
  try {
    TComponentPtr<TCDIn> Failing(new TCDIn(nullptr));
    ADD_FAILURE() << "constructed";
  } catch (const EIniFileException& Error) {
    EXPECT_EQ(Error.Message(), "Unable to write to " + IniFile);
  }
  rmdir(IniFile.c_str());
}

TEST_F(CDInTest, TheActiveDriveIsSetOnlyWhenTheOutermostLevelIsTaken) {
  Recording_SetDrives(2, "D: Recording drive");
  // The setter checks the index against CR_GetNumCDROM while drive 0 is still the active one, then
  // stores 1.
  Input->SetCurrentDrive(1);
  EXPECT_EQ(Input->CurrentDrive(), 1);
  // The drive the setter asked under is still the old one.
  EXPECT_EQ(Log(), (std::vector<std::string>{"CR_SetActiveCDROM(0)", "CR_GetNumCDROM"}));

  Recording_ClearLog();
  // Track 2 spans sectors 1000 to 3000: 2000 sectors is 0:26:50, so Minutes is 0. The drive is set
  // once per nesting level, hence twice.
  EXPECT_EQ(Input->Tracks(2).Minutes, 0);
  // Tracks reads the TOC at one level and the entries at another.
  EXPECT_EQ(Log(), (std::vector<std::string>{"CR_SetActiveCDROM(1)", "CR_ReadToc",
                                             "CR_GetNumTocEntries", "CR_SetActiveCDROM(1)",
                                             "CR_GetTocEntry(1)", "CR_GetTocEntry(2)"}));

  // While a rip holds its level, queries choose no drive.
  SelectTrack(1);
  // Init keeps its level open until Flush, so the queries below run inside it and choose no drive;
  // after Flush, the next query chooses the drive once again.
  Input->Init();
  Recording_ClearLog();
  Input->TracksCount();
  Input->Status();
  Input->DriveName();
  EXPECT_EQ(CountOf(Log(), "CR_SetActiveCDROM(1)"), 0);
  Input->Flush();

  Recording_ClearLog();
  Input->DrivesCount();
  EXPECT_EQ(CountOf(Log(), "CR_SetActiveCDROM(1)"), 1);
}

TEST_F(CDInTest, ADriveOutsideTheListIsIgnored) {
  Recording_SetDrives(2, "D: Recording drive");
  // With two drives the valid indices are 0 and 1; 5, 2 and -1 each leave the current drive at 0.
  for (int32_t Value : {5, 2, -1}) {
    SCOPED_TRACE(Value);
    Input->SetCurrentDrive(Value);
    EXPECT_EQ(Input->CurrentDrive(), 0);
  }
}

TEST_F(CDInTest, DriveNameIsTheTextBeforeTheFirstNul) {
  Recording_SetDrives(1, "E: My drive");
  EXPECT_EQ(Input->DriveName(), "E: My drive");
  // A name filling the record stops at 255 bytes.
  Recording_SetDrives(1, std::string(300, 'n').c_str());
  // A 300-byte name is cut to 255 bytes, the size of the name the component copies out.
  EXPECT_EQ(Input->DriveName(), std::string(255, 'n'));
}

TEST_F(CDInTest, StatusFromMediaAndPlaying) {
  struct TCase {
    int32_t MediaState;
    int32_t Playing;
    TDriveState Expected;
  };
  // Only MediaState 0 counts as a loaded disc; any other value gives drNotReady even while the
  // library reports playing. Both queries are made in every case.
  const TCase Cases[] = {
      {0, 0, drReady}, {0, 1, drPlaying}, {1, 0, drNotReady}, {-1, 1, drNotReady}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.MediaState * 10 + Case.Playing);
    Recording_SetMediaState(Case.MediaState);
    Recording_SetPlaying(Case.Playing);
    Recording_ClearLog();
    EXPECT_EQ(Input->Status(), Case.Expected);
    // The state word is preset to 0.
    EXPECT_EQ(Log(), (std::vector<std::string>{"CR_SetActiveCDROM(0)", "CR_IsMediaLoaded(0)",
                                               "CR_IsAudioPlaying"}));
  }
}

TEST_F(CDInTest, TrackLengthsAndKinds) {
  // At 75 sectors a second: track 1 has 18000 sectors (4:00:00), track 2 has 18074 (4:00:74),
  // track 3 has 18075 (4:01:00), track 4 one sector, and track 5 runs 60000-54150=5850 sectors,
  // which is 78 seconds, 1:18:00.
  SetDisc({{0, Audio}, {18000, Audio}, {36074, 0x00}, {54149, Data}, {54150, Audio}}, 60000);
  struct TCase {
    int32_t Track;
    TTrackInfo Expected;
  };
  const TCase Cases[] = {
      {1, {4, 0, 0, false}},                          // exactly four minutes
      {2, {4, 0, 74, false}},                         // 74 sectors more
      {3, {4, 1, 0, true}},                           // 75 more; any flag but 0x10 is data
      {4, {0, 0, 1, true}},   {5, {1, 18, 0, false}}, // the last track ends at the lead-out
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Track);
    const TTrackInfo Info = Input->Tracks(Case.Track);
    EXPECT_EQ(Info.Minutes, Case.Expected.Minutes);
    EXPECT_EQ(Info.Seconds, Case.Expected.Seconds);
    EXPECT_EQ(Info.Frames, Case.Expected.Frames);
    EXPECT_EQ(Info.IsData, Case.Expected.IsData);
  }
}

TEST_F(CDInTest, TracksOutsideTheDiscOrAnUnreadableTocRaise) {
  for (int32_t Track : {0, 5, -1}) {
    SCOPED_TRACE(Track);
    EXPECT_THROW(
        {
          try {
            Input->Tracks(Track);
          } catch (const EAuException& Error) {
            // what() carries the same text as Message(); the rethrow lets EXPECT_THROW still see
            // the exception.
            EXPECT_STREQ(Error.what(), "Track out of range.");
            throw;
          }
        },
        EAuException);
  }
  // A failed TOC read makes TracksCount -1 and every track number out of range.
  Recording_SetReadTocResult(1);
  EXPECT_EQ(Input->TracksCount(), -1);
  EXPECT_THROW(Input->Tracks(1), EAuException);
}

TEST_F(CDInTest, InitChecksInTheirOrder) {
  struct TCase {
    const char* Name;
    int32_t Start, End;
    int32_t MediaState;
    int32_t ReadTocResult;
    std::string Expected;
  };
  // The media check comes first; an unreadable TOC is reported as a start track out of range; only
  // the start track is checked for data, so a range from 3 to the data track 4 is accepted.
  const TCase Cases[] = {
      {"no disc comes before any track check", 0, 0, 1, 0, "The drive is not ready"},
      {"start track 0", 0, 1, 0, 0, "The start track out of range"},
      {"start track after the last", 5, 5, 0, 0, "The start track out of range"},
      {"unreadable TOC", 1, 1, 0, 1, "The start track out of range"},
      {"data track", 4, 4, 0, 0, "Trying to rip a data track"},
      {"end track after the last", 1, 5, 0, 0, "The end track out of range"},
      {"end track before the first", 1, -1, 0, 0, "The end track out of range"},
      {"the last track", 3, 4, 0, 0, ""},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Recording_SetMediaState(Case.MediaState);
    Recording_SetReadTocResult(Case.ReadTocResult);
    Input->SetStartTrack(Case.Start);
    Input->SetEndTrack(Case.End);
    EXPECT_EQ(InitError(), Case.Expected);
    // Busy only after a successful Init; Flush clears it before the next case.
    EXPECT_EQ(Input->Busy(), Case.Expected.empty());
    Input->Flush();
  }
}

TEST_F(CDInTest, ASecondInitWhileRippingIsRefused) {
  SelectTrack(1);
  Input->Init();
  // The refused second Init leaves the first rip open.
  EXPECT_EQ(InitError(), "The component is busy");
  EXPECT_TRUE(Input->Busy());
  Input->Flush();
}

TEST_F(CDInTest, InitOpensExactlyTheTrackAndFlushClosesIt) {
  struct TCase {
    int32_t Track;
    std::string Open;
  };
  // The second argument is the track's start and the third the next track's start, so track 3
  // stops where the data track begins; 176400 matches the rip buffer that the oversized-chunk test
  // caps reads at.
  const TCase Cases[] = {{1, "CR_OpenRipper(176400,0,1000)"},
                         {2, "CR_OpenRipper(176400,1000,3000)"},
                         {3, "CR_OpenRipper(176400,3000,4500)"}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Track);
    SelectTrack(Case.Track);
    Recording_ClearLog();
    Input->Init();
    EXPECT_EQ(Log().back(), Case.Open);
    Input->Flush();
    EXPECT_EQ(Log().back(), "CR_CloseRipper");
    EXPECT_FALSE(Input->Busy());
    // Flush closes the ripper and drops the stream size back to 0.
    EXPECT_EQ(Input->Size(), 0);
  }
}

// A disc whose track 1 starts after sector 0: track 0 is the audio before it, from sector 0.
TEST_F(CDInTest, Track0IsTheAudioBeforeTrack1WhenThereIsAny) {
  SetDisc({{150, Audio}, {1000, Audio}}, 2000);
  // The hidden sectors are the start of track 1; track 0 covers sectors 0 to 150. Samples are
  // sectors times 588: range 0 to 2 gives 2000 sectors, track 1 alone 850.
  EXPECT_EQ(Input->HiddenSectors(), 150);
  const TTrackInfo Info = Input->Tracks(0);
  EXPECT_EQ(Info.Minutes * 4500 + Info.Seconds * 75 + Info.Frames, 150);
  EXPECT_FALSE(Info.IsData);
  const struct {
    int32_t Start, End;
    std::string Open;
    int64_t Samples;
  } Cases[] = {{0, 0, "CR_OpenRipper(176400,0,150)", 150 * 588},
               {0, 2, "CR_OpenRipper(176400,0,2000)", 2000 * 588},
               {1, 1, "CR_OpenRipper(176400,150,1000)", 850 * 588}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Open);
    Input->SetStartTrack(Case.Start);
    Input->SetEndTrack(Case.End);
    EXPECT_EQ(Input->GetTotalSamples(), Case.Samples);
    Recording_ClearLog();
    Input->Init();
    EXPECT_EQ(Log().back(), Case.Open);
    Input->Flush();
  }

  // A track 1 at sector 0, or a data track first, leaves nothing before it.
  for (const uint8_t Flag : {Audio, Data}) {
    // Track 1 at sector 0, or a data track 1 at 150, both give no track 0, so Tracks(0) and an
    // Init from track 0 fail.
    SetDisc({{Flag == Audio ? 0u : 150u, Flag}, {1000, Audio}}, 2000);
    EXPECT_EQ(Input->HiddenSectors(), 0);
    EXPECT_THROW(Input->Tracks(0), EAuException);
    SelectTrack(0);
    EXPECT_EQ(InitError(), "The start track out of range");
  }
}

// A library without the layout's calls (this stand-in) gives the table: starts, the data bit,
// no pregaps or index points; nothing read before track 1, no firmware, no versions.
TEST_F(CDInTest, WithoutTheLibrarysLayoutCallsTheTableIsTheLayout) {
  SetDisc({{150, Audio}, {1000, Audio}, {3000, Data}}, 6000);
  int32_t Abort = 0;
  // Both the plain and the searching layout come from the table here; Abort stays 0, so the search
  // is never asked to stop.
  for (const TCDDiscLayout& Layout : {Input->DiscLayout(), Input->SearchDiscLayout(&Abort)}) {
    EXPECT_EQ(Layout.Source, lsToc);
    EXPECT_EQ(Layout.Commands, 0);
    ASSERT_EQ(Layout.Tracks.size(), 3u);
    const int32_t Starts[] = {150, 1000, 3000};
    for (size_t I = 0; I < 3; ++I) {
      SCOPED_TRACE(I);
      EXPECT_EQ(Layout.Tracks[I].Track, I + 1);
      EXPECT_EQ(Layout.Tracks[I].Start, Starts[I]);
      // -1 marks a pregap or Q control value that was not read; the TOC control carries only the
      // data bit.
      EXPECT_EQ(Layout.Tracks[I].Pregap, -1);
      EXPECT_TRUE(Layout.Tracks[I].Indexes.empty());
      EXPECT_EQ(Layout.Tracks[I].TocControl, I == 2 ? CDRIP_CONTROL_DATA : 0);
      EXPECT_EQ(Layout.Tracks[I].QControl, -1);
      EXPECT_FALSE(Layout.Tracks[I].PreEmphasis);
    }
  }
  const TCDHiddenTrack Hidden = Input->ScanHiddenTrack();
  EXPECT_EQ(Hidden.EndSector, 150);
  // The 150 sectors before track 1 are reported but not classified; a disc whose track 1 starts at
  // 0 gives haNone.
  EXPECT_EQ(Hidden.Kind, haUnreadable) << "not known";
  EXPECT_EQ(Input->DriveRevision(), "");
  EXPECT_EQ(Input->LibraryVersions().Cdio, "");
  EXPECT_EQ(Input->LibraryVersions().Paranoia, "");
  SetDisc({{0, Audio}}, 6000);
  EXPECT_EQ(Input->ScanHiddenTrack().Kind, haNone);
}

TEST_F(CDInTest, TheStreamSizeIsTheRangeExactlyBeforeAndWhileRipping) {
  SetDisc({{0, Audio}, {18000, Audio}}, 18001);
  SelectTrack(1);
  // 18000 sectors give 18000*588 samples and 18000/75 = 240 seconds; the byte size is 2352 bytes a
  // sector. The values match before and during the rip.
  EXPECT_EQ(Input->GetTotalSamples(), 18000 * 588);
  EXPECT_EQ(Input->GetTotalTime(), 240);
  Input->Init();
  EXPECT_EQ(Input->Size(), 18000 * 2352);
  EXPECT_EQ(Input->GetTotalSamples(), 18000 * 588);
  EXPECT_EQ(Input->GetTotalTime(), 240);
  Input->Flush();

  // A one-sector track.
  SelectTrack(2);
  // The one-sector track 2 (18000 to the lead-out at 18001) has 588 samples, and its time
  // truncates to 0 seconds.
  EXPECT_EQ(Input->GetTotalSamples(), 588);
  EXPECT_EQ(Input->GetTotalTime(), 0);
}

TEST_F(CDInTest, RefusedWhileRippingButCloseTray) {
  SelectTrack(1);
  Input->Init();
  Recording_ClearLog();
  // Each of these setters throws while ripping and leaves both track numbers as they were.
  const std::function<void()> Refused[] = {[&] { Input->SetStartTrack(2); },
                                           [&] { Input->SetEndTrack(2); }, [&] { Input->Eject(); }};
  for (const auto& Call : Refused) {
    try {
      Call();
      ADD_FAILURE() << "not refused";
    } catch (const EAuException& Error) {
      EXPECT_EQ(Error.Message(), "The component is busy");
    }
  }
  EXPECT_EQ(Input->StartTrack(), 1);
  EXPECT_EQ(Input->EndTrack(), 1);
  Input->CloseTray();
  // CloseTray still reaches the library during a rip, as CR_EjectCD(0); Eject after Flush sends
  // -1.
  EXPECT_EQ(Log(), std::vector<std::string>{"CR_EjectCD(0)"});
  Input->Flush();

  Recording_ClearLog();
  Input->Eject();
  EXPECT_EQ(Log(), std::vector<std::string>{"CR_EjectCD(-1)"});
}

TEST_F(CDInTest, ChunksAreHandedOutOfTheRipBufferWithoutCopies) {
  SetChunks({176400, 0});
  SelectTrack(1);
  Input->Init();
  Recording_ClearLog();

  const std::vector<uint8_t> Expected = PatternBytes(176400);
  const uint8_t* First = nullptr;
  uint32_t Offset = 0;
  // The one 176400-byte chunk is handed out in place: 17 requests of 10000 bytes, then
  // 176400-170000 = 6400, each pointer advancing through the same buffer, with a single
  // CR_RipChunk call.
  for (int Request = 1; Request <= 18; ++Request) {
    SCOPED_TRACE(Request);
    const uint8_t* Buffer = nullptr;
    uint32_t Bytes = 10000;
    Input->GetData(Buffer, Bytes);
    EXPECT_EQ(Bytes, Request < 18 ? 10000u : 6400u);
    if (Request == 1)
      First = Buffer;
    EXPECT_EQ(Buffer, First + Offset);
    EXPECT_TRUE(std::equal(Buffer, Buffer + Bytes, Expected.begin() + Offset));
    Offset += Bytes;
    EXPECT_EQ(Input->Position(), Offset);
    EXPECT_EQ(CountOf(Log(), "CR_RipChunk(0)"), 1);
  }
  // The next request asks the library again, which has nothing more: the end of the stream.
  EXPECT_TRUE(Read(10000).empty());
  EXPECT_EQ(CountOf(Log(), "CR_RipChunk(0)"), 2);
  EXPECT_EQ(Input->Position(), 176400);
  Input->Flush();
}

TEST_F(CDInTest, ShortAndOversizedChunks) {
  // Short chunks pass as they come; a count beyond the buffer gives only the buffer.
  SetChunks({3, 176404, 0});
  SelectTrack(1);
  Input->Init();
  // A request never spans chunks: asking 10 bytes of a 3-byte chunk gives 3. The 176404 that
  // follows is capped at the 176400-byte buffer, and the 0 ends the stream.
  EXPECT_EQ(Read(10).size(), 3u);
  uint32_t Total = 0;
  for (std::vector<uint8_t> Bytes = Read(100000); !Bytes.empty(); Bytes = Read(100000))
    Total += static_cast<uint32_t>(Bytes.size());
  EXPECT_EQ(Total, 176400u);
  Input->Flush();
}

TEST_F(CDInTest, AFailedReadIsAnErrorNotTheEndOfTheTrack) {
  struct TCase {
    int32_t Result;
    std::string Expected;
  };
  const TCase Cases[] = {
      {CDRIP_ERR_MEDIUM_CHANGED, "The disc was removed or changed during the rip"},
      {CDRIP_ERR_READ, "The disc could not be read"},
      {CDRIP_ERR_NO_DISC, "The drive is not ready"},
      {CDRIP_ERR_NOT_OPEN, "The CD library failed with error 6"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Result);
    // The error comes after one full chunk, so the first read still returns 176400 bytes; codes
    // without their own text get a generic message carrying the number.
    SetChunks({176400, -Case.Result});
    SelectTrack(1);
    Input->Init();
    EXPECT_EQ(Read(176400).size(), 176400u);
    try {
      Read(176400);
      ADD_FAILURE() << "no error";
    } catch (const EAuException& Error) {
      EXPECT_EQ(Error.Message(), Case.Expected);
    }
    Input->Flush();
  }
}

TEST_F(CDInTest, GetDataNeedsAnOpenStream) {
  try {
    // GetData without Init raises rather than returning an empty read.
    Read(100);
    ADD_FAILURE() << "read without a stream";
  } catch (const EAuException& Error) {
    EXPECT_EQ(Error.Message(), "The Stream is not opened");
  }
}

TEST_F(CDInTest, FlushWithoutInitTouchesNothing) {
  Input->Flush();
  EXPECT_TRUE(Log().empty());
  // A failed Init holds no drive level: the next query chooses the drive again.
  SelectTrack(4);
  // Track 4 is data, so Init fails before taking the drive level; the later query therefore
  // chooses drive 0 again.
  EXPECT_EQ(InitError(), "Trying to rip a data track");
  Input->Flush();
  Recording_ClearLog();
  Input->DrivesCount();
  EXPECT_EQ(CountOf(Log(), "CR_SetActiveCDROM(0)"), 1);
}

TEST_F(CDInTest, AWriterRipsWhileTheWindowPollsTheDisc) {
  // Twenty full chunks and a final 4704 bytes, 3532704 in all, which must reach the sink intact.
  std::vector<int32_t> Sizes(20, 176400);
  Sizes.push_back(4704);
  SetChunks(Sizes);
  SelectTrack(1);
  TComponentPtr<TTestSink> Sink(new TTestSink(nullptr, 9000));
  Sink->SetInput(Input.get());
  Sink->Run();
  // The timer's refresh runs against the same library while the worker rips.
  while (Sink->Running()) {
    EXPECT_EQ(Input->TracksCount(), 4);
    EXPECT_NE(Input->Status(), drNotReady);
    Input->Tracks(2);
  }
  const std::vector<uint8_t> Received = Sink->Received();
  EXPECT_EQ(Received, PatternBytes(20 * 176400 + 4704));
  EXPECT_EQ(Sink->ExceptionText(), "");
  // Once the sink stops, the rip has been flushed and the component is free.
  EXPECT_FALSE(Input->Busy());
}

} // namespace
