#pragma once

#include "libs/cdrip/DriveReader.h"
#include "libs/cdrip/ReadOffset.h"
#include "libs/cdrip/cdrip.h"
#include "platform/DriveRegistry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cdrip {

// How a rip reads and what it found.
struct TRipReport {
  std::string Drive; // "VENDOR MODEL"; empty for a disc image
  int32_t Mode = 0;  // CDRIP_READ_*
  int32_t Offset = 0;
  int32_t OffsetSource = 0; // CDRIP_OFFSET_*
  int32_t Start = 0, End = 0;
  uint64_t SectorsRead = 0, SectorsDelivered = 0;
  uint32_t CacheErrors = 0;        // re-reads the drive's cache answered in place of the disc
  std::vector<int32_t> Suspicious; // LSNs of the disc, ascending
};

// What a rip of a drive takes from the library's settings.
struct TReadSettings {
  std::string Drive;
  int32_t Offset = 0;
  int32_t OffsetSource = 0;
  int32_t Retries = 20;
  int32_t Mode = CDRIP_READ_SECURE; // or CDRIP_READ_BURST
  // The first sector of a drive that fails alone ends the rip (TDriveReader::StopAtFailure).
  bool StopAtFailure = false;
};

// Reads the sectors [Start, End) of one disc, chunk by chunk: a disc image as stored, a
// physical or simulated drive through TDriveReader, securely or in a burst, with its read offset
// corrected.
class TRipper {
public:
  // CDRIP_OK when [Start, End) lies on audio of the disc, else CDRIP_ERR_RANGE.
  static int32_t CheckRange(const platform::TDiscToc& Toc, int32_t Start, int32_t End);
  // The range must have passed CheckRange. Null when paranoia cannot take the drive; Error
  // then says why.
  static std::unique_ptr<TRipper> Open(std::unique_ptr<platform::TDisc> Disc, int32_t Start,
                                       int32_t End, uint32_t ChunkSectors,
                                       const TReadSettings& Settings, std::string& Error);

  TRipper(std::unique_ptr<platform::TDisc> Disc, int32_t Start, int32_t End, uint32_t ChunkSectors);
  TRipper(const TRipper&) = delete;
  TRipper& operator=(const TRipper&) = delete;

  // Fills Buffer (ChunkSectors × 2352 bytes) with the next sectors. Bytes is 0 at the end of
  // the range, and 0 with an error result when a read failed or an abort word was set; every
  // later chunk fails then too.
  int32_t ReadChunk(uint8_t* Buffer, int32_t& Bytes, TAbortWords Abort);
  uint32_t ChunkSectors() const { return FChunkSectors; }
  // The drive's sector that ended the rip with StopAtFailure; -1.
  int32_t FailedSector() const { return FReader ? FReader->FailedSector() : -1; }
  const TRipReport& Report() const { return FReport; }

private:
  int32_t ReadImage(uint8_t* Buffer, uint32_t Sectors);
  int32_t ReadDrive(uint8_t* Buffer, int64_t Bytes, TAbortWords Abort);
  // Marks the disc's sectors that the range's bytes [From, From + Count) lie in.
  void MarkSuspicious(int64_t From, int64_t Count);

  std::unique_ptr<platform::TDisc> FDisc;
  std::unique_ptr<TDriveReader> FReader; // drives only
  TOffsetWindow FWindow;
  uint32_t FChunkSectors;
  int64_t FMade = 0; // bytes of the range handed out
  // The drive sector being handed out, and the bytes of it still to come.
  std::vector<uint8_t> FSector;
  int64_t FSectorAt = 0;
  int32_t FFailure = 0; // CDRIP_OK until a read fails
  TRipReport FReport;
};

} // namespace cdrip
