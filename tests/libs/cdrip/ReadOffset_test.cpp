// The arithmetic of a read offset at the edges of the readable audio.
#include "libs/cdrip/ReadOffset.h"

#include <gtest/gtest.h>

namespace {

using cdrip::OffsetWindow;
using cdrip::TOffsetWindow;

constexpr int64_t Sector = 2352;

void ExpectWindow(const TOffsetWindow& Window, const TOffsetWindow& Expected, int32_t Sectors) {
  EXPECT_EQ(Window.LeadingZeros, Expected.LeadingZeros);
  EXPECT_EQ(Window.FirstSector, Expected.FirstSector);
  EXPECT_EQ(Window.EndSector, Expected.EndSector);
  EXPECT_EQ(Window.Skip, Expected.Skip);
  EXPECT_EQ(Window.DriveBytes, Expected.DriveBytes);
  EXPECT_EQ(Window.TrailingZeros, Expected.TrailingZeros);
  EXPECT_EQ(Window.LeadingZeros + Window.DriveBytes + Window.TrailingZeros, Sectors * Sector);
  // The sectors read hold the skipped bytes and the range's, and no whole sector more.
  if (Window.DriveBytes > 0) {
    const int64_t Read = (Window.EndSector - Window.FirstSector) * Sector;
    EXPECT_GE(Read, Window.Skip + Window.DriveBytes);
    EXPECT_LT(Read - Window.Skip - Window.DriveBytes, Sector);
    EXPECT_LT(Window.Skip, Sector);
  }
}

// A disc whose audio is sectors [0, 1000). 667 samples are a sector and 79 samples.
TEST(ReadOffsetTest, WindowsAtTheEdgesOfTheDisc) {
  const struct {
    const char* Name;
    int32_t Start, End, Offset;
    TOffsetWindow Expected;
  } Cases[] = {
      {"no offset", 100, 200, 0, {0, 100, 200, 0, 100 * Sector, 0}},
      {"+667 inside", 100, 200, 667, {0, 101, 202, 79 * 4, 100 * Sector, 0}},
      {"-1164 inside", 100, 200, -1164, {0, 98, 199, 12 * 4, 100 * Sector, 0}},
      // The samples only the lead-out or the lead-in could give are silent.
      {"+667 last track", 900, 1000, 667, {0, 901, 1000, 316, 100 * Sector - 2668, 2668}},
      {"-1164 first track", 0, 100, -1164, {4656, 0, 99, 0, 100 * Sector - 4656, 0}},
      {"+6 whole disc", 0, 1000, 6, {0, 0, 1000, 24, 1000 * Sector - 24, 24}},
      {"two sectors", 100, 200, 1176, {0, 102, 202, 0, 100 * Sector, 0}},
      {"minus a sector", 100, 200, -588, {0, 99, 199, 0, 100 * Sector, 0}},
      {"beyond a second", 100, 200, 44100, {0, 175, 275, 0, 100 * Sector, 0}},
      {"first sector", 0, 1, 667, {0, 1, 3, 79 * 4, Sector, 0}},
      {"last sector, from before it", 999, 1000, -667, {0, 997, 999, 509 * 4, Sector, 0}},
      {"one sector, all before the disc", 0, 1, -1164, {Sector, 0, 0, 0, 0, 0}},
      {"one sector, all after the disc", 999, 1000, 667, {Sector, 0, 0, 0, 0, 0}},
      {"one sector, partly after", 999, 1000, 300, {0, 999, 1000, 1200, Sector - 1200, 1200}},
      {"empty range", 100, 100, 667, {0, 0, 0, 0, 0, 0}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    ExpectWindow(OffsetWindow(Case.Start, Case.End, Case.Offset, 0, 1000), Case.Expected,
                 Case.End - Case.Start);
  }
}

// Audio from sector 400 on, after a data track: nothing before it is read.
TEST(ReadOffsetTest, AudioAfterADataTrackReadsNothingBeforeIt) {
  ExpectWindow(OffsetWindow(400, 500, -1164, 400, 1000),
               {4656, 400, 499, 0, 100 * Sector - 4656, 0}, 100);
}

} // namespace
