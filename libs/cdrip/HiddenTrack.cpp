#include "libs/cdrip/HiddenTrack.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace cdrip {
namespace {

constexpr int32_t SectorBytes = platform::CDSectorBytes;
// Checked a command's worth at a time, so that the read ends soon after the first sound.
constexpr uint32_t ScanChunkSectors = 25;

// The first sample of Bytes beyond the bound, from 0; -1 when none. Peak takes every sample.
int64_t FirstLoud(const uint8_t* Bytes, int32_t Count, int32_t& Peak) {
  for (int32_t At = 0; At + 1 < Count; At += 2) {
    int16_t Sample;
    std::memcpy(&Sample, Bytes + At, 2);
    const int32_t Magnitude = std::abs(int32_t{Sample});
    Peak = std::max(Peak, Magnitude);
    if (Magnitude > CDRIP_NEAR_SILENCE_PEAK)
      return At / 2;
  }
  return -1;
}

} // namespace

int32_t ScanHiddenTrack(std::unique_ptr<platform::TDisc> Disc, TReadSettings Settings,
                        TAbortWords Abort, THiddenScan& Scan) {
  Scan = {};
  const platform::TTocTrack& First = Disc->Toc().Tracks.front();
  if (!First.Audio || First.Lsn <= 0)
    return CDRIP_OK;
  Scan.End = First.Lsn;
  Scan.Class = CDRIP_HIDDEN_UNREADABLE;
  // Secure, so that a misread sector is no sound; a sector that fails ends the look.
  Settings.Mode = CDRIP_READ_SECURE;
  Settings.Retries = 1;
  Settings.StopAtFailure = true;
  std::string Error;
  std::unique_ptr<TRipper> Ripper =
      TRipper::Open(std::move(Disc), 0, Scan.End, ScanChunkSectors, Settings, Error);
  if (!Ripper)
    return CDRIP_ERR_DRIVE;
  std::vector<uint8_t> Chunk(ScanChunkSectors * SectorBytes);
  for (;;) {
    // An image's reads do not look at the words.
    if (Abort.Set())
      return CDRIP_ERR_ABORTED;
    int32_t Bytes = 0;
    const int32_t Result = Ripper->ReadChunk(Chunk.data(), Bytes, Abort);
    const TRipReport& Report = Ripper->Report();
    Scan.SectorsRead = Report.SectorsRead;
    if (Result == CDRIP_ERR_READ) {
      // The drive's sector, or the image's chunk, that could not be read.
      const int32_t Failed = Ripper->FailedSector();
      Scan.FirstUnreadable = Failed >= 0 ? Failed : Scan.SectorsScanned;
      return CDRIP_OK;
    }
    if (Result != CDRIP_OK)
      return Result;
    if (!Report.Suspicious.empty()) {
      Scan.FirstUnreadable = Report.Suspicious.front();
      return CDRIP_OK;
    }
    if (Bytes == 0)
      break;
    const int32_t At = Scan.SectorsScanned;
    Scan.SectorsScanned += Bytes / SectorBytes;
    if (const int64_t Loud = FirstLoud(Chunk.data(), Bytes, Scan.Peak); Loud >= 0) {
      Scan.FirstSound = At + static_cast<int32_t>(Loud * 4 / SectorBytes);
      Scan.Class = CDRIP_HIDDEN_AUDIO;
      return CDRIP_OK;
    }
  }
  Scan.Class = Scan.Peak == 0 ? CDRIP_HIDDEN_SILENCE : CDRIP_HIDDEN_NEAR_SILENCE;
  return CDRIP_OK;
}

} // namespace cdrip
