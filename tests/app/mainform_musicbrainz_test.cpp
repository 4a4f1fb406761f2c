// The window and MusicBrainz: an HTTP server of the test's own on 127.0.0.1 answers as the
// web service does. Titles, artist and album reach the grid and the tags; the user chooses
// among releases; an unknown disc ID is found by its TOC; what is not an answer changes nothing
// but a tooltip, and the window answers clicks meanwhile; titles from outside cannot name a
// file outside the batch folder; a disc seen before needs no request; the demo disc is never
// looked up, at MusicBrainz or AccurateRip. The chosen release's front cover, from a stand-in of
// the Cover Art Archive on the same server, shows beside the album without moving anything and
// goes into the files; an archive that never answers holds nothing up.
#include "tests/app/RipWindow.h"

#include "app/DiscLookup.h"
#include "disc/Cache.h"
#include "disc/DiscId.h"
#include "tests/support/Command.h"
#include "tests/support/CoverArchive.h"
#include "tests/support/CoverImages.h"
#include "tests/support/HttpServer.h"
#include "tests/support/MusicBrainzAnswer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/ui/RecordedErrors.h"

#include <QMenu>
#include <QTest>

#include <QLabel>
#include <QLineEdit>

#include <gmock/gmock.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr int Tracks = 7;

[[maybe_unused]] const TRipEnvironment* const Registered =
    AddRipEnvironment(std::vector<tools::TTrackSpec>(Tracks, {false, 12, 0, "sine 440"}));

disc::TToc DiscToc() {
  disc::TToc Toc;
  for (size_t I = 0; I < Environment->Disc.Starts.size(); ++I)
    Toc.Tracks.push_back(
        {static_cast<uint8_t>(I + 1), static_cast<int32_t>(Environment->Disc.Starts[I]), true});
  Toc.LeadOut = static_cast<int32_t>(Environment->Disc.LeadOut);
  return Toc;
}

// The disc's tracks, titled, each as long as the disc's (12 sectors: 160 ms).
std::vector<TAnswerTrack> Titled(const std::vector<std::string>& Titles) {
  std::vector<TAnswerTrack> Result;
  for (size_t I = 0; I < Titles.size(); ++I)
    Result.push_back({Titles[I],
                      I == 1 ? "Guest" : "Ann",
                      "a1b2c3d4-0000-4000-8000-00000000000" + std::to_string(I),
                      {},
                      160});
  return Result;
}

const std::vector<std::string> AlbumTitles = {
    "Caf\xC3\xA9 \xE2\x98\x83", "Two", "Three", "Four", "Five", "Six", "Seven"};

TAnswerRelease AlbumRelease() {
  return {"f4a1b2c3-0000-4000-8000-00000000000a",
          "Alb\xC3\xBCm",
          "Ann",
          "2001-05-14",
          "GB",
          "0724384260729",
          {Titled(AlbumTitles)},
          0};
}

TAnswerRelease SetRelease() {
  std::vector<std::string> Titles = AlbumTitles;
  Titles[0] = "Opening (remaster)";
  return {"f4a1b2c3-0000-4000-8000-00000000000b", "The Set", "Various Artists", "2010", "US", "",
          {Titled({"Bonus"}), Titled(Titles)},    1};
}

class MusicBrainzWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    Environment->Desktop.Clear();
    std::error_code Ignored;
    std::filesystem::remove_all(disc::CacheFolder(), Ignored);
  }
  void TearDown() override { CloseWindow(); }

  std::string DiscIdTarget() const {
    return "/ws/2/discid/" + disc::MusicBrainzId(DiscToc()) + "?" + MusicBrainzIncludes;
  }
  void Answer(const std::vector<TAnswerRelease>& Releases) {
    Server.SetAnswer(DiscIdTarget(),
                     {200, DiscLookupAnswer(disc::MusicBrainzId(DiscToc()), Releases)});
  }

  // A window on the disc, looked up as it opens.
  void OpenWindow() {
    Form1 = std::make_unique<TForm1>();
    Form3 = std::make_unique<TForm3>(Form1.get());
    Form1->SetRenameDialog(Form3.get());
    Form1->show();
    Form1->ComboBox1->setCurrentText("flac");
  }
  void CloseWindow() {
    if (!Form1)
      return;
    Form1->close();
    if (!Form1->OutputFolder.empty())
      std::filesystem::remove_all(Form1->OutputFolder);
    Form3.reset();
    Form1.reset();
  }
  bool WaitForTheLookup() {
    return PumpUntil([&] { return !Form1->DiscLookup().Busy(); });
  }

  ui::TStringGrid& Grid() { return *Form1->sgCDSrc; }
  std::vector<std::string> Titles() {
    std::vector<std::string> Result;
    for (int Row = 1; Row < Grid().RowCount(); ++Row)
      Result.push_back(Grid().Cells(2, Row));
    return Result;
  }
  static std::vector<std::string> ListTitles() {
    std::vector<std::string> Result;
    for (int Track = 1; Track <= Tracks; ++Track)
      Result.push_back("Track0" + std::to_string(Track));
    return Result;
  }
  std::string Tooltip() { return Form1->ComboBox2->toolTip().toStdString(); }

  void RipOnly(std::initializer_list<int> Rows) {
    for (int Row = 1; Row < Grid().RowCount(); ++Row)
      Grid().AddCheckBox(0, Row, std::find(Rows.begin(), Rows.end(), Row) != Rows.end());
    Form1->AdvGlowButton2Click();
    ASSERT_TRUE(PumpUntil([&] { return !Form1->Ripping; }, 120000));
  }
  // The FLAC file's comments, "name=value" a line.
  std::string Comments(int Row) {
    return CheckedOutput("metaflac --export-tags-to=- " +
                         ShellQuoted(Form1->OutputFolder + Grid().Cells(2, Row) + ".flac"));
  }

  THttpServer Server;
  const std::string Base = Server.BaseUrl() + "/ws/2";
  const TScopedEnv Url{"TAVRUNE_MUSICBRAINZ_URL", Base.c_str()};
  std::unique_ptr<TForm1> Form1;
  std::unique_ptr<TForm3> Form3;
};

TEST_F(MusicBrainzWindowTest, TitlesArtistAndAlbumReachTheGridAndTheTags) {
  Answer({AlbumRelease()});
  OpenWindow();
  ASSERT_TRUE(WaitForTheLookup());
  EXPECT_EQ(Titles(), AlbumTitles);
  EXPECT_EQ(Form1->DiscLabel->text().toStdString(), "Alb\xC3\xBCm\nAnn");
  EXPECT_EQ(Tooltip(), "From MusicBrainz.");
  EXPECT_EQ(Form1->DiscLabel->toolTip().toStdString(), "From MusicBrainz.");
  const auto Requests = Server.Requests();
  ASSERT_EQ(Requests.size(), 1u);
  EXPECT_EQ(Requests[0].Target, DiscIdTarget());
  EXPECT_THAT(Requests[0].UserAgent, ::testing::MatchesRegex(R"(Tavrune/2\.1 \( .+ \))"));

  RipOnly({1, 2});
  EXPECT_EQ(Grid().Cells(5, 1), "completed");
  EXPECT_TRUE(std::filesystem::exists(Form1->OutputFolder + "Caf\xC3\xA9 \xE2\x98\x83.flac"));
  const std::string First = Comments(1);
  for (const std::string Line :
       {"title=Caf\xC3\xA9 \xE2\x98\x83", "tracknumber=1", "tracktotal=7", "artist=Ann",
        "album=Alb\xC3\xBCm", "albumartist=Ann", "date=2001-05-14", "barcode=0724384260729",
        "discnumber=1", "disctotal=1", "musicbrainz_albumid=f4a1b2c3-0000-4000-8000-00000000000a",
        "musicbrainz_trackid=a1b2c3d4-0000-4000-8000-000000000000"})
    EXPECT_THAT(First, HasSubstr(Line + "\n"));
  EXPECT_THAT(First, HasSubstr("musicbrainz_discid=" + disc::MusicBrainzId(DiscToc()) + "\n"));
  EXPECT_THAT(Comments(2), HasSubstr("artist=Guest\n"));
  // The batch's cue sheet, read back by cuetools, says the same.
  EXPECT_EQ(CheckedOutput("cueprint -d '%N|%T|%P\\n' -t '%n|%t|%p\\n' " +
                          ShellQuoted(Form1->OutputFolder + "rip.cue")),
            "2|Alb\xC3\xBCm|Ann\n1|Caf\xC3\xA9 \xE2\x98\x83|Ann\n2|Two|Guest\n");
}

