// A disc that says what it is (CD-Text with titles beyond ASCII, a catalogue number, ISRCs),
// ripped through the window in every format: the grid's titles and the file names follow the
// disc unless the user renamed a row, and every file's tags, read back with the tools others
// wrote, hold the title, the track's number and count, and what the disc said; so do the
// batch's cue sheet and log.
#include "tests/app/TrackChecks.h"

#include "app/DiscLookup.h"

#include <QLabel>
#include <QLineEdit>

#include <gmock/gmock.h>

#include <set>

namespace {

using ::testing::HasSubstr;

const std::string Cafe = "Caf\xC3\xA9 \xE2\x98\x83";
const std::string Nihongo = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";
const std::string Album = "Alb\xC3\xBCm";
const std::string Artist = "\xC3\x84rtist";

// Three short tracks; the first two have titles of their own, the third has none.
tools::TCueText DiscText() {
  tools::TCueText Text;
  Text.Catalog = "0724384260729";
  Text.Album = {Album, Artist, "", ""};
  Text.Tracks = {{Cafe, "", "", "USRC17607839"}, {Nihongo, "", "Writer", ""}};
  return Text;
}
[[maybe_unused]] const TRipEnvironment* const Registered = AddRipEnvironment(
    {{false, 75, 0, "chord 1"}, {false, 40, 0, "sine 440"}, {false, 30, 0, "chord 3"}}, DiscText());

class DiscTextTest : public TRipWindowTest, public ::testing::WithParamInterface<TFormatCase> {
protected:
  DiscTextTest() : TRipWindowTest(GetParam().Format) {}

