#pragma once

// The library on a simulated drive of a disc of four tracks of patterns, for the tests of
// reading drives: the settings file, the drive's keys, the disc's true audio and the report.
#include "libs/cdrip/cdrip.h"

#include "platform/DriveRegistry.h"
#include "runtime/IniFile.h"
#include "tests/libs/cdrip/RipRange.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/VirtualDrives.h"
#include "tools/DiscImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using TKeys = std::vector<std::pair<std::string, std::string>>;
using TClock = std::chrono::steady_clock;

constexpr int64_t Sector = platform::CDSectorBytes;

// Four tracks of patterns, 1 minute in all, so that every byte is known.
const std::vector<tools::TTrackSpec> FourTracks = {{false, 1500, 0, "pattern 1"},
                                                   {false, 1200, 0, "pattern 2"},
                                                   {false, 700, 20, "pattern 3"},
                                                   {false, 1100, 0, "pattern 4"}};

class CDRipDriveTest : public testing::Test {
protected:
  TTempDir Dir;
  const TScopedEnv ConfigHome{"XDG_CONFIG_HOME", Dir.Path().c_str()};
  const TScopedEnv Demo{"TAVRUNE_DEMO_DISC", Dir.File("no-demo.cue").c_str()};
  const int32_t Physical = static_cast<int32_t>(
      std::ranges::count(platform::CDDrives(), false, &platform::TDriveInfo::Virtual));
  const std::string Settings = Dir.File("cdr.ini");
  const tools::TDiscLayout Layout = tools::WriteDiscImage(FourTracks, Dir.File("disc.cue"));

  void TearDown() override { CR_DeInit(); }

  // The settings file with Text, then the loader's keys and CR_Init.
  void Init(std::string_view Text = "") {
    std::ofstream(Settings, std::ios::binary) << Text;
    TIniFile(Settings).WriteString("CD-ROM", "nActive", "0");
    ASSERT_EQ(CR_Init(Settings.c_str()), CDRIP_OK);
  }

  // One simulated drive of Cue with these keys, the active drive.
  void Insert(TKeys Keys, const std::string& Cue = "") {
    WriteDrivesIni(Dir.Path(), {}, {{Cue.empty() ? Layout.CueFile : Cue, std::move(Keys)}});
    ASSERT_EQ(CR_SetActiveCDROM(Physical), CDRIP_OK);
    ASSERT_EQ(CR_ReadToc(), CDRIP_OK);
  }

  int32_t Start(int32_t Track) const { return static_cast<int32_t>(Layout.Starts[Track - 1]); }
  int32_t End(int32_t Track) const {
    return Track < 4 ? Start(Track + 1) : static_cast<int32_t>(Layout.LeadOut);
  }

  // The disc's audio of [First, Last), with silence where a drive with this offset would have
  // to read before or after the disc.
  std::vector<uint8_t> Audio(int32_t First, int32_t Last, int32_t Offset) const {
    std::vector<uint8_t> Bytes = BinSectors(Layout.BinFile, First, Last);
    const int64_t DiscSamples = int64_t{Layout.LeadOut} * 588;
    for (int64_t Sample = int64_t{First} * 588; Sample < int64_t{Last} * 588; ++Sample)
      if (Sample + Offset < 0 || Sample + Offset >= DiscSamples)
        std::memset(&Bytes[static_cast<size_t>(Sample - int64_t{First} * 588) * 4], 0, 4);
    return Bytes;
  }

  static CDRIPREPORT Report() {
    CDRIPREPORT Result{};
    EXPECT_EQ(CR_GetRipReport(&Result), CDRIP_OK);
    return Result;
  }

  static std::vector<int32_t> Suspicious() {
    std::vector<int32_t> Sectors;
    for (int32_t I = 0; I < Report().nSuspicious; ++I)
      Sectors.push_back(CR_GetSuspiciousSector(I));
    EXPECT_EQ(CR_GetSuspiciousSector(Report().nSuspicious), -1);
    return Sectors;
  }
};
