/*
 * Tests TKeptAudio, which writes a ripped audio stream to a file under the cache folder track by
 * track, and the removal of kept files left behind. The fixture points XDG_CACHE_HOME at a
 * temporary folder and computes the CTDB layout of a three-track disc. Each track is fed to a
 * keeper through StartTrack, Add and EndTrack; the file is then read back by byte offset and
 * checked for removal when the keeper is destroyed.
 */
#include "disc/RipAudio.h"

#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// Tracks start at sectors 0, 300 and 700 and the lead-out is at 1000: 300, 400 and 300 sectors,
// 1000 sectors or 2352000 bytes in all.
const disc::TToc Disc = {{{1, 0}, {2, 300}, {3, 700}}, 1000};

std::vector<uint8_t> Bytes(size_t Count, uint8_t Seed) {
  std::vector<uint8_t> Bytes(Count);
  for (size_t I = 0; I < Count; ++I)
    Bytes[I] = static_cast<uint8_t>(I * 7 + Seed);
  return Bytes;
}

class RipAudioTest : public testing::Test {
protected:
  TTempDir Cache;
  const TScopedEnv CacheHome{"XDG_CACHE_HOME", Cache.Path().c_str()};
  const disc::TCtdbLayout Layout = disc::CtdbLayout(Disc);
};

TEST_F(RipAudioTest, TheStreamIsKeptTrackByTrackAndRemovedWithItsKeeper) {
  std::string Error;
  auto Kept = disc::TKeptAudio::Create(Layout, Error);
  ASSERT_TRUE(Kept) << Error;
  const std::string Path = Kept->Path();
  EXPECT_EQ(Path.rfind(Cache.Path(), 0), 0u);
  std::vector<std::vector<uint8_t>> Tracks;
  for (size_t Track = 0; Track < 3; ++Track) {
    // Lengths hold four-byte samples: track 0's 300 sectors are 300 times 588 = 176400 samples, or
    // 705600 bytes, as the read across the first boundary below confirms.
    Tracks.push_back(Bytes(size_t(Layout.Lengths[Track]) * 4, uint8_t(Track)));
    Kept->StartTrack(Track);
    // In odd pieces.
    const std::vector<uint8_t>& All = Tracks.back();
    Kept->Add({All.data(), 1001});
    Kept->Add({All.data() + 1001, All.size() - 1001});
    EXPECT_FALSE(Kept->Whole());
    Kept->EndTrack();
  }
  EXPECT_TRUE(Kept->Whole());
  EXPECT_EQ(std::filesystem::file_size(Path), 1000u * 2352);
  std::vector<uint8_t> Read(2352 * 2);
  // Sectors 299 and 300: the last sector of track 0 and the first of track 1.
  ASSERT_TRUE(Kept->Read(299 * 2352, Read));
  EXPECT_TRUE(std::equal(Read.begin(), Read.begin() + 2352, Tracks[0].end() - 2352));
  EXPECT_TRUE(std::equal(Read.begin() + 2352, Read.end(), Tracks[1].begin()));
  // Starting one byte into the last sector, two sectors run past the end, so the read fails.
  EXPECT_FALSE(Kept->Read(999 * 2352 + 1, Read));

  // A track read again replaces its bytes; one cut short leaves the disc not whole.
  Kept->StartTrack(1);
  Kept->Add(Bytes(100, 9));
  Kept->EndTrack();
  EXPECT_FALSE(Kept->Whole());
  Kept->StartTrack(1);
  // Eight bytes too many also leave the disc not whole, and the file keeps its size of 1000
  // sectors.
  Kept->Add(Bytes(size_t(Layout.Lengths[1]) * 4 + 8, 3));
  Kept->EndTrack();
  EXPECT_FALSE(Kept->Whole());
  EXPECT_EQ(std::filesystem::file_size(Path), 1000u * 2352);
  Kept.reset();
  EXPECT_FALSE(std::filesystem::exists(Path));
}

TEST_F(RipAudioTest, FilesLeftByAProgramThatDiedAreRemovedAndLiveOnesKept) {
  std::string Error;
  const auto Live = disc::TKeptAudio::Create(Layout, Error);
  ASSERT_TRUE(Live) << Error;
  // A file named like a keeper's but held by no live keeper is removed; the text file has another
  // form of name and is kept.
  const std::string Left = disc::KeptAudioFolder() + "/kept-99999-1.pcm";
  std::ofstream(Left) << "audio of a rip whose program died";
  const std::string Other = disc::KeptAudioFolder() + "/notes.txt";
  std::ofstream(Other) << "not ours";
  disc::RemoveStaleKeptAudio();
  EXPECT_FALSE(std::filesystem::exists(Left));
  EXPECT_TRUE(std::filesystem::exists(Other));
  EXPECT_TRUE(std::filesystem::exists(Live->Path()));
  // A second keeper removes nothing of the first.
  const auto Second = disc::TKeptAudio::Create(Layout, Error);
  ASSERT_TRUE(Second) << Error;
  // Two keepers in one process get different paths.
  EXPECT_NE(Second->Path(), Live->Path());
  EXPECT_TRUE(std::filesystem::exists(Live->Path()));
}

} // namespace