  // The disc's text is read, and MusicBrainz (here nowhere) has answered.
  void WaitForTheDisc() {
    ASSERT_TRUE(PumpUntil([&] { return !Form1->DiscLookup().Busy(); }));
  }
};

// What a tool prints of a file, a line each; Lines must all be among them.
void ExpectLines(const std::string& Command, const std::set<std::string>& Lines) {
  const TCommandResult Result = RunCommand(Command + " 2>&1");
  EXPECT_EQ(Result.Status, 0) << Command << "\n" << Result.Output;
  std::set<std::string> Printed;
  std::istringstream Stream(Result.Output);
  for (std::string Line; std::getline(Stream, Line);)
    Printed.insert(Line);
  for (const std::string& Line : Lines)
    EXPECT_TRUE(Printed.count(Line)) << Command << " lacks \"" << Line << "\":\n" << Result.Output;
}

// The tags each format's readers see, for track 1 of 3.
std::vector<std::pair<std::string, std::set<std::string>>> ToolChecks(const std::string& Format,
                                                                      const std::string& File) {
  const std::string Quoted = ShellQuoted(File);
  // An Ogg file's comments belong to its stream.
  const std::string Probe = "ffprobe -v error -show_entries format_tags:stream_tags -of "
                            "default=noprint_wrappers=1 " +
                            Quoted;
  const std::string Mutagen = "mutagen-inspect " + Quoted;
  const std::set<std::string> Id3 = {"TIT2=" + Cafe,
                                     "TRCK=1/3",
                                     "TPE1=" + Artist,
                                     "TALB=" + Album,
                                     "TPE2=" + Artist,
                                     "TSRC=USRC17607839",
                                     "TXXX=BARCODE=0724384260729"};
  const std::set<std::string> Vorbis = {
      "title=" + Cafe,  "tracknumber=1",         "tracktotal=3",      "artist=" + Artist,
      "album=" + Album, "albumartist=" + Artist, "isrc=USRC17607839", "barcode=0724384260729"};
  if (Format == "mp3")
    return {{Mutagen, Id3},
            {"eyeD3 --no-config " + Quoted, {"title: " + Cafe}},
            // The record at the end holds ISO-8859-1, the snowman as '?'.
            {"eyeD3 --no-config -1 " + Quoted, {"title: Caf\xC3\xA9 ?"}},
            {Probe, {"TAG:title=" + Cafe, "TAG:track=1/3", "TAG:album_artist=" + Artist}}};
  if (Format == "wav")
    return {{Mutagen, Id3}, {Probe, {"TAG:title=" + Cafe, "TAG:track=1/3", "TAG:album=" + Album}}};
  if (Format == "flac")
    return {{"metaflac --export-tags-to=- " + Quoted, Vorbis},
            {Mutagen, Vorbis},
            {Probe, {"TAG:title=" + Cafe, "TAG:track=1"}}};
  if (Format == "ogg")
    return {{Mutagen, Vorbis}, {Probe, {"TAG:title=" + Cafe, "TAG:track=1"}}};
  if (Format == "ape")
    return {{Mutagen,
             {"Title=" + Cafe, "Track=1/3", "Artist=" + Artist, "Album=" + Album,
              "Album Artist=" + Artist, "ISRC=USRC17607839", "EAN/UPC=0724384260729"}},
            {Probe, {"TAG:Title=" + Cafe, "TAG:Track=1/3"}}};
  return {{Mutagen,
           {"Title=" + Cafe, "WM/TrackNumber=1", "Author=" + Artist, "WM/AlbumTitle=" + Album,
            "WM/AlbumArtist=" + Artist, "WM/ISRC=USRC17607839", "WM/Barcode=0724384260729"}},
          {Probe, {"TAG:title=" + Cafe, "TAG:track=1"}}};
}

TEST_P(DiscTextTest, TitlesFileNamesAndTagsComeFromTheDisc) {
  const TFormatCase& Case = GetParam();
  // A row renamed before the disc's text has come keeps the user's title.
  Grid().SetRow(2);
  Form3->Edit1->setText("Intro");
  Form3->AdvGlowButton1Click();
  WaitForTheDisc();
  EXPECT_EQ(Grid().Cells(2, 1), Cafe);
  EXPECT_EQ(Grid().Cells(2, 2), "Intro");
  EXPECT_EQ(Grid().Cells(2, 3), "Track03");
  EXPECT_EQ(Form1->DiscLabel->text().toStdString(), Album + "\n" + Artist);
  EXPECT_THAT(Form1->DiscLabel->toolTip().toStdString(), HasSubstr("From the disc's CD-Text."));

  RipAndWait();
  const std::string Extension = Case.Extension;
  EXPECT_EQ(BatchFiles(), (std::vector<std::string>{Cafe + Extension, "Intro" + Extension,
                                                    "Track03" + Extension}));
  for (int Row = 1; Row <= 3; ++Row) {
    SCOPED_TRACE(Row);
    EXPECT_EQ(Grid().Cells(5, Row), "completed");
    Case.Check(TrackFile(Row, Case.Extension), Row);
  }
  for (const auto& [Command, Lines] : ToolChecks(Case.Format, TrackFile(1, Case.Extension)))
    ExpectLines(Command, Lines);
  // The renamed row is tagged with its title, the untitled one with the list's.
  for (const auto& [Row, Title] : {std::pair{2, "Intro"}, std::pair{3, "Track03"}})
    ExpectLines("ffprobe -v error -show_entries format_tags=title:stream_tags=title -of "
                "default=nw=1:nk=1 " +
                    ShellQuoted(TrackFile(Row, Case.Extension)),
                {Title});

  // The cue sheet, read back by cuetools, and the log name what the files are tagged with; the
  // list's own Track03 is no title.
  const std::string Cue = ShellQuoted(Form1->OutputFolder + CueSheetName);
  EXPECT_EQ(CheckedOutput("cueprint -d '%N|%T|%P\\n' -t '%n|%t|%p|%i\\n' " + Cue),
            "3|" + Album + "|" + Artist + "\n1|" + Cafe + "|" + Artist + "|USRC17607839\n2|Intro|" +
                Artist + "|\n3||" + Artist + "|\n");
  EXPECT_THAT(CheckedOutput("cueconvert -o toc " + Cue + " 2>/dev/null"),
              HasSubstr("CATALOG \"0724384260729\"\n"));
  const std::string LogText = FileText(Form1->OutputFolder + RipLogName);
  for (const std::string& Line : std::initializer_list<std::string>{
           "Album: " + Album + "\n", "Artist: " + Artist + "\n",
           "Catalogue number: 0724384260729\n", "  Title: " + Cafe + "\n", "  ISRC: USRC17607839\n",
           "  Title: Intro\n"})
    EXPECT_THAT(LogText, HasSubstr(Line));
}

INSTANTIATE_TEST_SUITE_P(Formats, DiscTextTest, ::testing::ValuesIn(FormatCases),
                         [](const auto& Info) { return std::string(Info.param.Format); });

} // namespace
