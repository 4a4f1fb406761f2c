#pragma once

#include "platform/DriveRegistry.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct cdrom_drive_s;
struct cdrom_paranoia_s;

namespace cdrip {

// The words that end a read once either is set (each read atomically): the caller's abort word
// and the library's own, set when the rip is closed. Either may be null.
struct TAbortWords {
  const int32_t* Caller = nullptr;
  const int32_t* Own = nullptr;
  bool Set() const;
};

struct TCddaDeleter {
  void operator()(cdrom_drive_s* Drive) const;
};
struct TParanoiaDeleter {
  void operator()(cdrom_paranoia_s* Paranoia) const;
};

// Reads a physical or simulated drive through paranoia, sector by sector, and says of each
// sector whether it was read exactly. Every read paranoia makes of the drive comes through
// this reader, which
// - fails at once once an abort word is set, so that paranoia gives up within a read;
// - tries a sector that fails again, up to the budget of retries, and then hands paranoia
//   silence for it: paranoia verifies what can be read, and the sector is reported;
// - keeps what each read of a sector gave, so that a sector handed out is exact when two reads
//   of the drive gave its bytes; where paranoia could not verify within the budget (it skips),
//   the sectors no two reads agree on are suspicious, as are the sectors that never read.
// In a burst the reader reads the drive itself, each sector once, in order, a block at a time:
// a sector that fails is tried again as above, and is suspicious only when it never reads.
// One thread uses a reader at a time.
class TDriveReader {
public:
  // Reads Disc from sector First on, through paranoia up to End (the end of the audio around
  // it, which paranoia reads into to compare), or in a burst up to End (the last sector needed,
  // plus one). Null when the drive cannot be read as audio; Error then says why, as the drive
  // said it.
  static std::unique_ptr<TDriveReader> Open(platform::TDisc& Disc, int32_t First, int32_t End,
                                            int32_t Retries, bool Burst, std::string& Error);
  TDriveReader(platform::TDisc& Disc, int32_t First, int32_t End, int32_t Retries);
  TDriveReader(const TDriveReader&) = delete;
  TDriveReader& operator=(const TDriveReader&) = delete;

  // The next sector's 2352 bytes: CDRIP_OK, CDRIP_ERR_ABORTED once an abort word is set, or
  // CDRIP_ERR_READ when the drive can no longer be read (the disc gone).
  int32_t Next(uint8_t* Sector, bool& Suspicious, TAbortWords Abort);
  // The sectors the drive was asked for, every try counted.
  uint64_t SectorsRead() const { return FSectorsRead; }

  // Paranoia's callbacks, for the reader of this thread.
  static long ReadAudio(cdrom_drive_s* Drive, void* Buffer, int32_t Lsn, long Count);
  static void Progress(long Position, int Mode);

private:
  struct TReads {
    uint32_t Failures = 0;
    std::vector<std::pair<uint64_t, uint32_t>> Digests; // what came back, and how often
  };

  // The next sector through paranoia, or in a burst from the block read last.
  int32_t NextVerified(uint8_t* Sector);
  int32_t NextInBurst(uint8_t* Sector);
  long Read(void* Buffer, int32_t Lsn, long Count);
  long DriveRead(void* Buffer, int32_t Lsn, long Count);
  bool GivenUp(int32_t Lsn) const;
  bool Aborted() const;
  bool Judge(int32_t Lsn, const uint8_t* Sector);

  // The disc goes last: paranoia and the drive use its handle.
  platform::TDisc& FDisc;
  std::unique_ptr<cdrom_drive_s, TCddaDeleter> FDrive;
  std::unique_ptr<cdrom_paranoia_s, TParanoiaDeleter> FParanoia; // none in a burst
  // A physical drive's own read, which the reader wraps.
  long (*FDriveRead)(cdrom_drive_s*, void*, int32_t, long) = nullptr;
  const int32_t FRetries;
  int32_t FNext;
  const int32_t FEnd;
  TAbortWords FAbort; // during Next
  std::unordered_map<int32_t, TReads> FReads;
  std::set<int32_t> FSkips; // sectors where paranoia stopped verifying
  bool FInSkip = false;
  uint64_t FSectorsRead = 0;
  std::vector<uint8_t> FScratch; // for paranoia's reads that only move the head
  // A burst's block, from sector FBlockFirst, and how many of its sectors it holds.
  std::vector<uint8_t> FBlock;
  int32_t FBlockFirst = 0;
  long FBlockSectors = 0;
};

} // namespace cdrip
