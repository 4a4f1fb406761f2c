/*
 * Checks that a name template turns a track's values into folders and a file name, and that
 * TBatchNames gives each track a file of its own under a root. Path expands the template, then
 * hands the folders, name and track number to Claim with ".flac". The table test gives each case a
 * fresh TBatchNames so that earlier claims cannot rename later results. The repeat test shares one
 * TBatchNames so that claims collide. A template that cannot be read must throw EAuException from
 * its constructor, with a message that quotes the template.
 */
#include "batch/NameTemplate.h"

#include "audio/core/ACS_Classes.h"
#include "batch/FileNames.h"

#include <gtest/gtest.h>

namespace {

using batch::TTemplateValues;

// A single disc of 12 tracks with Artist left unset, so "%a" shows the fall back to AlbumArtist
// unless a case sets Artist.
TTemplateValues Values(std::string Title, int32_t Track = 1) {
  TTemplateValues V;
  V.AlbumArtist = "Ann";
  V.Album = "Album";
  V.Year = "2001";
  V.Title = std::move(Title);
  V.Track = Track;
  V.TrackCount = 12;
  V.Disc = 1;
  V.DiscCount = 1;
  return V;
}

// The file a track of a batch gets under the root "/m/" with a template.
std::string Path(batch::TBatchNames& Names, const char* Template, const TTemplateValues& V) {
  const batch::TTemplatePath Path = batch::TNameTemplate(Template).Expand(V);
  return Names.Claim(V.Track, "/m/" + Path.Folders, Path.Name, ".flac");
}

TEST(NameTemplateTest, ValuesBecomePaths) {
  // Starts from Values("One") and applies Change, so each case names only the fields it alters;
  // the lambdas use the comma operator to set several fields in one statement.
  const auto With = [](auto Change) {
    TTemplateValues V = Values("One");
    Change(V);
    return V;
  };
  // The same 300-byte value is expected to come back cut to 250 bytes as a file name and to 255
  // bytes as a folder.
  const std::string Long(300, 'x');
  const struct {
    const char* Case;
    const char* Template;
    TTemplateValues Values;
    std::string File;
  } Cases[] = {
      {"the default on a single disc", batch::DefaultTemplate, Values("One"),
       "/m/Ann/Album/01 One.flac"},
      {"the second disc of a set", batch::DefaultTemplate,
       With([](TTemplateValues& V) { V.Disc = 2, V.DiscCount = 2, V.Track = 3; }),
       "/m/Ann/Album (disc 2)/03 One.flac"},
      {"every field", "%A-%a-%d-%y-%n-%N-%t-%D-%T-%%",
       With([](TTemplateValues& V) { V.Artist = "Guest", V.DiscCount = 3; }),
       "/m/Ann-Guest-Album-2001-01-12-One-1-3-%.flac"},
      {"a track artist falls back to the album's", "%a/%t", Values("One"), "/m/Ann/One.flac"},
      {"nothing known of the disc", batch::DefaultTemplate,
       With([](TTemplateValues& V) { V.AlbumArtist = V.Album = ""; }),
       "/m/Unknown Artist/Unknown Album/01 One.flac"},
      {"braces with a field unknown", "%d{ (%y)}/%t", With([](TTemplateValues& V) { V.Year = ""; }),
       "/m/Album/One.flac"},
      {"braces with every field known", "%d{ (%y)}/%t", Values("One"), "/m/Album (2001)/One.flac"},
      {"an empty folder is left out", "%y/%t", With([](TTemplateValues& V) { V.Year = ""; }),
       "/m/One.flac"},
      {"a folder that climbs", "%d/%t", With([](TTemplateValues& V) { V.Album = ".."; }),
       "/m/_./One.flac"},
      {"a slash inside a value", "%A/%t", With([](TTemplateValues& V) { V.AlbumArtist = "AC/DC"; }),
       "/m/AC-DC/One.flac"},
      {"a leading dot", "%d/%t", Values("...And Justice for All"),
       "/m/Album/_..And Justice for All.flac"},
      {"a 300-byte title", "%t", Values(Long), "/m/" + std::string(250, 'x') + ".flac"},
      {"a 300-byte folder", "%d/%t", With([&](TTemplateValues& V) { V.Album = Long; }),
       "/m/" + std::string(255, 'x') + "/One.flac"},
      {"non-ASCII", "%A/%t",
       With([](TTemplateValues& V) { V.AlbumArtist = "\xC3\x84rtist \xE6\x97\xA5"; }),
       "/m/\xC3\x84rtist \xE6\x97\xA5/One.flac"},
  };
  // A fresh TBatchNames for each case, since a shared one would suffix a later case whose path
  // repeats an earlier one.
  for (const auto& C : Cases) {
    batch::TBatchNames Names;
    EXPECT_EQ(Path(Names, C.Template, C.Values), C.File) << C.Case;
  }
}

// Titles that repeat on a disc, and two discs of a set ripped into one folder: every track keeps
// a file of its own.
TEST(NameTemplateTest, TitlesThatRepeatGetFilesOfTheirOwn) {
  // One TBatchNames for all three claims: the second "Minuet" collides with the first and takes
  // its track number, giving " (9)". Track 14's "%n %t" name differs, so it needs no suffix.
  batch::TBatchNames Names;
  EXPECT_EQ(Path(Names, "%d/%t", Values("Minuet", 7)), "/m/Album/Minuet.flac");
  EXPECT_EQ(Path(Names, "%d/%t", Values("Minuet", 9)), "/m/Album/Minuet (9).flac");
  EXPECT_EQ(Path(Names, "%d/%n %t", Values("Minuet", 14)), "/m/Album/14 Minuet.flac");
}

TEST(NameTemplateTest, ATemplateThatCannotBeReadSaysWhy) {
  const struct {
    const char* Template;
    const char* Error;
  } Cases[] = {
      {"%A/%x", "The template \"%A/%x\" has an unknown field %x"},
      {"%t%", "The template \"%t%\" ends with a lone %"},
      {"{ (%D)/%t", "The template \"{ (%D)/%t\" leaves a brace open"},
      {"%D}/%t", "The template \"%D}/%t\" closes a brace it never opened"},
      {"{{%D}}", "The template \"{{%D}}\" has braces inside braces"},
      {"%A/", "The template \"%A/\" names no file"},
      {"", "The template \"\" names no file"},
  };
  for (const auto& C : Cases) {
    try {
      // Only the constructor runs; reaching ADD_FAILURE means an unreadable template was accepted.
      batch::TNameTemplate Template(C.Template);
      ADD_FAILURE() << C.Template;
    } catch (const EAuException& Error) {
      EXPECT_STREQ(Error.what(), C.Error);
    }
  }
}

} // namespace
