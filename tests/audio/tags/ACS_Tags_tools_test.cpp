// Tags that eyeD3, id3v2 and ffmpeg write are read right, and tags we write read right in
// eyeD3 and ffprobe.
#include "audio/tags/ACS_Tags.h"

#include "runtime/Text.h"
#include "tests/support/Command.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace platform;

namespace {

// Splits at each newline with getline, so an empty line in the middle stays as an empty string
// while a final newline adds none. EyeD3Read needs this, because an absent frame or field is
// printed as an empty line and must keep its place.
std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> Result;
  std::istringstream Stream(Text);
  for (std::string Line; std::getline(Stream, Line);)
    Result.push_back(Line);
  return Result;
}

// What eyeD3 makes of a file's tag, by its own parser: the version, then the text of each
// frame asked for (ID3v2), or the ID3v1 fields title, artist, album, year, comment, track,
// genre. An absent frame or field is an empty line.
std::vector<std::string> EyeD3Read(const std::string& File, const std::vector<std::string>& Ids) {
  // The script takes the file as argv[1], "1" or "2" as argv[2] to choose ID3v1 or ID3v2, and
  // frame ids after that. In ID3v1 mode the genre prints as its number, so the saved genre "jazz"
  // comes back as "8".
  static const char* Script = R"(
import sys, eyed3, eyed3.id3
eyed3.log.setLevel("ERROR")
v1 = sys.argv[2] == "1"
tag = eyed3.load(sys.argv[1], tag_version=eyed3.id3.ID3_V1 if v1 else eyed3.id3.ID3_V2).tag
print(".".join(map(str, tag.version)))
if v1:
    date = tag.getBestDate()
    comments = [c.text for c in tag.comments]
    for value in (tag.title, tag.artist, tag.album, date.year if date else "",
                  comments[0] if comments else "", tag.track_num[0], tag.genre.id if tag.genre else ""):
        print(value if value is not None else "")
else:
    for fid in sys.argv[3:]:
        frames = tag.frame_set.get(fid.encode())
        print(frames[0].text if frames else "")
)";
  // PYTHONIOENCODING=utf-8 makes print emit UTF-8 whatever the locale, so non-ASCII text compares
  // byte for byte with Utf16ToUtf8 results. An empty Ids list selects ID3v1 mode.
  std::string Command = "PYTHONIOENCODING=utf-8 /usr/bin/python3 -c " + ShellQuoted(Script) + " " +
                        ShellQuoted(File) + (Ids.empty() ? " 1" : " 2");
  for (const std::string& Id : Ids)
    Command += " " + Id;
  return Lines(CheckedOutput(Command));
}

// The format tags ffprobe finds in a file, by their ffmpeg names.
std::map<std::string, std::string> FfprobeTags(const std::string& File) {
  std::map<std::string, std::string> Tags;
  for (const std::string& Line :
       Lines(CheckedOutput("ffprobe -v error -show_entries format_tags -of "
                           "default=noprint_wrappers=1 " +
                           ShellQuoted(File)))) {
    // Only lines with a "TAG:" prefix count. The key runs from after the prefix to the first '=',
    // so "TAG:title=a=b" gives key "title" and value "a=b".
    const size_t Equals = Line.find('=');
    if (Line.rfind("TAG:", 0) == 0 && Equals != std::string::npos)
      Tags[Line.substr(4, Equals - 4)] = Line.substr(Equals + 1);
  }
  return Tags;
}

class ToolsTest : public ::testing::Test {
protected:
  // A short MP3 without any tag, made by ffmpeg.
  std::string MakeMp3(const std::string& Name) {
    const std::string File = FDir.File(Name);
    // -id3v2_version 0 and -write_id3v1 0 leave out both tags, and -write_xing 0 leaves out the
    // Xing header, so the tag code starts from bare MPEG frames. -y lets a loop reuse one file
    // name, each pass starting untagged.
    CheckedOutput("ffmpeg -v error -f lavfi -i sine=duration=0.2 -c:a libmp3lame -id3v2_version 0 "
                  "-write_id3v1 0 -write_xing 0 -y " +
                  ShellQuoted(File));
    return File;
  }

