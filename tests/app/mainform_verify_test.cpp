// Every batch proven: the window rips a disc while a server of the test's own on 127.0.0.1 plays
// AccurateRip, answering with database files made from accuraterip-checksum's CRCs of the disc
// (or not answering); the rows, their tooltips, the log and the cue sheet say what it proved.
#include "tests/app/RipWindow.h"

#include "disc/AccurateRip.h"
#include "disc/DiscId.h"
#include "disc/DriveOffsets.h"
#include "platform/DriveRegistry.h"
#include "platform/IniReader.h"
#include "runtime/IniFile.h"
#include "tests/support/AccurateRipReferee.h"
#include "tests/support/CtdbStandIn.h"
#include "tests/support/CueReadBack.h"
#include "tests/support/HttpServer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/ui/RecordedErrors.h"

#include <QTest>

#include <algorithm>

namespace {

using namespace std::chrono_literals;

// Four audio tracks: three long enough for the offset search, one of eight sectors; the second
// has a pregap, which lies at the end of the first track's range.
std::vector<tools::TTrackSpec> FourTracks() {
  const uint32_t Lengths[4] = {460, 470, 8, 465};
  std::vector<tools::TTrackSpec> Tracks(4);
  for (size_t I = 0; I < Tracks.size(); ++I) {
    Tracks[I].Sectors = Lengths[I];
    Tracks[I].Source = "pattern " + std::to_string(21 + I);
  }
  Tracks[1].Pregap = 20;
  return Tracks;
}

[[maybe_unused]] const TRipEnvironment* const Registered = AddRipEnvironment(FourTracks());

constexpr int Tracks = 4;

// The table of a disc the test made; on an Enhanced CD (a data track last, after its session's
// gap) that track is data.
disc::TToc TocOf(const tools::TDiscLayout& Disc, bool DataLast = false) {
  disc::TToc Toc;
  for (size_t I = 0; I < Disc.Starts.size(); ++I)
    Toc.Tracks.push_back({static_cast<uint8_t>(I + 1), static_cast<int32_t>(Disc.Starts[I]),
                          !DataLast || I + 1 < Disc.Starts.size()});
  Toc.LeadOut = static_cast<int32_t>(Disc.LeadOut);
  return Toc;
}

disc::TToc DiscToc() {
  return TocOf(Environment->Disc);
}

// An audio track as a drive whose read offset is Shift samples more than the rip's would read it:
// the audio Shift samples later, zeros past the disc's ends.
std::vector<uint8_t> TrackBytesAt(const tools::TDiscLayout& Disc, const disc::TToc& Toc,
                                  size_t Index, int32_t Shift) {
  const std::vector<uint8_t> Image = BinSectors(Disc.BinFile, 0, Disc.LeadOut);
  std::vector<uint8_t> Bytes(size_t(disc::TrackEnd(Toc, Index) - Toc.Tracks[Index].Lsn) * 2352);
  const int64_t First = int64_t{Toc.Tracks[Index].Lsn} * 2352 + Shift * 4;
  for (size_t At = 0; At < Bytes.size(); ++At)
    if (const int64_t From = First + static_cast<int64_t>(At);
        From >= 0 && From < static_cast<int64_t>(Image.size()))
      Bytes[At] = Image[static_cast<size_t>(From)];
  return Bytes;
}

// What the database would hold of each audio track, from the referee: v1 and v2 CRCs and the CRC
// of sector 450 (0 for a track too short to have one).
struct TTrackSums {
  TRefereeCrcs Crcs;
  uint32_t OffsetCrc = 0;
};
std::vector<TTrackSums> RefereeSums(const tools::TDiscLayout& Disc, const disc::TToc& Toc,
                                    int32_t Shift) {
  const std::vector<size_t> Audio = disc::AudioTracks(Toc);
  std::vector<TTrackSums> Sums;
  for (size_t K = 0; K < Audio.size(); ++K) {
    const std::vector<uint8_t> Bytes = TrackBytesAt(Disc, Toc, Audio[K], Shift);
    TTrackSums Sum;
    Sum.Crcs = RefereeCrcs(Bytes, static_cast<int>(K + 1), static_cast<int>(Audio.size()));
    if (Bytes.size() >= (disc::OffsetSector + 1) * 2352)
      Sum.OffsetCrc = RefereeOffsetCrc(Bytes, 0);
    Sums.push_back(Sum);
  }
  return Sums;
}
std::vector<TTrackSums> RefereeSums(int32_t Shift) {
  return RefereeSums(Environment->Disc, DiscToc(), Shift);
}

// A pressing whose tracks are these, each with a confidence of 4.
std::vector<disc::TArEntry> Pressing(const std::vector<TTrackSums>& Sums) {
  std::vector<disc::TArEntry> Entries;
  for (const TTrackSums& Track : Sums)
    Entries.push_back({4, Track.Crcs.V1, Track.OffsetCrc});
  return Entries;
}

const std::vector<TTrackSums>& ExactSums() {
  static const std::vector<TTrackSums> Sums = RefereeSums(0);
  return Sums;
}

disc::TArEntry V1(int Track, uint8_t Confidence) {
  const TTrackSums& Sums = ExactSums()[static_cast<size_t>(Track - 1)];
  return {Confidence, Sums.Crcs.V1, Sums.OffsetCrc};
}
disc::TArEntry V2(int Track, uint8_t Confidence) {
  const TTrackSums& Sums = ExactSums()[static_cast<size_t>(Track - 1)];
  return {Confidence, Sums.Crcs.V2, Sums.OffsetCrc};
}
// Another drive's, or another pressing's, CRC of the track.
disc::TArEntry Other(int Track, uint8_t Confidence) {
  disc::TArEntry Entry = V1(Track, Confidence);
  Entry.Crc ^= 0x00010000;
  return Entry;
}

class VerifyTest : public TRipWindowTest {
protected:
  VerifyTest() : TRipWindowTest("wav") {}

