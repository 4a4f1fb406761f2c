/*
 * Tests CTDB recovery on disc A. Syndromes computed from the undamaged PCM at offset 0 with npar
 * 16 form the recovery data. The tests check that data's file bytes and parsing at npar 8 and 16.
 * Damaged copies from the generator then go through FindCtdbOffset, which matches on column 0, and
 * RepairRip, which must produce the disc CRC. The resulting patch must restore the protected bytes
 * and report which tracks and samples changed. A repair whose CRC differs from the expected one
 * must be refused.
 */
#include "disc/CtdbRecovery.h"

#include "disc/CtdbChecksums.h"
#include "disc/ReedSolomon16.h"
#include "tests/support/CtdbDisc.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>

namespace {

const disc::TToc DiscA = {{{1, 0}, {2, 3000}, {3, 7000}}, 12003};
constexpr uint32_t DiscACrc = 0x2ee2c29e;

const std::vector<uint8_t>& PcmA() {
  static const std::vector<uint8_t> Pcm = CtdbTestPcm(12003, 7);
  return Pcm;
}

disc::TRipSyndromes Syndromes(const std::vector<uint8_t>& Pcm, const disc::TToc& Toc = DiscA) {
  const TMemoryRipAudio Rip(Pcm);
  auto Result = disc::TRipSyndromes::Compute(Rip, disc::CtdbLayout(Toc), 16);
  EXPECT_TRUE(Result);
  // Dereferences the result after the expectation, so the caller always receives syndromes to work
  // on.
  return std::move(*Result);
}

// The recovery data of disc A, as the database keeps it.
const disc::TCtdbRecoveryData& RecoveryA() {
  static const disc::TCtdbRecoveryData Data = Syndromes(PcmA()).AtOffset(0, 16);
  return Data;
}

std::string Column0(const disc::TCtdbRecoveryData& Data, unsigned Npar) {
  std::vector<uint8_t> Bytes;
  for (unsigned I = 0; I < Npar; ++I) {
    // Each 16-bit word of column 0 is written low byte first, giving 2 × Npar bytes to encode as
    // base64.
    Bytes.push_back(static_cast<uint8_t>(Data.At(I, 0)));
    Bytes.push_back(static_cast<uint8_t>(Data.At(I, 0) >> 8));
  }
  return Base64Text(Bytes);
}

TEST(CtdbRecoveryTest, DiscAsRecoveryFileIsTheDatabases) {
  const std::string File = disc::RecoveryFileBytes(RecoveryA());
  // 16 parity rows × 11760 words × 2 bytes = 376320 bytes.
  ASSERT_EQ(File.size(), 376320u);
  EXPECT_EQ(Sha256Hex({File.begin(), File.end()}).substr(0, 16), "065ad9c7546c3f93");
  EXPECT_EQ(Column0(RecoveryA(), 16), "KCx9axRC7D8WziKuLyUnFUV61jZ3OYbvJlNIozXXQxo=");
  // The file of npar 8 is its first part.
  EXPECT_EQ(disc::ParseRecoveryFile(File, 8), disc::ParseRecoveryFile(File.substr(0, 188160), 8));
  EXPECT_EQ(disc::ParseRecoveryFile(File, 8)->Syndromes,
            std::vector<uint16_t>(RecoveryA().Syndromes.begin(),
                                  RecoveryA().Syndromes.begin() + 8 * 11760));
  EXPECT_EQ(disc::ParseRecoveryFile(File.substr(0, 188159), 8), std::nullopt);
  EXPECT_EQ(disc::ParseRecoveryFile(File, 7), std::nullopt);
  EXPECT_EQ(disc::ParseRecoveryFile(File, 0), std::nullopt);

  // With a pregap before track 1 the stream starts 32 sectors in.
  const std::vector<uint8_t> Later(PcmA().begin() + 32 * 2352, PcmA().end());
  const disc::TCtdbRecoveryData Pregap =
      Syndromes(Later, {{{1, 32}, {2, 3000}, {3, 7000}}, 12003}).AtOffset(0, 16);
  EXPECT_EQ(Column0(Pregap, 16), "cwNH+uiuprYXN2LKTWIOk3hZjYZQiXeGsBgB285CRXo=");
}

struct TRepairCase {
  const char* Damage;
  // Indexed by Npar == 16: element 0 holds the result for npar 8, element 1 the result for npar
  // 16; an empty optional means no match is expected.
  std::optional<int32_t> Offset[2]; // found at npar 8, npar 16
  std::optional<size_t> Words;      // changed by the repair, when the vectors say
};

// Each row of the vectors' table, at npar 8 and 16.
TEST(CtdbRecoveryTest, DamagedCopiesAreFoundAndRepairedAsTheVectorsSay) {
  const std::optional<int32_t> None;
  // With npar 8 a 30-sector burst is repaired and a 31-sector one is not found; npar 16 still
  // handles 71 sectors, but not 75.
  const TRepairCase Cases[] = {
      {"burst:4000:30", {0, 0}, 35279},
      {"burst:4000:31", {None, 0}, std::nullopt},
      {"burst:4003:71", {None, 0}, 83495},
      {"burst:4000:75", {None, None}, std::nullopt},
      {"samples:5000:500", {0, 0}, 496},
      {"shift:30", {-30, -30}, 0},
      {"shift:-30,burst:4000:20", {30, 30}, 23519},
      {"shift:5879", {-5879, -5879}, 0},
      {"shift:5880", {None, None}, std::nullopt},
      {"burst:5:3", {0, 0}, 0},
      {"burst:11990:5", {0, 0}, 0},
  };
  const disc::TCtdbLayout Layout = disc::CtdbLayout(DiscA);
  for (const TRepairCase& Case : Cases) {
    SCOPED_TRACE(Case.Damage);
    const std::vector<uint8_t> Pcm = CtdbTestPcm(12003, 7, Case.Damage);
    const disc::TRipSyndromes Rip = Syndromes(Pcm);
    disc::TCtdbChecksummer Summer(Layout);
    disc::TCtdbChecksums Sums(Layout);
    for (size_t Track = 0; Track < 3; ++Track) {
      Summer.StartTrack(Track);
      Summer.Add({Pcm.data() + Layout.Starts[Track] * 4, size_t(Layout.Lengths[Track]) * 4});
      Sums.Keep(Track, Summer.EndTrack());
    }
    for (const unsigned Npar : {8u, 16u}) {
      SCOPED_TRACE(Npar);
      // The npar 8 data is the prefix of the npar 16 syndromes, as the file test above shows.
      const std::vector<uint16_t> Entry(RecoveryA().Syndromes.begin(),
                                        RecoveryA().Syndromes.begin() + Npar * 11760);
      std::vector<uint16_t> Column0;
      for (unsigned I = 0; I < Npar; ++I)
        Column0.push_back(RecoveryA().At(I, 0));
      const auto Match = disc::FindCtdbOffset(Rip, Column0);
      const std::optional<int32_t> Expected = Case.Offset[Npar == 16];
      ASSERT_EQ(Match.has_value(), Expected.has_value());
      if (!Match)
        continue;
      EXPECT_EQ(Match->Offset, *Expected);
      const disc::TCtdbRecoveryData Data{Npar, Entry};
      const disc::TCtdbRepair Repair =
          disc::RepairRip(Rip, Data, Match->Offset, *Sums.DiscCrc(Match->Offset), DiscACrc);
      ASSERT_TRUE(Repair.Repaired) << Repair.Reason;
      if (Case.Words) {
        EXPECT_EQ(Repair.Corrections.size(), *Case.Words);
      }
      std::vector<uint8_t> Repaired = Pcm;
      Repair.Patch(0, Repaired);
      // The protected range [5880, ProtectedEnd) is moved by the offset, as in the checksum tests.
      const int64_t First = 5880 - Match->Offset, End = Layout.ProtectedEnd() - Match->Offset;
      EXPECT_EQ(crc32(0, Repaired.data() + First * 4, uInt((End - First) * 4)), DiscACrc);
      // What the database protects is disc A again.
      if (Match->Offset == 0) {
        EXPECT_TRUE(std::equal(Repaired.begin() + First * 4, Repaired.begin() + End * 4,
                               PcmA().begin() + First * 4));
      }
    }
  }
}

TEST(CtdbRecoveryTest, ARepairSaysWhichSamplesOfWhichTracksChange) {
  const std::vector<uint8_t> Pcm = CtdbTestPcm(12003, 7, "burst:4000:30");
  const disc::TRipSyndromes Rip = Syndromes(Pcm);
  const disc::TCtdbRepair Repair = disc::RepairRip(
      Rip, RecoveryA(), 0,
      static_cast<uint32_t>(crc32(0, Pcm.data() + 5880 * 4, uInt(1198 * 5880 * 4))), DiscACrc);
  ASSERT_TRUE(Repair.Repaired) << Repair.Reason;
  ASSERT_EQ(Repair.Tracks.size(), 1u);
  const disc::TCtdbTrackChange& Change = Repair.Tracks[0];
  EXPECT_EQ(Change.Track, 1u);
  // Sectors 4000-4029 of the stream are sectors 1000-1029 of track 2.
  EXPECT_EQ(Change.Where(), std::to_string(Change.Samples) + " samples in 0:13.25-0:13.54");
  // The 30 sectors hold 30 × 588 = 17640 samples, and at least all but two of them must be
  // counted.
  EXPECT_GE(Change.Samples, 30 * 588 - 2);
  // Track 1 (index 0) had no damage, so the repair reports no change for it.
  EXPECT_EQ(Repair.Change(0), nullptr);
  // The repaired bytes of any part of the stream, read through the rip's source.
  const TMemoryRipAudio Source(Pcm);
  std::vector<uint8_t> Part(5001);
  // The start is 3 bytes short of a sample boundary and the length of 5001 is odd, so partial
  // samples are patched at both ends.
  ASSERT_TRUE(disc::ReadRepaired(Source, Repair, 4010 * 2352 - 3, Part));
  EXPECT_TRUE(std::equal(Part.begin(), Part.end(), PcmA().begin() + 4010 * 2352 - 3));
}

TEST(CtdbRecoveryTest, ARepairWhoseCrcIsNotTheEntrysIsRefused) {
  const std::vector<uint8_t> Pcm = CtdbTestPcm(12003, 7, "burst:4000:30");
  const uint32_t RipCrc =
      static_cast<uint32_t>(crc32(0, Pcm.data() + 5880 * 4, uInt(1198 * 5880 * 4)));
  const disc::TCtdbRepair Repair =
      disc::RepairRip(Syndromes(Pcm), RecoveryA(), 0, RipCrc, DiscACrc ^ 1);
  EXPECT_FALSE(Repair.Repaired);
  EXPECT_TRUE(Repair.Corrections.empty());
  EXPECT_EQ(Repair.Reason, "the repaired disc's CRC is not the database's");
}

} // namespace