  // EXPECT_TRUE records a failed open with the file name but still returns the handle, so the
  // caller's next ASSERT on DetectTag or LoadTag stops the test.
  static TFileHandle Open(const std::string& File) {
    TFileHandle Handle = FileOpen(File, TFileAccess::ReadWrite, TFileShare::ReadWrite);
    EXPECT_TRUE(Handle.Valid()) << File;
    return Handle;
  }

  // Each TEST_F builds its own fixture, so every test gets a fresh temporary folder.
  TTempDir FDir;
};

// With an encoding byte, a 200-byte title makes a frame of at least 201 bytes. At 201 a synchsafe
// size reads 00 00 01 49 where a plain one reads 00 00 00 C9, so reading with the wrong rule gives
// a different length.
const std::string LongTitle(200, 'x');

TEST_F(ToolsTest, Id3v2ToolTagsReadAsVersion23AndId3v11) {
  const std::string File = MakeMp3("id3v2.mp3");
  // id3v2 writes both tags, in ISO-8859-1.
  CheckedOutput("id3v2 -a 'Ärtist' -A 'Album' -t 'Title' -c 'Comment' -g 17 -y 1999 -T 7 " +
                ShellQuoted(File));
  // One handle serves both readers: the ID3v2 tag sits at the start of the file and the ID3v1
  // record at its end.
  const TFileHandle Handle = Open(File);
  TId3v2Tags Tags2;
  ASSERT_TRUE(Tags2.DetectTag(Handle.Get()));
  ASSERT_TRUE(Tags2.LoadTag(Handle.Get()));
  EXPECT_TRUE(Tags2.FourCharIds());
  EXPECT_EQ(Tags2.Artist(), u"Ärtist");
  EXPECT_EQ(Tags2.Album(), u"Album");
  EXPECT_EQ(Tags2.Title(), u"Title");
  // The ID3v2 genre comes back as the raw "(17)" text that id3v2 wrote. The ID3v1 record maps the
  // same number 17 to "Rock" below.
  EXPECT_EQ(Tags2.Genre(), u"(17)");
  EXPECT_EQ(Tags2.Year(), "1999");
  EXPECT_EQ(Tags2.Track(), "7");

  TId3v1Tags Tags1;
  ASSERT_TRUE(Tags1.DetectTag(Handle.Get()));
  ASSERT_TRUE(Tags1.LoadTag(Handle.Get()));
  EXPECT_EQ(Tags1.Title(), "Title");
  // The record holds ISO-8859-1 bytes, yet Artist() yields the UTF-8 "Ärtist", so LoadTag converts
  // the one-byte encoding.
  EXPECT_EQ(Tags1.Artist(), "Ärtist");
  EXPECT_EQ(Tags1.Album(), "Album");
  EXPECT_EQ(Tags1.Year(), 1999);
  EXPECT_EQ(Tags1.Comment(), "Comment");
  EXPECT_EQ(Tags1.Track(), 7);
  EXPECT_EQ(Tags1.Genre(), "Rock");
}