  THttpServer Server;
  TTempDir Cache;
  const std::string Base = Server.BaseUrl() + "/accuraterip";
  const TScopedEnv Url{"TAVRUNE_ACCURATERIP_URL", Base.c_str()};
  const TScopedEnv CacheHome{"XDG_CACHE_HOME", Cache.Path().c_str()};
  const disc::TAccurateRipId Id = disc::AccurateRipId(DiscToc());
  const std::string Target = "/accuraterip/" + Id.DatabasePath();

  void Serve(const std::vector<std::vector<disc::TArEntry>>& Pressings,
             const disc::TToc& Toc = DiscToc()) {
    const disc::TAccurateRipId Disc = disc::AccurateRipId(Toc);
    std::vector<disc::TArPressing> File;
    for (const auto& Entries : Pressings)
      File.push_back({Disc, Entries});
    Server.SetAnswer("/accuraterip/" + Disc.DatabasePath(), {200, disc::DatabaseFileBytes(File)});
  }

  // Rips every track and waits until every row's tooltip has its verdict.
  void RipAndVerify() {
    RipAndWait();
    WaitForVerdicts();
  }
  void WaitForVerdicts() {
    ASSERT_TRUE(PumpUntil([&] {
      for (int Row = 1; Row <= Tracks; ++Row)
        if (Grid().CellHint(5, Row).rfind("AccurateRip: being asked", 0) == 0)
          return false;
      return true;
    }));
  }

  std::string Verdict(int Row) {
    const std::string Hint = Grid().CellHint(5, Row);
    return Hint.substr(0, Hint.find('\n'));
  }

  std::string Log() { return FileText(Form1->OutputFolder + "rip.log"); }

