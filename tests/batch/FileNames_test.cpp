#include "batch/FileNames.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

TEST(FileNamesTest, ATitleBecomesOnePartOfAName) {
  const struct {
    const char* Case;
    std::string Title, Name;
  } Cases[] = {
      {"plain", "Minuet in G", "Minuet in G"},
      {"a slash would name a folder", "AC/DC", "AC-DC"},
      {"a double quote cannot be quoted in a cue sheet", "The \"Best\"", "The 'Best'"},
      {"control characters and a zero byte", "a\tb\0c"s, "a b c"},
      {"marks that turn text right to left", "\xE2\x80\xAEwav.exe", "wav.exe"},
      {"a leading dot would hide the file", "...And Justice for All", "_..And Justice for All"},
      {"a folder's names", "..", "_."},
      {"a dot inside stays", "No. 5", "No. 5"},
      {"non-ASCII", "Z\xC3\xBCrich \xE6\x97\xA5\xE6\x9C\xAC",
       "Z\xC3\xBCrich \xE6\x97\xA5\xE6\x9C\xAC"},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(batch::FileNamePart(C.Title), C.Name) << C.Case;
}

// A piano school's volume has "Minuet" as tracks 7, 9 and 14: three files, each its own. The
// same track asking again (read a second time) keeps its file.
TEST(FileNamesTest, NoTwoFilesOfABatchShareAName) {
  batch::TBatchNames Names;
  const struct {
    int32_t Track;
    const char* Title;
    const char* File;
  } Claims[] = {
      {3, "Minuet (9)", "/b/Minuet (9).flac"}, {7, "Minuet", "/b/Minuet.flac"},
      {9, "Minuet", "/b/Minuet (9-2).flac"},   {14, "minuet", "/b/minuet (14).flac"},
      {7, "Renamed since", "/b/Minuet.flac"},  {15, "", "/b/Track15.flac"},
      {16, "  ", "/b/Track16.flac"},           {17, "Track15", "/b/Track15 (17).flac"},
  };
  for (const auto& C : Claims)
    EXPECT_EQ(Names.Claim(C.Track, "/b/", C.Title, ".flac"), C.File) << C.Track;
}

// A name holds 255 bytes at most, suffix and extension included, and is never cut inside a
// character.
TEST(FileNamesTest, ALongTitleIsCutToFitAName) {
  batch::TBatchNames Names;
  const std::string Title = std::string(250, 'x') + "\xC3\xA9" + std::string(48, 'y');
  const std::string First = Names.Claim(1, "", Title, ".flac");
  EXPECT_EQ(First, std::string(250, 'x') + ".flac");
  const std::string Second = Names.Claim(2, "", Title, ".flac");
  EXPECT_EQ(Second, std::string(246, 'x') + " (2).flac");
  EXPECT_LE(Second.size(), batch::MaxNameBytes);
}

} // namespace
