#include "disc/Metadata.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

TEST(MetadataTest, TextsFromOutsideAreMadeSafe) {
  const struct {
    const char* Case;
    std::string In, Out;
  } Cases[] = {
      {"plain", "Caf\xC3\xA9 \xE2\x98\x83", "Caf\xC3\xA9 \xE2\x98\x83"},
      {"a zero byte and control characters", "a\0b\x01\x1F\x7F"s + "c\xC2\x85", "a b   c"},
      {"line breaks and tabs, blanks at the ends", "\n\tOne\r\nTwo\t ", "One  Two"},
      {"bytes that are not UTF-8", "a\xFF\xC3", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"right-to-left marks stay", "\xE2\x80\xAEwav.exe", "\xE2\x80\xAEwav.exe"},
      {"nothing but controls", "\x01\x02", ""},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(disc::SafeText(C.In), C.Out) << C.Case;
  // Cut, never inside a character.
  const std::string Long = std::string(1999, 'x') + "\xC3\xA9" + std::string(3000, 'y');
  EXPECT_EQ(disc::SafeText(Long), std::string(1999, 'x'));
}

// A data track first, then three audio tracks.
disc::TToc MixedMode() {
  return {{{1, 0, false}, {2, 20000, true}, {3, 30000, true}, {4, 40000, true}}, 50000};
}

platform::TDiscText OwnText() {
  platform::TDiscText Text;
  Text.Album = {"Own Album", "Own Artist", "Own Writer", ""};
  Text.Tracks = {{}, {"Own Two", "", "", "USRC17607839"}, {"Own Three", "Guest", "", ""}, {}};
  Text.Catalog = "0724384260729";
  return Text;
}

TEST(MetadataTest, TheDiscsOwnTextNamesItsTracks) {
  const disc::TDiscMetadata Disc = disc::MetadataOfDiscText(OwnText(), MixedMode());
  EXPECT_EQ(Disc.Source, "CD-Text");
  EXPECT_EQ(Disc.Title, "Own Album");
  EXPECT_EQ(Disc.Artist, "Own Artist");
  EXPECT_EQ(Disc.Catalog, "0724384260729");
  ASSERT_EQ(Disc.Tracks.size(), 4u);
  EXPECT_EQ(Disc.Tracks[1].Title, "Own Two");
  EXPECT_EQ(Disc.Tracks[1].Artist, "Own Artist");
  EXPECT_EQ(Disc.Tracks[1].Composer, "Own Writer");
  EXPECT_EQ(Disc.Tracks[1].Isrc, "USRC17607839");
  EXPECT_EQ(Disc.Tracks[2].Artist, "Guest");
  // Codes alone name nothing.
  platform::TDiscText Codes;
  Codes.Catalog = "0724384260729";
  const disc::TDiscMetadata Unnamed = disc::MetadataOfDiscText(Codes, MixedMode());
  EXPECT_EQ(Unnamed.Source, "");
  EXPECT_EQ(Unnamed.Catalog, "0724384260729");
  EXPECT_EQ(Unnamed.Tracks.size(), 4u);
}

TEST(MetadataTest, AReleaseNamesTheAudioTracksInOrder) {
  disc::TRelease Release;
  Release.Id = "f4a1b2c3";
  Release.Title = "Album\n";
  Release.Artist = "Ann";
  Release.Date = "2001-05-14";
  Release.Barcode = "5012345678900";
  Release.DiscNumber = 2;
  Release.DiscCount = 3;
  Release.Tracks = {{"One", "Ann & Bob", "r1", {"GBAYE0000001"}},
                    {"", "", "r2", {"GBAYE0000002", "GBAYE0000003"}},
                    {"Three", "", "r3", {}}};
  const disc::TDiscMetadata Disc = disc::MetadataOfRelease(Release, "ID", OwnText(), MixedMode());
  EXPECT_EQ(Disc.Source, "MusicBrainz");
  EXPECT_EQ(Disc.Title, "Album");
  EXPECT_EQ(Disc.Artist, "Ann");
  EXPECT_EQ(Disc.Date, "2001-05-14");
  EXPECT_EQ(Disc.Catalog, "0724384260729");
  EXPECT_EQ(Disc.Barcode, "5012345678900");
  EXPECT_EQ(Disc.ReleaseId, "f4a1b2c3");
  EXPECT_EQ(Disc.DiscId, "ID");
  EXPECT_EQ(Disc.DiscNumber, 2);
  EXPECT_EQ(Disc.DiscCount, 3);
  ASSERT_EQ(Disc.Tracks.size(), 4u);
  EXPECT_EQ(Disc.Tracks[0].Title, "");
  EXPECT_EQ(Disc.Tracks[1].Title, "One");
  EXPECT_EQ(Disc.Tracks[1].Artist, "Ann & Bob");
  EXPECT_EQ(Disc.Tracks[1].RecordingId, "r1");
  // The disc's own ISRC comes first.
  EXPECT_EQ(Disc.Tracks[1].Isrc, "USRC17607839");
  // Untitled on MusicBrainz: the CD-Text title stays.
  EXPECT_EQ(Disc.Tracks[2].Title, "Own Three");
  EXPECT_EQ(Disc.Tracks[2].Artist, "Ann");
  EXPECT_EQ(Disc.Tracks[2].Isrc, "GBAYE0000002");
  EXPECT_EQ(Disc.Tracks[3].Title, "Three");

  // A release's barcode is no catalogue number of the disc: a disc burnt from the cue sheet
  // would carry one the original never had.
  platform::TDiscText NoCodes;
  const disc::TDiscMetadata Uncoded = disc::MetadataOfRelease(Release, "ID", NoCodes, MixedMode());
  EXPECT_EQ(Uncoded.Catalog, "");
  EXPECT_EQ(Uncoded.Barcode, "5012345678900");
}

// What a music library sorts by, as MusicBrainz's tagger writes it: types and status in lower
// case; a track that credits no artist of its own has the release's, IDs and sort name too;
// what the release leaves out stays unknown.
TEST(MetadataTest, AReleasesLibraryFieldsReachTheDiscAndItsTracks) {
  disc::TRelease Release;
  Release.Artist = "Various Artists";
  Release.ArtistSort = "Various Artists";
  Release.ArtistIds = {"89ad4ac3-39f7-470e-963a-56509c546377"};
  Release.Labels = {"Warp", "\x01"};
  Release.CatalogNumbers = {"WARPCD 1"};
  Release.Country = "GB";
  Release.Types = {"Album", "Compilation"};
  Release.Status = "Official";
  Release.OriginalDate = "1969-09-26";
  Release.Media = "CD";
  Release.Script = "Latn";
  Release.ReleaseGroupId = "g1";
  Release.Tracks = {{"One", "Ann Lee & Bob", "r1", {}, 0, "t1", "Lee, Ann & Bob", {"a1", "a2"}},
                    {"Two", "", "r2", {}, 0, "t2", "", {}},
                    {"Three", "", "r3", {}, 0, "", "", {}}};
  const disc::TDiscMetadata Disc =
      disc::MetadataOfRelease(Release, "ID", platform::TDiscText(), MixedMode());
  EXPECT_EQ(Disc.Labels, std::vector<std::string>{"Warp"});
  EXPECT_EQ(Disc.CatalogNumbers, std::vector<std::string>{"WARPCD 1"});
  EXPECT_EQ(Disc.Country, "GB");
  EXPECT_EQ(Disc.ReleaseTypes, (std::vector<std::string>{"album", "compilation"}));
  EXPECT_EQ(Disc.ReleaseStatus, "official");
  EXPECT_EQ(Disc.OriginalDate, "1969-09-26");
  EXPECT_EQ(Disc.Media, "CD");
  EXPECT_EQ(Disc.Script, "Latn");
  EXPECT_EQ(Disc.ArtistSort, "Various Artists");
  EXPECT_EQ(Disc.ArtistIds, std::vector<std::string>{"89ad4ac3-39f7-470e-963a-56509c546377"});
  EXPECT_EQ(Disc.ReleaseGroupId, "g1");
  ASSERT_EQ(Disc.Tracks.size(), 4u);
  EXPECT_EQ(Disc.Tracks[1].ReleaseTrackId, "t1");
  EXPECT_EQ(Disc.Tracks[1].ArtistSort, "Lee, Ann & Bob");
  EXPECT_EQ(Disc.Tracks[1].ArtistIds, (std::vector<std::string>{"a1", "a2"}));
  EXPECT_EQ(Disc.Tracks[2].Artist, "Various Artists");
  EXPECT_EQ(Disc.Tracks[2].ArtistSort, "Various Artists");
  EXPECT_EQ(Disc.Tracks[2].ArtistIds, Release.ArtistIds);
  EXPECT_EQ(Disc.Tracks[3].ReleaseTrackId, "");
  // The disc's own text knows none of it.
  const disc::TDiscMetadata Own = disc::MetadataOfDiscText(OwnText(), MixedMode());
  EXPECT_TRUE(Own.Labels.empty() && Own.ReleaseTypes.empty() && Own.ArtistIds.empty());
  EXPECT_EQ(Own.ReleaseStatus + Own.OriginalDate + Own.Media + Own.Script + Own.ReleaseGroupId, "");
}

// A medium that counts a mixed-mode disc's data track, as its disc ID does, names the tracks by
// their positions: the audio tracks get their own titles, not the one before theirs.
TEST(MetadataTest, AMediumThatCountsTheDataTrackNamesTracksByPosition) {
  disc::TRelease Release;
  Release.Tracks = {{"[data track]", "", "", {}},
                    {"One", "", "r1", {}},
                    {"Two", "", "r2", {}},
                    {"Three", "", "r3", {}}};
  const disc::TDiscMetadata Disc =
      disc::MetadataOfRelease(Release, "ID", platform::TDiscText(), MixedMode());
  ASSERT_EQ(Disc.Tracks.size(), 4u);
  const char* Titles[] = {"[data track]", "One", "Two", "Three"};
  for (size_t I = 0; I < 4; ++I)
    EXPECT_EQ(Disc.Tracks[I].Title, Titles[I]) << I;
  EXPECT_EQ(Disc.Tracks[3].RecordingId, "r3");
}

} // namespace