  void ExpectEveryRowCompleted() {
    for (int Row = 1; Row <= Tracks; ++Row) {
      EXPECT_EQ(Grid().Cells(5, Row), "completed") << Row;
      EXPECT_TRUE(HintIsTheProof(Row)) << Grid().CellHint(5, Row);
    }
  }
};

TEST_F(VerifyTest, EveryTrackMatchesByV1OrV2InSeveralPressings) {
  Serve({{V1(1, 3), V1(2, 2), Other(3, 4), Other(4, 1)},
         {V2(1, 5), Other(2, 1), V2(3, 6), V2(4, 2)}});
  RipAndVerify();
  ExpectEveryRowCompleted();
  EXPECT_EQ(
      Verdict(1),
      "Accurately ripped (confidence 3 of 8, AccurateRip v1; confidence 5 of 8, AccurateRip v2)");
  EXPECT_EQ(Verdict(2), "Accurately ripped (confidence 2 of 3, AccurateRip v1)");
  EXPECT_EQ(Verdict(3), "Accurately ripped (confidence 6 of 10, AccurateRip v2)");
  EXPECT_EQ(Verdict(4), "Accurately ripped (confidence 2 of 3, AccurateRip v2)");
  for (int Row = 1; Row <= Tracks; ++Row)
    EXPECT_EQ(Grid().CellMark(5, Row), ui::TCellMark::Good) << Row;
  ASSERT_EQ(Server.Requests().size(), 1u);
  EXPECT_EQ(Server.Requests()[0].Target, Target);
}

TEST_F(VerifyTest, OneTrackThatDiffersIsMarkedAndTheOthersAreNot) {
  Serve({{V1(1, 3), V1(2, 3), Other(3, 3), V1(4, 3)}});
  RipAndVerify();
  ExpectEveryRowCompleted();
  EXPECT_EQ(Verdict(3), "Not accurately ripped");
  for (int Row = 1; Row <= Tracks; ++Row)
    EXPECT_EQ(Grid().CellMark(5, Row), Row == 3 ? ui::TCellMark::Bad : ui::TCellMark::Good);
  EXPECT_NE(Log().find("\nSummary: 4 of 4 tracks ripped; AccurateRip: 3 of 4 tracks verified, "
                       "1 not accurately ripped\n"),
            std::string::npos)
      << Log();
  // A picture of the rows as the user sees them, when one is asked for.
  if (const char* Shot = getenv("TAVRUNE_SCREENSHOT"))
    Form1->grab().save(Shot);
}

TEST_F(VerifyTest, AnUnknownDiscIsRippedAsEverAndSaysSo) {
  RipAndVerify();
  ExpectEveryRowCompleted();
  for (int Row = 1; Row <= Tracks; ++Row) {
    EXPECT_EQ(Verdict(Row), "Not present in the AccurateRip database");
    EXPECT_EQ(Grid().CellMark(5, Row), ui::TCellMark::None);
  }
  EXPECT_NE(Log().find("AccurateRip database: the disc is not present\n"), std::string::npos);
}

THttpServer::TAnswer CutShort() {
  std::string Bytes = disc::DatabaseFileBytes(
      {{disc::AccurateRipId(DiscToc()), {V1(1, 3), V1(2, 3), V1(3, 3), V1(4, 3)}}});
  THttpServer::TAnswer Answer(200, Bytes.substr(0, 20));
  Answer.DeclaredLength = Bytes.size();
  return Answer;
}

TEST_F(VerifyTest, GarbageOrACutAnswerIsACheckThatCouldNotBeMade) {
  const std::pair<const char*, THttpServer::TAnswer> Cases[] = {
      {"garbage", {200, "<html><body>Gateway timeout</body></html>", "text/html"}},
      {"cut short", CutShort()},
  };
  for (const auto& [Name, Answer] : Cases) {
    SCOPED_TRACE(Name);
    Server.SetAnswer(Target, Answer);
    const TRecordedErrors Errors;
    RipAndVerify();
    EXPECT_TRUE(Errors.Texts().empty());
    ExpectEveryRowCompleted();
    for (int Row = 1; Row <= Tracks; ++Row) {
      EXPECT_EQ(Verdict(Row).rfind("The AccurateRip check could not be made: ", 0), 0u)
          << Verdict(Row);
      EXPECT_EQ(Grid().CellMark(5, Row), ui::TCellMark::None);
    }
    EXPECT_NE(Log().find("AccurateRip database: could not be asked: "), std::string::npos);
    std::filesystem::remove_all(Form1->OutputFolder);
  }
}

// The batch goes on and ends while the server holds the request; the window answers clicks all
// along, and once the lookup's time is up the rows say the check could not be made.
TEST_F(VerifyTest, AServerThatNeverAnswersHoldsUpNothing) {
  THttpServer::TAnswer Hang;
  Hang.Hang = true;
  Server.SetAnswer(Target, Hang);
  const TRecordedErrors Errors;
  TickOnly({1, 2, 3, 4});
  Form1->AdvGlowButton2Click();
  const auto Tick = [&](int Row) {
    bool State = false;
    Grid().GetCheckBoxState(0, Row, State);
    return State;
  };
  const QPoint Box = Grid().visualRect(Grid().model()->index(4, 0)).center();
  QTest::mouseClick(Grid().viewport(), Qt::LeftButton, {}, Box);
  EXPECT_FALSE(Tick(4));
  ASSERT_TRUE(PumpUntil([&] { return !Form1->Ripping; }));
  ExpectEveryRowCompleted();
  EXPECT_EQ(Verdict(1), "AccurateRip: being asked");
  QTest::mouseClick(Grid().viewport(), Qt::LeftButton, {}, Box);
  EXPECT_TRUE(Tick(4));
  EXPECT_NE(Log().find("AccurateRip database: being asked\n"), std::string::npos);
  ASSERT_TRUE(
      PumpUntil([&] { return Verdict(4).find("could not be made") != std::string::npos; }, 30000));
  for (int Row = 1; Row <= Tracks; ++Row)
    EXPECT_EQ(Verdict(Row).rfind("The AccurateRip check could not be made: ", 0), 0u)
        << Verdict(Row);
  EXPECT_NE(Log().find("AccurateRip database: could not be asked: "), std::string::npos);
  EXPECT_TRUE(Errors.Texts().empty());
}

// A drive that reads 667 samples early, as one with a read offset of +667 does when nothing
// corrects it: no track matches, and the tracks' sector-450 CRCs find the offset.
TEST_F(VerifyTest, TheReadOffsetIsFoundWhenNoTrackMatches) {
  Serve({Pressing(RefereeSums(667))});
  RipAndVerify();
  ExpectEveryRowCompleted();
  for (int Row = 1; Row <= Tracks; ++Row)
    EXPECT_EQ(Verdict(Row), "Not accurately ripped") << Row;
  EXPECT_NE(Log().find("Read offset found by AccurateRip: +667 samples (3 tracks match at it; "
                       "this rip used 0)\n"),
            std::string::npos)
      << Log();
}

// The log keeps the drive, the disc, and each track's file, CRCs and verdict; the cue sheet,
// read back by cuetools, puts each track where the disc has it, the pregap at the end of the
// file before.
TEST_F(VerifyTest, TheLogAndTheCueSheetOfAVerifiedBatch) {
  Serve({{V1(1, 3), V1(2, 3), V1(3, 3), V1(4, 3)}});
  RipAndVerify();
  const std::string Text = Log();
  const disc::TToc Toc = DiscToc();
  std::vector<std::string> Lines = {
      "Drive: " + Form1->CDInCD->DriveName() + "\n",
      "Read offset: 0 samples (unknown)\n",
      "Read mode: disc image, read as stored\n",
      "  AccurateRip: " + Id.Text() + "\n",
      "  MusicBrainz: " + disc::MusicBrainzId(Toc) + "\n",
      "AccurateRip database: found, 1 pressing\n",
      "\nSummary: 4 of 4 tracks ripped; AccurateRip: 4 of 4 tracks verified\n"};
  for (int Row = 1; Row <= Tracks; ++Row) {
    char Crcs[64];
    const TRefereeCrcs& Referee = ExactSums()[static_cast<size_t>(Row - 1)].Crcs;
    std::snprintf(Crcs, sizeof Crcs, "  AccurateRip CRCs: v1 %08X, v2 %08X\n", Referee.V1,
                  Referee.V2);
    Lines.push_back(Crcs);
    Lines.push_back("  File: " + TrackFile(Row, ".wav") + "\n");
  }
  Lines.push_back("  AccurateRip: Accurately ripped (confidence 3 of 3, AccurateRip v1)\n");
  for (const std::string& Line : Lines)
    EXPECT_NE(Text.find(Line), std::string::npos) << Line << "\n" << Text;

  const std::string Cue = Form1->OutputFolder + "rip.cue";
  EXPECT_EQ(CheckedOutput("cueprint -d '%N' " + ShellQuoted(Cue) + " 2>/dev/null"), "4");
  const std::vector<uint32_t>& Starts = Environment->Disc.Starts;
  std::map<std::string, int32_t> FileStart;
  for (int Row = 1; Row <= Tracks; ++Row) {
    const std::string File = Grid().Cells(2, Row) + ".wav";
    FileStart[File] = static_cast<int32_t>(Starts[static_cast<size_t>(Row - 1)]);
    // Each file holds its track up to the next one's INDEX 01: end to end they are the disc.
    const std::string Samples = CheckedOutput("soxi -s " + ShellQuoted(Form1->OutputFolder + File));
    EXPECT_EQ(std::stoll(Samples), static_cast<int64_t>(Environment->TrackBytes(Row).size() / 4));
  }
  EXPECT_EQ(
      CueTrackBeginnings(Cue, FileStart),
      (std::vector<int32_t>{0, static_cast<int32_t>(Starts[1]) - 20,
                            static_cast<int32_t>(Starts[2]), static_cast<int32_t>(Starts[3])}));
}

} // namespace

