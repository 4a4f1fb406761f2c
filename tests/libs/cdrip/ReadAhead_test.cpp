// Reading a drive ahead of the caller, over a disc of 99 tracks: the memory it holds stays the
// same from the first track to the last, and none is left once a track is done.
#include "libs/cdrip/ReadAhead.h"

#include "libs/cdrip/cdrip.h"
#include "platform/DriveRegistry.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/VirtualDrives.h"
#include "tools/DiscImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

constexpr int64_t Sector = platform::CDSectorBytes;

TEST(ReadAheadTest, MemoryStaysFlatOverADiscOf99Tracks) {
  TTempDir Dir;
  const TScopedEnv ConfigHome{"XDG_CONFIG_HOME", Dir.Path().c_str()};
  const TScopedEnv Demo{"TAVRUNE_DEMO_DISC", Dir.File("no-demo.cue").c_str()};
  std::vector<tools::TTrackSpec> Tracks;
  for (int I = 0; I < 99; ++I)
    Tracks.push_back({false, 60, 0, "pattern " + std::to_string(I)});
  const tools::TDiscLayout Layout = tools::WriteDiscImage(Tracks, Dir.File("disc.cue"));
  WriteDrivesIni(Dir.Path(), {}, {{Layout.CueFile, {}}});
  const std::vector<platform::TDriveInfo> Drives = platform::CDDrives();
  const auto Drive = std::ranges::find(Drives, "TAVRUNE SIMDRIVE", &platform::TDriveInfo::Identity);
  ASSERT_NE(Drive, Drives.end());

  // Chunks of 5 sectors and room for 5 of them: every track is longer than the ring.
  constexpr uint32_t ChunkSectors = 5;
  constexpr int64_t AheadBytes = 5 * ChunkSectors * Sector;
  std::vector<int64_t> Held;
  for (size_t Track = 0; Track < Tracks.size(); ++Track) {
    SCOPED_TRACE(Track + 1);
    const int32_t Start = static_cast<int32_t>(Layout.Starts[Track]);
    const int32_t End = Start + 60;
    std::string Error;
    std::unique_ptr<cdrip::TRipper> Ripper = cdrip::TRipper::Open(
        platform::OpenDisc(Drive->Letter), Start, End, ChunkSectors, {}, Error);
    ASSERT_TRUE(Ripper) << Error;
    int64_t Most = 0;
    std::vector<uint8_t> Bytes, Buffer(ChunkSectors * Sector);
    {
      cdrip::TReadAhead Ahead(std::move(Ripper), AheadBytes);
      const int32_t Abort = 0;
      int32_t Got = 0, Result;
      while ((Result = Ahead.ReadChunk(Buffer.data(), Got, &Abort)) == CDRIP_OK && Got > 0) {
        Bytes.insert(Bytes.end(), Buffer.begin(), Buffer.begin() + Got);
        Most = std::max(Most, cdrip::TReadAhead::HeldBytes());
      }
      ASSERT_EQ(Result, CDRIP_OK);
      EXPECT_EQ(Ahead.Report().SectorsDelivered, 60u);
      EXPECT_EQ(Ahead.Report().Mode, CDRIP_READ_SECURE);
    }
    EXPECT_TRUE(Bytes == BinSectors(Layout.BinFile, Start, End));
    EXPECT_EQ(cdrip::TReadAhead::HeldBytes(), 0);
    Held.push_back(Most);
  }
  EXPECT_EQ(Held.front(), AheadBytes);
  EXPECT_EQ(std::ranges::count(Held, Held.front()), 99) << "the same on every track";
}

} // namespace
