// The arithmetic of a read offset at the edges of the readable audio.
#include "libs/cdrip/ReadOffset.h"

#include <gtest/gtest.h>

namespace {

using cdrip::OffsetWindow;
using cdrip::TOffsetWindow;

constexpr int64_t Sector = 2352;

TEST(ReadOffsetTest, WindowsAtTheEdgesOfTheDisc) {
  // A disc whose audio is sectors [0, 1000).
  const struct {
    const char* Name;
    int32_t Start, End, Offset, ReadableFirst, ReadableEnd;
    TOffsetWindow Expected;
  } Cases[] = {
      {"no offset", 100, 200, 0, 0, 1000, {0, 100, 200, 0, 100 * Sector, 0}},
      // 667 samples are one sector and 79 samples.
      {"+667 inside", 100, 200, 667, 0, 1000, {0, 101, 202, 79 * 4, 100 * Sector, 0}},
      {"-1164 inside", 100, 200, -1164, 0, 1000, {0, 98, 199, 12 * 4, 100 * Sector, 0}},
      {"+667 last track: the lead-out's samples are silent",
       900, 1000, 667, 0, 1000, {0, 901, 1000, 79 * 4, 100 * Sector - 667 * 4, 667 * 4}},
      {"-1164 first track: the lead-in's samples are silent",
       0, 100, -1164, 0, 1000, {1164 * 4, 0, 99, 0, 100 * Sector - 1164 * 4, 0}},
      {"+6 whole disc", 0, 1000, 6, 0, 1000, {0, 0, 1000, 6 * 4, 1000 * Sector - 6 * 4, 6 * 4}},
      {"two sectors exactly", 100, 200, 1176, 0, 1000, {0, 102, 202, 0, 100 * Sector, 0}},
      {"minus one sector exactly", 100, 200, -588, 0, 1000, {0, 99, 199, 0, 100 * Sector, 0}},
      {"beyond a second", 100, 200, 44100, 0, 1000, {0, 175, 275, 0, 100 * Sector, 0}},
      {"first sector", 0, 1, 667, 0, 1000, {0, 1, 3, 79 * 4, Sector, 0}},
      {"last sector, read from before it", 999, 1000, -667, 0, 1000,
       {0, 997, 999, 509 * 4, Sector, 0}},
      {"one-sector track at the start, all before the disc", 0, 1, -1164, 0, 1000,
       {Sector, 0, 0, 0, 0, 0}},
      {"one-sector track at the end, all after the disc", 999, 1000, 667, 0, 1000,
       {Sector, 0, 0, 0, 0, 0}},
      {"one-sector track at the end, partly", 999, 1000, 300, 0, 1000,
       {0, 999, 1000, 300 * 4, Sector - 300 * 4, 300 * 4}},
      {"audio after a data track", 400, 500, -1164, 400, 1000,
       {1164 * 4, 400, 499, 0, 100 * Sector - 1164 * 4, 0}},
      {"empty range", 100, 100, 667, 0, 1000, {0, 0, 0, 0, 0, 0}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const TOffsetWindow Window =
        OffsetWindow(Case.Start, Case.End, Case.Offset, Case.ReadableFirst, Case.ReadableEnd);
    EXPECT_EQ(Window.LeadingZeros, Case.Expected.LeadingZeros);
    EXPECT_EQ(Window.FirstSector, Case.Expected.FirstSector);
    EXPECT_EQ(Window.EndSector, Case.Expected.EndSector);
    EXPECT_EQ(Window.Skip, Case.Expected.Skip);
    EXPECT_EQ(Window.DriveBytes, Case.Expected.DriveBytes);
    EXPECT_EQ(Window.TrailingZeros, Case.Expected.TrailingZeros);
    EXPECT_EQ(Window.LeadingZeros + Window.DriveBytes + Window.TrailingZeros,
              (Case.End - Case.Start) * Sector);
    // The sectors read hold the skipped bytes and the range's, and no whole sector more.
    if (Window.DriveBytes > 0) {
      const int64_t Read = (Window.EndSector - Window.FirstSector) * Sector;
      EXPECT_GE(Read, Window.Skip + Window.DriveBytes);
      EXPECT_LT(Read - Window.Skip - Window.DriveBytes, Sector);
      EXPECT_LT(Window.Skip, Sector);
    }
  }
}

} // namespace