// The same batches on a simulated drive, read as a physical drive is: its read offset comes from
// AccurateRip, from its list of drives or found on the discs read.
class VerifyDriveTest : public VerifyTest {
protected:
  using TKeys = std::vector<std::pair<std::string, std::string>>;

  void SetUp() override {
    std::filesystem::remove(Settings());
    VerifyTest::SetUp();
  }
  void TearDown() override {
    VerifyTest::TearDown();
    WriteDrivesIni(Environment->Folder.Path(), {Environment->Disc.CueFile});
    std::filesystem::remove(Settings());
  }

  // The library's settings file, where offsets are kept.
  static std::string Settings() { return Environment->Folder.File("tavrune/cdr.ini"); }
  static std::string Kept(const char* Section) {
    return platform::TIniReader(Settings()).ReadString(Section, "TAVRUNE SIMDRIVE", "");
  }

  // The disc Cue in the simulated drive that takes the image drive's place, listed by the window.
  void Insert(const std::string& Cue, const TKeys& Keys, int Rows) {
    WriteDrivesIni(Environment->Folder.Path(), {}, {{Cue, Keys}});
    Form1->Timer1Timer();
    ASSERT_EQ(Grid().RowCount(), Rows + 1);
  }

  // AccurateRip's list of drives, with this drive at Offset.
  void ServeDriveList(int32_t Offset) {
    Server.SetAnswer("/accuraterip/DriveOffsets.bin",
                     {200, disc::DriveOffsetsBytes({{"PLEXTOR - DVDR   PX-716A", 30},
                                                    {"TAVRUNE - SIMDRIVE", Offset}})});
  }

  static std::string TrackLine(const std::string& Log, int Track, const std::string& Line) {
    char Head[16];
    std::snprintf(Head, sizeof Head, "\nTrack %2d\n", Track);
    // Within the track's lines: a line it lacks is not the next track's.
    const size_t At = Log.find(Head);
    const size_t Found = Log.find("\n  " + Line, At);
    if (At == std::string::npos || Found == std::string::npos ||
        Found > Log.find("\nTrack ", At + 1))
      return "";
    return Log.substr(Found + 3, Log.find('\n', Found + 1) - Found - 3);
  }
};

// A drive that reads 667 samples early and a settings file without its offset: AccurateRip's list
// gives it, so the tracks are read exact and match. A scratch in the short track is read as well
// as it goes, and the log says where.
TEST_F(VerifyDriveTest, TheOffsetComesFromAccurateRipsListOfDrives) {
  const int32_t Scratch = static_cast<int32_t>(Environment->Disc.Starts[2]) + 4;
  Insert(Environment->Disc.CueFile, {{"Offset", "+667"}, {"Scratch", std::to_string(Scratch)}},
         Tracks);
  ServeDriveList(667);
  Serve({{V1(1, 3), V1(2, 3), V1(3, 3), V1(4, 3)}});
  // Nothing is read before the list has answered.
  Form1->AdvGlowButton2Click();
  EXPECT_EQ(Grid().Cells(5, 1), "asking AccurateRip");
  EXPECT_TRUE(BatchFiles().empty());
  if (const char* Shot = getenv("TAVRUNE_SCREENSHOT"))
    Form1->grab().save(Shot);
  ASSERT_TRUE(PumpUntil([&] { return !Form1->Ripping; }, 120000));
  WaitForVerdicts();
  EXPECT_EQ(Kept("AccurateRipOffsets"), "+667");
  for (const int Row : {1, 2, 4}) {
    EXPECT_EQ(Grid().Cells(5, Row), "completed") << Row;
    EXPECT_EQ(Verdict(Row), "Accurately ripped (confidence 3 of 3, AccurateRip v1)") << Row;
  }
  EXPECT_NE(Grid().Cells(5, 3).find("suspicious position"), std::string::npos);
  const std::string Text = Log();
  for (const std::string& Line :
       {"Drive: " + Form1->CDInCD->DriveName() + "\n",
        std::string("Read offset: 667 samples (AccurateRip's list of drives)\n"),
        std::string("Read mode: each track once at full speed, again securely where no database "
                    "proves it\n")})
    EXPECT_NE(Text.find(Line), std::string::npos) << Line << Text;
  EXPECT_EQ(TrackLine(Text, 1, "Suspicious positions:"), "Suspicious positions: none");
  EXPECT_EQ(TrackLine(Text, 3, "Suspicious positions:").rfind("Suspicious positions: 0:00.0", 0),
            0u)
      << Text;
  EXPECT_EQ(TrackLine(Text, 3, "AccurateRip:"), "AccurateRip: Not accurately ripped");
  // Its file is there, but it is no copy to count as ripped.
  EXPECT_NE(TrackLine(Text, 3, "Copy finished with "), "") << Text;
  EXPECT_NE(Text.find("\nSummary: 3 of 4 tracks ripped, 1 with suspicious positions; AccurateRip: "
                      "3 of 4 tracks verified, 1 not accurately ripped\n"),
            std::string::npos)
      << Text;
}