TEST_F(ToolsTest, EyeD3TagsReadInEveryVersionAndEncoding) {
  // eyeD3 keeps the year in TYER in version 2.3 and in the date frame TDRC in 2.4.
  const struct {
    const char* Case;
    const char* Options;
    std::u16string Title;
  } Cases[] = {
      {"version 2.3 in UTF-16", "--to-v2.3 --encoding utf16", u"Café ☃ 日本 \U0001F600"},
      {"version 2.3 in ISO-8859-1", "--to-v2.3 --encoding latin1", u"Café Ärger"},
      {"version 2.4 in UTF-8", "--to-v2.4 --encoding utf8", u"Café ☃ 日本 \U0001F600"},
      {"version 2.4 in UTF-16", "--to-v2.4 --encoding utf16", u"Café ☃ 日本"},
      {"version 2.4 in UTF-16BE", "--to-v2.4 --encoding utf16-be", u"Café ☃ 日本 \U0001F600"},
      // More than 127 bytes: a synchsafe frame size differs from a plain one.
      {"a long title in version 2.4", "--to-v2.4 --encoding utf8", Utf8ToUtf16(LongTitle)},
      {"a long title in version 2.3", "--to-v2.3 --encoding latin1", Utf8ToUtf16(LongTitle)},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    const std::string File = MakeMp3("eyed3.mp3");
    const std::string Title = Utf16ToUtf8(C.Title);
    // TYER is written in every case, version 2.4 too, and Year() must find 1999 in each. Track()
    // returns text, so "05" is compared as text, not as the number 5.
    CheckedOutput(
        "eyeD3 --no-config -Q " + std::string(C.Options) + " -t " + ShellQuoted(Title) +
        " -a 'Ärtist' -A 'Album' -G Jazz -n 5 --composer 'Composer' --text-frame TYER:1999 "
        "--text-frame TCOP:'© Label' " +
        ShellQuoted(File) + " >/dev/null");
    const TFileHandle Handle = Open(File);
    TId3v2Tags Tags;
    ASSERT_TRUE(Tags.LoadTag(Handle.Get()));
    EXPECT_EQ(Tags.Title(), C.Title);
    EXPECT_EQ(Tags.Artist(), u"Ärtist");
    EXPECT_EQ(Tags.Album(), u"Album");
    EXPECT_EQ(Tags.Genre(), u"Jazz");
    EXPECT_EQ(Tags.Track(), "05");
    EXPECT_EQ(Tags.Year(), "1999");
    EXPECT_EQ(Tags.Composer(), u"Composer");
    EXPECT_EQ(Tags.Copyright(), u"© Label");
  }
}

TEST_F(ToolsTest, EyeD3Id3v11RecordsRead) {
  const std::string File = MakeMp3("eyed3v1.mp3");
  // The title goes to eyeD3 as UTF-8 bytes for é and must come back from the ID3v1 record as the
  // same UTF-8 text.
  CheckedOutput(
      "eyeD3 --no-config -Q --to-v1.1 -t 'Caf\xC3\xA9' -a 'Artist' -A 'Album' -G Jazz -n 9 "
      "-Y 2001 -c 'A comment' " +
      ShellQuoted(File) + " >/dev/null");
  const TFileHandle Handle = Open(File);
  TId3v1Tags Tags;
  ASSERT_TRUE(Tags.LoadTag(Handle.Get()));
  EXPECT_EQ(Tags.Title(), "Café");
  EXPECT_EQ(Tags.Artist(), "Artist");
  EXPECT_EQ(Tags.Album(), "Album");
  EXPECT_EQ(Tags.Year(), 2001);
  EXPECT_EQ(Tags.Comment(), "A comment");
  EXPECT_EQ(Tags.Track(), 9);
  EXPECT_EQ(Tags.Genre(), "Jazz");
}

TEST_F(ToolsTest, SavedId3v2TagsReadRightInEyeD3AndFfprobe) {
  const struct {
    const char* Case;
    bool AllowUtf8;
    std::u16string Title;
  } Cases[] = {
      {"UTF-8", true, u"Café ☃ 日本 \U0001F600"},
      {"ISO-8859-1", false, u"Café Ärger"},
      {"a long title", true, Utf8ToUtf16(LongTitle) + u"é"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Case);
    const std::string File = MakeMp3("saved.mp3");
    {
      const TFileHandle Handle = Open(File);
      TId3v2Tags Tags;
      Tags.SetTitle(C.Title);
      Tags.SetArtist(u"Ärtist");
      Tags.SetAlbum(u"Album");
      Tags.SetGenre(u"Jazz");
      Tags.SetTrack("5");
      Tags.SetYear("1999");
      Tags.SetComposer(u"Composer");
      Tags.SetEncoder(u"Tavrune");
      Tags.SetCopyright(u"© Label");
      Tags.SetLanguage(u"deu");
      ASSERT_TRUE(Tags.SaveTag(Handle.Get(), C.AllowUtf8));
    }
    const std::string Title = Utf16ToUtf8(C.Title);
    // The version must be 2.4.0 even when AllowUtf8 is false, and the saved year must appear in
    // TDRC, the date frame of 2.4.
    EXPECT_EQ(EyeD3Read(File, {"TIT2", "TPE1", "TALB", "TCON", "TRCK", "TDRC", "TCOM", "TENC",
                               "TCOP", "TLAN"}),
              (std::vector<std::string>{"2.4.0", Title, "Ärtist", "Album", "Jazz", "5", "1999",
                                        "Composer", "Tavrune", "© Label", "deu"}));
    const auto Probed = FfprobeTags(File);
    const std::map<std::string, std::string> Expected = {
        {"title", Title},         {"artist", "Ärtist"},
        {"album", "Album"},       {"genre", "Jazz"},
        {"track", "5"},           {"date", "1999"},
        {"composer", "Composer"}, {"encoded_by", "Tavrune"},
        {"copyright", "© Label"}, {"language", "deu"}};
    // Whole-map equality also fails if ffprobe finds any tag beyond these ten.
    EXPECT_EQ(Probed, Expected);
  }
}