TEST_F(MusicBrainzWindowTest, TheChoiceAmongReleasesChangesTitlesAndTags) {
  Answer({AlbumRelease(), SetRelease()});
  OpenWindow();
  ASSERT_TRUE(WaitForTheLookup());
  EXPECT_EQ(Titles(), AlbumTitles);
  EXPECT_THAT(Tooltip(), HasSubstr("2 releases have this disc: right-click the list"));

  std::unique_ptr<QMenu> Menu(Form1->DiscLookup().ContextMenu(nullptr));
  const QList<QAction*> Actions = Menu->actions();
  ASSERT_EQ(Actions.size(), 4);
  EXPECT_EQ(Actions[0]->text().toStdString(), "Alb\xC3\xBCm \xE2\x80\x93 Ann (2001, GB)");
  EXPECT_TRUE(Actions[0]->isChecked());
  EXPECT_EQ(Actions[1]->text().toStdString(),
            "The Set \xE2\x80\x93 Various Artists (2010, US, disc 2 of 2)");
  EXPECT_TRUE(Actions[2]->isSeparator());
  EXPECT_EQ(Actions[3]->text().toStdString(), "Look up again");
  // Pictures of the window and its menu, when they are asked for.
  if (const char* Shot = getenv("TAVRUNE_SCREENSHOT")) {
    Form1->grab().save(Shot);
    Menu->popup(Grid().mapToGlobal(QPoint(60, 60)));
    PumpFor(200);
    Menu->grab().save(QString(Shot).replace(".png", "-menu.png"));
    Menu->hide();
  }
  Actions[1]->trigger();
  EXPECT_EQ(Grid().Cells(2, 1), "Opening (remaster)");
  EXPECT_EQ(Form1->DiscLabel->text().toStdString(), "The Set\nVarious Artists");

  RipOnly({1});
  const std::string Tags = Comments(1);
  EXPECT_THAT(Tags, HasSubstr("title=Opening (remaster)\n"));
  EXPECT_THAT(Tags, HasSubstr("musicbrainz_albumid=f4a1b2c3-0000-4000-8000-00000000000b\n"));
  EXPECT_THAT(Tags, HasSubstr("discnumber=2\n"));
  EXPECT_THAT(Tags, HasSubstr("disctotal=2\n"));
}

TEST_F(MusicBrainzWindowTest, AnUnknownDiscIdIsFoundByItsToc) {
  std::string Toc = disc::MusicBrainzToc(DiscToc());
  std::replace(Toc.begin(), Toc.end(), ' ', '+');
  Server.SetAnswer("/ws/2/discid/-?toc=" + Toc + "&" + MusicBrainzIncludes,
                   {200, DiscLookupAnswer("", {AlbumRelease()})});
  OpenWindow();
  ASSERT_TRUE(WaitForTheLookup());
  EXPECT_EQ(Titles(), AlbumTitles);
  EXPECT_EQ(Server.Requests().size(), 2u);
}

// The window keeps answering while a lookup waits: every click's handling, and what the event
// loop has to do meanwhile, within 250 ms (a blocked loop would take the whole wait).
std::chrono::steady_clock::duration SlowestClick(ui::TStringGrid& Grid,
                                                 std::chrono::milliseconds During) {
  std::chrono::steady_clock::duration Slowest{};
  const QPoint TickBox = Grid.visualRect(Grid.model()->index(1, 0)).center();
  for (const auto End = std::chrono::steady_clock::now() + During;
       std::chrono::steady_clock::now() < End;) {
    bool Before = false, After = false;
    Grid.GetCheckBoxState(0, 1, Before);
    const auto Start = std::chrono::steady_clock::now();
    QTest::mouseClick(Grid.viewport(), Qt::LeftButton, {}, TickBox);
    QCoreApplication::processEvents();
    Slowest = std::max(Slowest, std::chrono::steady_clock::now() - Start);
    Grid.GetCheckBoxState(0, 1, After);
    EXPECT_NE(Before, After);
    PumpFor(20);
  }
  return Slowest;
}