// A drive whose offset the user gave, and a disc AccurateRip knows only as another pressing, whose
// audio lies 694 samples later: each track matches that pressing moved, which is said, and the
// shift is never taken for the drive's offset.
TEST_F(VerifyDriveTest, AnotherPressingIsNeverTakenForTheDrivesOffset) {
  TIniFile(Settings()).WriteString("ReadOffsets", "TAVRUNE SIMDRIVE", "+667");
  Insert(Environment->Disc.CueFile, {{"Offset", "+667"}}, Tracks);
  Serve({Pressing(RefereeSums(694))});
  RipAndVerify();
  for (int Row = 1; Row <= Tracks; ++Row) {
    EXPECT_EQ(Verdict(Row), "Accurately ripped (confidence 4 of 4, AccurateRip v1, pressing "
                            "offset +694)")
        << Row;
    EXPECT_EQ(Grid().CellMark(5, Row), ui::TCellMark::Good) << Row;
  }
  const std::string Text = Log();
  EXPECT_EQ(Text.find("Read offset found"), std::string::npos) << Text;
  EXPECT_NE(Text.find("AccurateRip: 4 of 4 tracks verified\n"), std::string::npos) << Text;
  EXPECT_EQ(Kept("OffsetCandidates"), "");
  EXPECT_EQ(Kept("DetectedOffsets"), "");
}

// What the CUETools database keeps of the disc: its audio from track 1 on, as one stream.
std::vector<uint8_t> DiscStream() {
  return BinSectors(Environment->Disc.BinFile, Environment->Disc.Starts[0],
                    Environment->Disc.LeadOut);
}

// A drive whose offset is known and a disc both databases know; Stable sectors of the second
// track read the same wrong bytes every time, which no re-read can find.
class CtdbDriveTest : public VerifyDriveTest {
protected:
  // Image: the disc as one file.
  void RipWithStableDamage(int32_t Sectors, bool Image = false) {
    const int32_t First = static_cast<int32_t>(Environment->Disc.Starts[1]) + 200;
    TIniFile(Settings()).WriteString("ReadOffsets", "TAVRUNE SIMDRIVE", "+667");
    Insert(Environment->Disc.CueFile,
           {{"Offset", "+667"},
            {"Stable", std::to_string(First) + "-" + std::to_string(First + Sectors - 1)}},
           Tracks);
    Serve({Pressing(ExactSums())});
    Ctdb.Answer(DiscToc(), {Ctdb.Entry(DiscToc(), DiscStream(), 5, 8)});
    if (!Image) {
      RipAndVerify();
      return;
    }
    Form1->RipAsOneImage();
    ASSERT_TRUE(PumpUntil([&] { return !Form1->Ripping; }, 120000));
    WaitForVerdicts();
  }
  // The tooltip's line of the CUETools database.
  std::string CtdbVerdict(int Row) {
    const std::string Hint = Grid().CellHint(5, Row);
    const size_t At = Hint.find('\n') + 1;
    return Hint.substr(At, Hint.find('\n', At) - At);
  }

  TCtdbStandIn Ctdb;
};

// AccurateRip says the damaged track differs; the CUETools database's recovery data repairs it
// after the batch, in place of reading it again, and its file is written again exact, proven by
// both databases.
TEST_F(CtdbDriveTest, AStableDamageIsRepairedFromTheDatabase) {
  RipWithStableDamage(5);
  for (int Row = 1; Row <= Tracks; ++Row) {
    EXPECT_EQ(Grid().Cells(5, Row), "completed") << Row;
    EXPECT_EQ(Grid().CellMark(5, Row), ui::TCellMark::Good) << Row;
  }
  EXPECT_EQ(Verdict(2), "Accurately ripped (confidence 4 of 4, AccurateRip v1)");
  EXPECT_EQ(CtdbVerdict(2).rfind("Repaired from the CUETools database: 2940 samples in 0:02.", 0),
            0u)
      << CtdbVerdict(2);
  EXPECT_EQ(CtdbVerdict(1), "Accurately ripped (CTDB confidence 5)");
  EXPECT_TRUE(WavData(TrackFile(2, ".wav")) == Environment->TrackBytes(2));
  const std::string Text = Log();
  EXPECT_EQ(TrackLine(Text, 2, "Read:"), "Read: once at full speed") << Text;
  EXPECT_EQ(TrackLine(Text, 2, "CUETools database:")
                .rfind("CUETools database: Repaired from the CUETools database: ", 0),
            0u)
      << Text;
  EXPECT_NE(Text.find("\nCUETools database: found, 1 entry\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("; CUETools database: 4 of 4 tracks verified, 1 repaired; 4 of 4 tracks "
                      "verified by either\n"),
            std::string::npos)
      << Text;
}

