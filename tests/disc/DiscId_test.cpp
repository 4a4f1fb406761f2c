#include "disc/DiscId.h"

#include "platform/DriveRegistry.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/VirtualDrives.h"
#include "tools/DiscImage.h"

#include <discid/discid.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

using disc::TToc;

TToc FromLbas(std::vector<int32_t> Lbas, int32_t LeadOutLba, size_t DataTrack = 0) {
  TToc Toc;
  for (size_t I = 0; I < Lbas.size(); ++I)
    Toc.Tracks.push_back(
        {static_cast<uint8_t>(I + 1), Lbas[I] - disc::LbaOffset, I + 1 != DataTrack});
  Toc.LeadOut = LeadOutLba - disc::LbaOffset;
  return Toc;
}

// Published: an Enhanced CD of ten audio tracks, its audio session ending at LBA 270335, the
// data track at 281735, the disc's lead-out at 333801.
TToc PublishedEnhancedCd() {
  return FromLbas({150, 12767, 40487, 63225, 93410, 118115, 151865, 184340, 215260, 247455, 281735},
                  333801, 11);
}

TEST(DiscIdTest, ThePublishedEnhancedCdHasItsPublishedIds) {
  const TToc Toc = PublishedEnhancedCd();
  ASSERT_TRUE(disc::IsEnhanced(Toc));
  EXPECT_EQ(disc::FirstSessionLeadOut(Toc) + disc::LbaOffset, 270335);
  const disc::TAccurateRipId Id = disc::AccurateRipId(Toc);
  EXPECT_EQ(Id.Text(), "010-00164419-00b9f6e2-9e11600b");
  EXPECT_EQ(Id.DatabasePath(), "9/1/4/dBAR-010-00164419-00b9f6e2-9e11600b.bin");
  EXPECT_EQ(disc::MusicBrainzId(Toc), "9AQWqQ0eCCwktwPPrIUIYkUw2Uo-");
  EXPECT_EQ(disc::MusicBrainzToc(Toc),
            "1 10 270335 150 12767 40487 63225 93410 118115 151865 184340 215260 247455");
}

// On an audio-only disc every ID covers the same tracks, so libdiscid's own freedb ID is a
// second opinion on ours.
TEST(DiscIdTest, TheFreedbIdOfAnAudioDiscIsLibdiscidsToo) {
  const std::vector<TToc> Discs = {
      FromLbas({150}, 150 + 2 * 75),                // one short track
      FromLbas({150, 20000, 40000}, 333000),        // a long disc
      FromLbas({182, 12000, 25000, 40100}, 52000)}; // first track after a pregap
  for (const TToc& Toc : Discs) {
    std::unique_ptr<DiscId, decltype(&discid_free)> Reference(discid_new(), discid_free);
    int Offsets[100] = {Toc.LeadOut + disc::LbaOffset};
    for (size_t I = 0; I < Toc.Tracks.size(); ++I)
      Offsets[I + 1] = Toc.Tracks[I].Lsn + disc::LbaOffset;
    ASSERT_TRUE(discid_put(Reference.get(), 1, static_cast<int>(Toc.Tracks.size()), Offsets));
    char Ours[9];
    std::snprintf(Ours, sizeof Ours, "%08x", disc::FreedbId(Toc));
    EXPECT_EQ(Ours, std::string(discid_get_freedb_id(Reference.get())));
    EXPECT_EQ(disc::MusicBrainzId(Toc), discid_get_id(Reference.get()));
  }
}

TEST(DiscIdTest, AMixedModeDiscLeavesItsDataTrackOutOfTheAccurateRipSums) {
  const TToc Mixed = FromLbas({150, 20000, 40000}, 60000, 1);
  TToc AudioOnly = Mixed;
  AudioOnly.Tracks.erase(AudioOnly.Tracks.begin());
  const disc::TAccurateRipId Id = disc::AccurateRipId(Mixed);
  const disc::TAccurateRipId Reference = disc::AccurateRipId(AudioOnly);
  EXPECT_EQ(Id.AudioTracks, 2u);
  EXPECT_EQ(Id.Id1, Reference.Id1);
  EXPECT_EQ(Id.Id2, Reference.Id2);
  // The freedb ID still counts it.
  EXPECT_EQ(Id.Freedb & 0xFF, 3u);
  EXPECT_NE(Id.Freedb, Reference.Freedb);
}