TEST_F(MusicBrainzWindowTest, WhatIsNoAnswerChangesNothingButTheTooltip) {
  THttpServer::TAnswer Hanging;
  Hanging.Hang = true;
  const struct {
    const char* Case;
    THttpServer::TAnswer Answer;
    const char* Reason;
  } Cases[] = {
      {"404", {404, "{\"error\": \"Not found\"}"}, "MusicBrainz does not know this disc."},
      {"503", {503, "busy"}, "MusicBrainz answered with status 503."},
      {"garbage", {200, "\x01\xFF<html>garbage"}, "MusicBrainz's answer could not be read"},
      {"20 MB", {200, std::string(20 << 20, '[')}, "the answer is longer than 4194304 bytes."},
      {"a server that never answers", Hanging, "Looking the disc up at MusicBrainz"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    Server.SetAnswer(DiscIdTarget(), C.Answer);
    TRecordedErrors Errors;
    OpenWindow();
    EXPECT_LT(SlowestClick(Grid(), 1500ms), 250ms);
    if (!C.Answer.Hang) {
      ASSERT_TRUE(WaitForTheLookup());
    }
    EXPECT_EQ(Titles(), ListTitles());
    EXPECT_EQ(Form1->DiscLabel->text().toStdString(), "");
    EXPECT_THAT(Tooltip(), HasSubstr("Nothing is known of this disc."));
    EXPECT_THAT(Tooltip(), HasSubstr(C.Reason));
    EXPECT_TRUE(Errors.Texts().empty());
    const auto Closing = std::chrono::steady_clock::now();
    CloseWindow();
    EXPECT_LT(std::chrono::steady_clock::now() - Closing, 2s);
  }
}

// Titles from outside are hostile input: whatever they hold, every file lands inside the batch
// folder under a name that a file manager shows as it is.
TEST_F(MusicBrainzWindowTest, HostileTitlesNameFilesInsideTheBatchFolder) {
  std::string Thousand;
  for (int I = 0; I < 500; ++I)
    Thousand += "\xC3\xA9";
  const std::vector<std::string> Hostile = {
      "../../escaped",        "..", std::string("a\0b", 3), "\x01\x1B[31mred\x7F", Thousand,
      "\xE2\x80\xAEgnp.flac", "/"};
  TAnswerRelease Release = AlbumRelease();
  Release.Media = {Titled(Hostile)};
  Answer({Release});
  OpenWindow();
  ASSERT_TRUE(WaitForTheLookup());
  ASSERT_EQ(Titles().size(), 7u);
  EXPECT_EQ(Grid().Cells(2, 3), "a b");
  RipOnly({1, 2, 3, 4, 5, 6, 7});
  std::vector<std::string> Names;
  for (const auto& Entry : std::filesystem::recursive_directory_iterator(Form1->OutputFolder)) {
    EXPECT_TRUE(Entry.is_regular_file()) << Entry.path();
    Names.push_back(Entry.path().filename().string());
  }
  std::sort(Names.begin(), Names.end());
  // Beside the tracks, the batch's log and cue sheet.
  // A leading dot, which would hide a file, is replaced.
  EXPECT_EQ(Names, (std::vector<std::string>{"-.flac", "[31mred.flac", "_.-..-escaped.flac",
                                             "_..flac", "a b.flac", "gnp.flac.flac", "rip.cue",
                                             "rip.log", Thousand.substr(0, 250) + ".flac"}));
  for (int Row = 1; Row <= Tracks; ++Row)
    EXPECT_EQ(Grid().Cells(5, Row), "completed") << Row;
  // The titles cannot break the cue sheet: cuetools reads every track of it.
  EXPECT_EQ(CheckedOutput("cueprint -d '%N' " + ShellQuoted(Form1->OutputFolder + "rip.cue")), "7");
  // Nothing was written beside the batch folder.
  const std::filesystem::path Batch = std::filesystem::path(Form1->OutputFolder).parent_path();
  for (const auto& Entry : std::filesystem::directory_iterator(Batch.parent_path()))
    EXPECT_TRUE(Entry.is_directory()) << Entry.path();
}

TEST_F(MusicBrainzWindowTest, ADiscSeenBeforeNeedsNoRequestUntilLookedUpAgain) {
  Answer({AlbumRelease()});
  OpenWindow();
  ASSERT_TRUE(WaitForTheLookup());
  CloseWindow();
  Server.SetAnswer(DiscIdTarget(), {503, "busy"});
  OpenWindow();
  ASSERT_TRUE(WaitForTheLookup());
  EXPECT_EQ(Titles(), AlbumTitles);
  EXPECT_EQ(Server.Requests().size(), 1u);
  // Asked again, the service fails: what was known stays, and the tooltip says why.
  std::unique_ptr<QMenu> Menu(Form1->DiscLookup().ContextMenu(nullptr));
  Menu->actions().back()->trigger();
  EXPECT_TRUE(Form1->DiscLookup().Busy());
  ASSERT_TRUE(WaitForTheLookup());
  EXPECT_EQ(Server.Requests().size(), 2u);
  EXPECT_EQ(Titles(), AlbumTitles);
  EXPECT_EQ(Tooltip(), "From MusicBrainz. MusicBrainz answered with status 503.");
}

TEST_F(MusicBrainzWindowTest, TheDemoDiscIsNeverLookedUp) {
  if (!std::ranges::all_of(platform::CDDrives(), &platform::TDriveInfo::Virtual))
    GTEST_SKIP() << "this machine has CD drives";
  Answer({AlbumRelease()});
  WriteDrivesIni(Environment->Folder.Path(), {});
  const TScopedEnv Demo{"TAVRUNE_DEMO_DISC", Environment->Disc.CueFile.c_str()};
  OpenWindow();
  ASSERT_TRUE(WaitForTheLookup());
  EXPECT_EQ(Titles(), ListTitles());
  EXPECT_EQ(Tooltip(), "Nothing is known of this disc. The demo disc is not looked up.");
  std::unique_ptr<QMenu> Menu(Form1->DiscLookup().ContextMenu(nullptr));
  EXPECT_FALSE(Menu->actions().back()->isEnabled());
  // Nor does a rip of it ask AccurateRip: its log and its row say why there is no check.
  const std::string ArBase = Server.BaseUrl() + "/accuraterip";
  const TScopedEnv ArUrl{"TAVRUNE_ACCURATERIP_URL", ArBase.c_str()};
  RipOnly({1});
  EXPECT_EQ(Grid().Cells(5, 1), "completed");
  EXPECT_THAT(Grid().CellHint(5, 1),
              ::testing::StartsWith(
                  "The AccurateRip check could not be made: the demo disc is not looked up\n"));
  EXPECT_THAT(FileText(Form1->OutputFolder + "rip.log"),
              HasSubstr("AccurateRip database: not asked: the demo disc is not looked up\n"));
  PumpFor(300);
  EXPECT_TRUE(Server.Requests().empty());
  CloseWindow();
  WriteDrivesIni(Environment->Folder.Path(), {Environment->Disc.CueFile});
}

// The cover stands at the end of the disc label's room, which the album's text leaves free: the
// label keeps its place and its text, and the play labels theirs. The files carry it, and the
// batch folder holds it, by the time the batch has ended.
TEST_F(MusicBrainzWindowTest, TheChosenReleasesCoverShowsBesideTheAlbumAndGoesIntoTheFiles) {
  const TScopedEnv CoverUrl{"TAVRUNE_COVERART_URL", Server.BaseUrl().c_str()};
  const std::string Image = MadeImage("jpg", 500, 500);
  ServeFront(Server, "release", AlbumRelease().Id, {200, Image, "image/jpeg"});
  Answer({AlbumRelease()});
  OpenWindow();
  const QList<QLabel*> Others = {Form1->DiscLabel, Form1->Label1, Form1->Label2, Form1->Label5};
  std::vector<QRect> Before;
  for (const QLabel* Label : Others)
    Before.push_back(Label->geometry());
  ASSERT_TRUE(WaitForTheLookup());
  EXPECT_EQ(Form1->DiscLabel->text().toStdString(), "Alb\xC3\xBCm\nAnn");
  EXPECT_EQ(Tooltip(), "From MusicBrainz.");
  const QLabel& Cover = *Form1->CoverLabel;
  ASSERT_TRUE(Cover.isVisible());
  ASSERT_FALSE(Cover.pixmap().isNull());
  EXPECT_EQ(Cover.pixmap().size(), Cover.size());
  EXPECT_THAT(Cover.toolTip().toStdString(), HasSubstr("500 x 500"));
  EXPECT_TRUE(Form1->DiscLabel->geometry().contains(Cover.geometry()));
  for (size_t I = 0; I < Before.size(); ++I) {
    const QRect Now = Others[static_cast<qsizetype>(I)]->geometry();
    EXPECT_EQ(Now, Before[I]) << I;
    if (I > 0) {
      EXPECT_FALSE(Now.intersects(Cover.geometry())) << I;
    }
  }
  // The album's text ends before the cover.
  const QFontMetrics Metrics(Form1->DiscLabel->font());
  EXPECT_LE(Form1->DiscLabel->x() + Metrics.horizontalAdvance("Alb\xC3\xBCm"), Cover.x());
  if (const char* Shot = getenv("TAVRUNE_SCREENSHOT"))
    Form1->grab().save(Shot);

  RipOnly({1, 2});
  EXPECT_EQ(FileText(Form1->OutputFolder + "cover.jpg"), Image);
  for (int Row = 1; Row <= 2; ++Row) {
    const std::string File = Form1->OutputFolder + Grid().Cells(2, Row) + ".flac";
    EXPECT_THAT(CheckedOutput("metaflac --list --block-type=PICTURE " + ShellQuoted(File)),
                HasSubstr("MIME type: image/jpeg"));
    // Two tracks of seven are no album.
    EXPECT_THAT(Comments(Row), ::testing::Not(HasSubstr("replaygain_album_gain")));
  }
}

// An archive that never answers: the titles come, clicks are handled at once, the batch rips
// and ends without a cover, and the window closes at once.
TEST_F(MusicBrainzWindowTest, AnArchiveThatNeverAnswersHoldsUpNothing) {
  const TScopedEnv CoverUrl{"TAVRUNE_COVERART_URL", Server.BaseUrl().c_str()};
  THttpServer::TAnswer Hanging;
  Hanging.Hang = true;
  Server.SetAnswer(FrontTarget("release", AlbumRelease().Id), Hanging);
  Answer({AlbumRelease()});
  OpenWindow();
  ASSERT_TRUE(PumpUntil([&] { return Titles() == AlbumTitles; }));
  EXPECT_TRUE(Form1->DiscLookup().Busy());
  EXPECT_LT(SlowestClick(Grid(), 500ms), 100ms);
  RipOnly({1});
  EXPECT_EQ(Grid().Cells(5, 1), "completed");
  EXPECT_TRUE(Form1->CoverLabel->isHidden());
  EXPECT_FALSE(std::filesystem::exists(Form1->OutputFolder + "cover.jpg"));
  EXPECT_THAT(CheckedOutput("metaflac --list " +
                            ShellQuoted(Form1->OutputFolder + Grid().Cells(2, 1) + ".flac")),
              ::testing::Not(HasSubstr("PICTURE")));
  EXPECT_TRUE(Form1->DiscLookup().Busy());
  const auto Closing = std::chrono::steady_clock::now();
  CloseWindow();
  EXPECT_LT(std::chrono::steady_clock::now() - Closing, 2s);
}

} // namespace