// The disc as one image, read securely, keeps the damage that reads the same every time; the
// repair writes the whole image again, exact, and every track is proven.
TEST_F(CtdbDriveTest, AnImageIsRepairedWhole) {
  RipWithStableDamage(5, true);
  std::vector<uint8_t> Disc;
  for (int Row = 1; Row <= Tracks; ++Row) {
    EXPECT_EQ(Grid().Cells(5, Row), "completed") << Row;
    EXPECT_EQ(Grid().CellMark(5, Row), ui::TCellMark::Good) << Row;
    const std::vector<uint8_t> Bytes = Environment->TrackBytes(Row);
    Disc.insert(Disc.end(), Bytes.begin(), Bytes.end());
  }
  EXPECT_EQ(CtdbVerdict(2).rfind("Repaired from the CUETools database: 2940 samples in 0:02.", 0),
            0u)
      << CtdbVerdict(2);
  const std::vector<std::string> Files = BatchFiles();
  ASSERT_EQ(Files.size(), 1u);
  const std::vector<uint8_t> Written = WavData(Form1->OutputFolder + Files.front());
  ASSERT_EQ(Written.size(), Disc.size());
  // The last 667 samples lie beyond the lead-out for a drive read at +667: as the drive gives them.
  const size_t Read = Disc.size() - 667 * 4;
  EXPECT_TRUE(std::equal(Written.begin(), Written.begin() + Read, Disc.begin()));
  EXPECT_NE(Log().find("; CUETools database: 4 of 4 tracks verified, 1 repaired;"),
            std::string::npos)
      << Log();
}

// Damage beyond the recovery data: the track is read again securely, as without the database,
// and the log says why the repair could not help.
TEST_F(CtdbDriveTest, DamageBeyondTheRecoveryDataIsReadAgainSecurely) {
  RipWithStableDamage(45);
  EXPECT_EQ(Grid().CellMark(5, 2), ui::TCellMark::Bad);
  EXPECT_EQ(Verdict(2), "Not accurately ripped");
  EXPECT_EQ(CtdbVerdict(2), "Differs from the CUETools database");
  const std::string Text = Log();
  EXPECT_EQ(TrackLine(Text, 2, "Read:"), "Read: securely, through paranoia") << Text;
  EXPECT_NE(Text.find("\nThe CUETools database could not repair the rip: "), std::string::npos)
      << Text;
}

// A disc AccurateRip does not know but the CUETools database does is read once at full speed,
// and proven by it.
TEST_F(CtdbDriveTest, ADiscOnlyTheCuetoolsDatabaseKnowsIsReadOnce) {
  TIniFile(Settings()).WriteString("ReadOffsets", "TAVRUNE SIMDRIVE", "+667");
  Insert(Environment->Disc.CueFile, {{"Offset", "+667"}}, Tracks);
  Ctdb.Answer(DiscToc(), {Ctdb.Entry(DiscToc(), DiscStream(), 7, 8)});
  RipAndVerify();
  const std::string Text = Log();
  for (int Row = 1; Row <= Tracks; ++Row) {
    EXPECT_EQ(Verdict(Row), "Not present in the AccurateRip database") << Row;
    EXPECT_EQ(CtdbVerdict(Row), "Accurately ripped (CTDB confidence 7)") << Row;
    EXPECT_EQ(Grid().CellMark(5, Row), ui::TCellMark::Good) << Row;
    EXPECT_EQ(TrackLine(Text, Row, "Read:"), "Read: once at full speed") << Row;
  }
}

// The same drive without the list: read at offset 0, 667 samples early, no track matches, and
// the tracks' sector-450 CRCs find +667. Once a second disc agrees, the drive's rips are read at
// it.
TEST_F(VerifyDriveTest, TheOffsetIsFoundAndKeptOnceASecondDiscAgrees) {
  const TKeys Keys = {{"Offset", "+667"}};
  Insert(Environment->Disc.CueFile, Keys, Tracks);
  Serve({Pressing(ExactSums())});
  RipAndVerify();
  for (int Row = 1; Row <= Tracks; ++Row)
    EXPECT_EQ(Verdict(Row), "Not accurately ripped") << Row;
  std::string Text = Log();
  EXPECT_NE(Text.find("Read offset: 0 samples (unknown)\n"), std::string::npos) << Text;
  // A single pass could not be proven at an unknown offset.
  EXPECT_NE(Text.find("Read mode: secure, through paranoia: the drive's read offset is unknown\n"),
            std::string::npos)
      << Text;
  EXPECT_NE(
      Text.find("\nRead offset found by AccurateRip: +667 samples (3 tracks match at it; "
                "this rip used 0)\nIt becomes this drive's offset once another disc agrees\n"),
      std::string::npos)
      << Text;
  EXPECT_EQ(Kept("DetectedOffsets"), "");

  // Another disc of three tracks in the same drive.
  const TTempDir Other;
  const tools::TDiscLayout Second = tools::WriteDiscImage(
      {{false, 500, 0, "pattern 61"}, {false, 470, 0, "pattern 62"}, {false, 480, 0, "pattern 63"}},
      Other.File("second.cue"));
  const disc::TToc SecondToc = TocOf(Second);
  Serve({Pressing(RefereeSums(Second, SecondToc, 0))}, SecondToc);
  Insert(Second.CueFile, Keys, 3);
  RipAndVerify();
  Text = Log();
  EXPECT_NE(Text.find("\nRead offset found by AccurateRip: +667 samples (3 tracks match at it; "
                      "this rip used 0)\nAnother disc agreed: the drive's rips are read at it "
                      "from now on\n"),
            std::string::npos)
      << Text;
  EXPECT_EQ(Kept("DetectedOffsets"), "+667");

  // The first disc again: read at the offset found, every track matches.
  std::filesystem::remove_all(Form1->OutputFolder);
  Insert(Environment->Disc.CueFile, Keys, Tracks);
  Serve({Pressing(ExactSums())});
  RipAndVerify();
  for (int Row = 1; Row <= Tracks; ++Row)
    EXPECT_EQ(Verdict(Row).rfind("Accurately ripped", 0), 0u) << Verdict(Row);
  EXPECT_NE(Log().find("Read offset: 667 samples (detected by AccurateRip)\n"), std::string::npos)
      << Log();
  // The list of drives was asked while the drive had no offset (it knows nothing of it), and
  // not once the drive had one.
  const std::vector<THttpServer::TRequest> Asked = Server.Requests();
  EXPECT_EQ(std::count_if(Asked.begin(), Asked.end(),
                          [](const THttpServer::TRequest& Request) {
                            return Request.Target == "/accuraterip/DriveOffsets.bin";
                          }),
            2);
}