TEST_F(ToolsTest, SavedId3v1RecordsReadRightInEyeD3AndFfprobe) {
  // ffmpeg takes ID3v1 bytes as they are, not as ISO-8859-1, so it gets an ASCII title only.
  for (const std::string Title : {"Title", "Café Ärger"}) {
    SCOPED_TRACE(Title);
    const std::string File = MakeMp3("saved1.mp3");
    {
      const TFileHandle Handle = Open(File);
      TId3v1Tags Tags;
      Tags.SetTitle(Title);
      Tags.SetArtist("Artist");
      Tags.SetAlbum("Album");
      Tags.SetYear(2005);
      Tags.SetComment("A comment");
      Tags.SetTrack(3);
      // The genre is given in lower case. eyeD3 must then report genre number 8 and ffprobe the
      // name "Jazz", so the name is matched regardless of case.
      Tags.SetGenre("jazz");
      ASSERT_TRUE(Tags.SaveTag(Handle.Get(), false));
    }
    // The lines are the tag version, then title, artist, album, year, comment, track and genre
    // number, in the order the script prints the ID3v1 fields.
    EXPECT_EQ(EyeD3Read(File, {}), (std::vector<std::string>{"1.1.0", Title, "Artist", "Album",
                                                             "2005", "A comment", "3", "8"}));
    if (Title != "Title")
      continue;
    const std::map<std::string, std::string> Expected = {
        {"title", Title},         {"artist", "Artist"}, {"album", "Album"}, {"date", "2005"},
        {"comment", "A comment"}, {"track", "3"},       {"genre", "Jazz"}};
    EXPECT_EQ(FfprobeTags(File), Expected);
  }
}

TEST_F(ToolsTest, GenreNamesAgreeWithFfmpegButForTheSpellingsWeKeep) {
  // These are the genre numbers whose names the table spells differently from ffmpeg. They are
  // left out of the comparison.
  const std::set<size_t> OurSpellings = {7,  14,  22,  40,  46,  47,  64, 78,
                                         85, 104, 118, 123, 129, 134, 146};
  const std::string Audio = MakeMp3("audio.mp3");
  for (size_t Id = 0; Id < Id3v1GenreNames.size(); ++Id) {
    const std::string File = FDir.File("genre" + std::to_string(Id) + ".mp3");
    // All genre files are copies of one encoded MP3, so ffmpeg encodes only once.
    std::filesystem::copy_file(Audio, File);
    const TFileHandle Handle = Open(File);
    TId3v1Tags Tags;
    Tags.SetTitle("x");
    Tags.SetGenreId(static_cast<TId3v1TagsGenreId>(Id));
    ASSERT_TRUE(Tags.SaveTag(Handle.Get(), false));
  }
  // One shell for all, one line per genre.
  const std::vector<std::string> Names = Lines(
      CheckedOutput("for id in $(seq 0 147); do ffprobe -v error -show_entries format_tags=genre "
                    "-of default=nw=1:nk=1 " +
                    FDir.Path() + "genre$id.mp3; done"));
  // The shell loop counts 0 to 147, 148 files. If the table's size changes, or ffprobe prints no
  // genre for a file, the counts differ and the test stops here.
  ASSERT_EQ(Names.size(), Id3v1GenreNames.size());
  for (size_t Id = 0; Id < Names.size(); ++Id) {
    if (!OurSpellings.count(Id)) {
      // Streaming Id names the genre number that differs.
      EXPECT_EQ(Id3v1GenreNames[Id], Names[Id]) << Id;
    }
  }
}

} // namespace