tools::TTrackSpec Track(bool Data, uint32_t Sectors, uint32_t Pregap = 0) {
  tools::TTrackSpec Spec;
  Spec.Data = Data;
  Spec.Sectors = Sectors;
  Spec.Pregap = Pregap;
  Spec.Source = "pattern 1";
  return Spec;
}

// The TOC of a disc image as the program reads it: through the drive registry and libcdio.
TToc ImageToc(const std::vector<tools::TTrackSpec>& Tracks) {
  const TTempDir Folder;
  const TScopedEnv Config("XDG_CONFIG_HOME", Folder.Path().c_str());
  const TScopedEnv Demo("TAVRUNE_DEMO_DISC", Folder.File("no-demo.cue").c_str());
  const tools::TDiscLayout Layout = tools::WriteDiscImage(Tracks, Folder.File("disc.cue"));
  WriteDrivesIni(Folder.Path(), {Layout.CueFile});
  const auto Drives = platform::CDDrives();
  const auto Image = std::find_if(Drives.begin(), Drives.end(),
                                  [](const platform::TDriveInfo& Drive) { return Drive.Virtual; });
  EXPECT_NE(Image, Drives.end());
  const auto Disc = Image == Drives.end() ? nullptr : platform::OpenDisc(Image->Letter);
  TToc Toc;
  if (!Disc)
    return Toc;
  for (const platform::TTocTrack& Track : Disc->Toc().Tracks)
    Toc.Tracks.push_back({Track.Number, Track.Lsn, Track.Audio});
  Toc.LeadOut = Disc->Toc().LeadOut;
  return Toc;
}

struct TImageCase {
  const char* Name;
  std::vector<tools::TTrackSpec> Tracks;
  const char* AccurateRip;
  const char* MusicBrainz;
};

// The IDs of images of ours, worked out by hand from the sums: the freedb ID is the AccurateRip
// ID's last part.
TEST(DiscIdTest, ImagesOfOursHaveTheirIds) {
  std::vector<tools::TTrackSpec> Many(99, Track(false, 5));
  const TImageCase Cases[] = {
      {"one track",
       {Track(false, 300)},
       "001-0000012c-00000259-02000401",
       "..LhIULX3T60E0xwpWrsQY_OU8g-"},
      {"99 tracks", Many, "099-000060ae-00196dc5-de000663", "XdJtNSMaK5m6Ml_kYNeJ4zppuFA-"},
      // A data track first: out of the AccurateRip sums, in the freedb and MusicBrainz IDs.
      {"mixed mode",
       {Track(true, 1000), Track(false, 300), Track(false, 450, 150)},
       "002-000010fe-00002580-0b001903",
       "LA6y78n3VEodZRU1PFoRkzXERa0-"},
      // A data session last, after the gap between the sessions: the disc's lead-out for
      // AccurateRip, the audio session's for MusicBrainz.
      {"enhanced",
       {Track(false, 300), Track(false, 450, 32), Track(true, 300, disc::SessionGap)},
       "002-0000320e-000094df-1300a603",
       "sstmS4IsuCoOk8EN4cU4De_TWK0-"},
  };
  for (const TImageCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const TToc Toc = ImageToc(Case.Tracks);
    ASSERT_EQ(Toc.Tracks.size(), Case.Tracks.size());
    EXPECT_EQ(disc::AccurateRipId(Toc).Text(), Case.AccurateRip);
    EXPECT_EQ(disc::MusicBrainzId(Toc), Case.MusicBrainz);
  }
}

TEST(DiscIdTest, ATocThatCannotBeADiscHasNoMusicBrainzId) {
  TToc Toc;
  EXPECT_EQ(disc::MusicBrainzId(Toc), "");
  EXPECT_EQ(disc::FreedbId(Toc), 0u);
  Toc = FromLbas({150, 20000}, 10000); // lead-out before the last track
  EXPECT_EQ(disc::MusicBrainzId(Toc), "");
  EXPECT_EQ(disc::MusicBrainzToc(Toc), "");
}

} // namespace