// A drive whose offset is known, and a disc the database knows: each track is read once at full
// speed and checked. A track read wrong without an error (a flaky sector's first reads, a
// scratch) does not match, so it is read again securely: the flaky track is then exact, the
// scratched one has its positions, and both end as the settings' secure-only reading leaves
// them; the log keeps the single pass's CRC as the test of the copy.
TEST_F(VerifyDriveTest, ATrackAccurateRipDoesNotProveIsReadAgainSecurely) {
  const int32_t Flaky = static_cast<int32_t>(Environment->Disc.Starts[1]) + 100;
  const int32_t Scratch = static_cast<int32_t>(Environment->Disc.Starts[2]) + 4;
  TIniFile(Settings()).WriteString("ReadOffsets", "TAVRUNE SIMDRIVE", "+667");
  const TKeys Keys = {{"Offset", "+667"},
                      {"Flaky", std::to_string(Flaky) + "-" + std::to_string(Flaky + 1) + ":1"},
                      {"Scratch", std::to_string(Scratch)}};
  Insert(Environment->Disc.CueFile, Keys, Tracks);
  Serve({Pressing(ExactSums())});
  RipAndVerify();
  struct TBatch {
    std::string Log;
    std::vector<std::vector<uint8_t>> Data;
  };
  const auto Done = [&] {
    TBatch Batch{Log(), {}};
    for (int Row = 1; Row <= Tracks; ++Row)
      Batch.Data.push_back(WavData(TrackFile(Row, ".wav")));
    std::filesystem::remove_all(Form1->OutputFolder);
    return Batch;
  };
  const TBatch Once = Done();
  const std::string Again = "securely, through paranoia, after a single pass AccurateRip did not "
                            "prove";
  const struct {
    const char* Read;
    const char* Verdict;
  } Expected[] = {{"once at full speed", "Accurately ripped (confidence 4 of 4, AccurateRip v1)"},
                  {Again.c_str(), "Accurately ripped (confidence 4 of 4, AccurateRip v1)"},
                  {Again.c_str(), "Not accurately ripped"},
                  {"once at full speed", "Accurately ripped (confidence 4 of 4, AccurateRip v1)"}};
  for (int Row = 1; Row <= Tracks; ++Row) {
    SCOPED_TRACE(Row);
    EXPECT_EQ(TrackLine(Once.Log, Row, "Read:"), std::string("Read: ") + Expected[Row - 1].Read);
    EXPECT_EQ(TrackLine(Once.Log, Row, "AccurateRip:"),
              std::string("AccurateRip: ") + Expected[Row - 1].Verdict);
    const std::string Test = TrackLine(Once.Log, Row, "Test CRC:");
    if (Row == 1 || Row == 4)
      EXPECT_EQ(Test, "");
    else
      EXPECT_EQ(Test.substr(std::min<size_t>(Test.size(), 18)), " (the copy's differs)") << Test;
    // One pass costs the track's sectors and one for the offset; paranoia reads every part at
    // least twice more.
    long long Read = 0, Delivered = 0;
    ASSERT_EQ(std::sscanf(TrackLine(Once.Log, Row, "Sectors read:").c_str(),
                          "Sectors read: %lld for %lld", &Read, &Delivered),
              2);
    const std::vector<uint32_t>& Starts = Environment->Disc.Starts;
    EXPECT_EQ(Delivered, (Row < Tracks ? Starts[size_t(Row)] : Environment->Disc.LeadOut) -
                             Starts[size_t(Row - 1)]);
    if (Row == 1 || Row == 4) {
      EXPECT_LE(Read, Delivered + 1);
    } else {
      EXPECT_GE(Read, 3 * Delivered);
    }
  }
  EXPECT_EQ(Grid().Cells(5, 2), "completed");
  EXPECT_NE(Grid().Cells(5, 3).find("suspicious position"), std::string::npos);

  // The same disc with secure reading forced: the same bytes, and the same positions.
  TIniFile(Settings()).WriteString("CD-ROM", "bSecureOnly", "1");
  RipAndVerify();
  const TBatch Secure = Done();
  EXPECT_NE(Secure.Log.find("Read mode: secure, through paranoia, as the settings ask\n"),
            std::string::npos)
      << Secure.Log;
  const std::string Positions = TrackLine(Once.Log, 3, "Suspicious positions:");
  EXPECT_NE(Positions, "Suspicious positions: none");
  EXPECT_EQ(TrackLine(Secure.Log, 3, "Suspicious positions:"), Positions);
  for (int Row = 1; Row <= Tracks; ++Row) {
    SCOPED_TRACE(Row);
    EXPECT_EQ(TrackLine(Secure.Log, Row, "Read:"), "Read: securely, through paranoia");
    const std::vector<uint8_t>& Ours = Once.Data[size_t(Row - 1)];
    const std::vector<uint8_t>& Theirs = Secure.Data[size_t(Row - 1)];
    ASSERT_EQ(Ours.size(), Theirs.size());
    // A scratch reads differently every time: only the sectors it lies in may differ.
    const int32_t First = static_cast<int32_t>(Environment->Disc.Starts[size_t(Row - 1)]);
    for (size_t At = 0; At < Ours.size(); At += 2352) {
      const int32_t Lsn = First + static_cast<int32_t>(At / 2352);
      if (Lsn < Scratch - 3 || Lsn > Scratch + 1) {
        EXPECT_TRUE(std::equal(Ours.begin() + At, Ours.begin() + At + 2352, Theirs.begin() + At))
            << Lsn;
      }
    }
  }
}

// A disc no database knows, in a drive whose offset is known: each track is read twice at full
// speed, a test and a copy. Where the two agree the track is done; where they differ (a flaky
// sector read wrong once, a scratch) it is read again securely, and the log keeps the test's
// CRC beside the copy's. A sector that reads the same wrong bytes every time passes a test and
// a copy alike, and nothing calls it exact.
TEST_F(VerifyDriveTest, ADiscNoDatabaseKnowsIsReadTwiceAndAgainSecurelyWhereTheReadsDiffer) {
  const std::vector<uint32_t>& Starts = Environment->Disc.Starts;
  const int32_t Flaky = static_cast<int32_t>(Starts[1]) + 100;
  const int32_t Scratch = static_cast<int32_t>(Starts[2]) + 4;
  const int32_t Stable = static_cast<int32_t>(Starts[3]) + 200;
  TIniFile(Settings()).WriteString("ReadOffsets", "TAVRUNE SIMDRIVE", "+667");
  Insert(Environment->Disc.CueFile,
         {{"Offset", "+667"},
          {"Flaky", std::to_string(Flaky) + "-" + std::to_string(Flaky + 1) + ":1"},
          {"Scratch", std::to_string(Scratch)},
          {"Stable", std::to_string(Stable)}},
         Tracks);
  Server.SetAnswer(Target, {404, ""});
  RipAndVerify();
  const std::string Text = Log();
  EXPECT_NE(Text.find("Read mode: each track twice at full speed, a test and a copy, again "
                      "securely where the two differ\n"),
            std::string::npos)
      << Text;
  const std::string Twice = "twice at full speed, a test and a copy";
  const std::string Differed =
      "securely, through paranoia, after a test and a copy at full speed that differed";
  const struct {
    const std::string& Read;
    const char* Test;
  } Expected[] = {{Twice, "the copy's is the same"},
                  {Differed, "the copy's differs"},
                  {Differed, "the copy's differs"},
                  {Twice, "the copy's is the same"}};
  for (int Row = 1; Row <= Tracks; ++Row) {
    SCOPED_TRACE(Row);
    EXPECT_EQ(TrackLine(Text, Row, "Read:"), "Read: " + Expected[Row - 1].Read);
    const std::string Test = TrackLine(Text, Row, "Test CRC:");
    // "Test CRC: 0123ABCD (...)"
    EXPECT_EQ(Test.substr(std::min<size_t>(Test.size(), 18)),
              std::string(" (") + Expected[Row - 1].Test + ")")
        << Test;
    if (Expected[Row - 1].Read == Twice) {
      // The copy's CRC is the test's.
      EXPECT_EQ(Test.substr(10, 8), TrackLine(Text, Row, "Copy CRC:").substr(10, 8));
      long long Read = 0, Delivered = 0;
      ASSERT_EQ(std::sscanf(TrackLine(Text, Row, "Sectors read:").c_str(),
                            "Sectors read: %lld for %lld", &Read, &Delivered),
                2);
      EXPECT_LE(Read, 2 * (Delivered + 1));
    }
  }
  const auto Exact = [&](int Row) {
    return WavData(TrackFile(Row, ".wav")) ==
           TrackBytesAt(Environment->Disc, DiscToc(), size_t(Row - 1), 0);
  };
  EXPECT_TRUE(Exact(1));
  EXPECT_TRUE(Exact(2)) << "the flaky sector read right securely";
  EXPECT_EQ(Grid().Cells(5, 2), "completed");
  EXPECT_NE(Grid().Cells(5, 3).find("suspicious position"), std::string::npos);
  // The stable sector's wrong bytes, read alike twice.
  EXPECT_FALSE(Exact(4));
  EXPECT_EQ(Grid().Cells(5, 4), "completed");
  EXPECT_EQ(Grid().CellHint(5, 4).find("exact"), std::string::npos) << Grid().CellHint(5, 4);
  EXPECT_EQ(Text.find("exact"), std::string::npos) << Text;
}

// An Enhanced CD, its data in a session of its own: the last audio track ends with its session,
// and its checksums match what the database holds of it.
TEST_F(VerifyDriveTest, AnEnhancedCdsLastAudioTrackIsAccuratelyRipped) {
  const TTempDir Images;
  const tools::TDiscLayout Enhanced =
      tools::WriteDiscImage({{false, 470, 0, "pattern 71"},
                             {false, 520, 0, "pattern 72"},
                             {true, 300, platform::SessionGapSectors, ""}},
                            Images.File("enhanced.cue"));
  const disc::TToc Toc = TocOf(Enhanced, true);
  ASSERT_EQ(disc::TrackEnd(Toc, 1), 990);
  Serve({Pressing(RefereeSums(Enhanced, Toc, 0))}, Toc);
  Insert(Enhanced.CueFile, {{"Sessions", "2"}}, 3);
  TickOnly({1, 2});
  RipAndVerify();
  for (const int Row : {1, 2}) {
    EXPECT_EQ(Grid().Cells(5, Row), "completed") << Row;
    EXPECT_EQ(Verdict(Row), "Accurately ripped (confidence 4 of 4, AccurateRip v1)") << Row;
  }
  EXPECT_EQ(WavData(TrackFile(2, ".wav")).size(), 520 * 2352u);
  EXPECT_NE(Log().find("AccurateRip: 2 of 2 tracks verified"), std::string::npos) << Log();
}
