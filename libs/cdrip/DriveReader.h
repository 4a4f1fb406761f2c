#pragma once

#include "platform/DriveRegistry.h"

#include <chrono>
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

// The drive's sectors a reader reads, [First, End), within the run of audio around them that
// the drive reads in one go, [RunFirst, RunEnd).
struct TReadSpan {
  int32_t First = 0, End = 0;
  int32_t RunFirst = 0, RunEnd = 0;
};

// Reads a physical or simulated drive through paranoia, sector by sector, and says of each
// sector whether it was read exactly. Every read paranoia makes of the drive comes through
// this reader, which asks the drive itself, one command at a time (READ CD of at most the
// drive's transfer limit: all of it comes, or the command fails), without libcdio's retries:
// - the abort words are read before every command, so that an abort ends a read within one;
// - a command of several sectors that fails is asked again one sector at a time, so that
//   only a sector that fails alone is charged a try (the failed command counting as its
//   first); a sector that used its budget of tries is given up: paranoia gets silence for
//   it without asking the drive, and verifies what can be read;
// - a re-read that paranoia compares must come from the disc, not from the drive's cache. A
//   command that makes the drive go back to sectors it delivered lately (within FlushSectors)
//   is timed: a drive that reads the disc for it takes a seek (MinSeekMs at least); one that
//   answers at once, and takes a seek (FarSeekMs) for a sector far away, has a cache (and so
//   has a physical drive that paranoia finds answering its seek back at once). From then on,
//   before a stretch of reading reaches a sector the drive delivered lately and no two reads
//   agree on, the cache is flushed by reading FlushSectors sectors at the far end of the run
//   of audio, away from the span, and the command after the flush is timed again: when it
//   still comes at once, the cache was not defeated (CacheErrors, as paranoia's sign where
//   the reader cannot tell a cache), and its reads are not counted;
// - it keeps what each read of a sector gave, so that a sector handed out is exact when two
//   reads of the drive gave its bytes; where paranoia could not verify within the budget (it
//   skips), the sectors no two reads agree on are suspicious, as are the sectors that never
//   read.
// Paranoia reads the span alone, so that the damage of other tracks costs a track nothing.
// In a burst the reader reads the drive itself, each sector once, in order, a command at a
// time: a sector that fails is tried as above, and is suspicious only when it never reads.
// One thread uses a reader at a time.
class TDriveReader {
public:
  // More than the 4 MiB that drives cache.
  static constexpr long FlushSectors = 2048;
  // Paranoia's bound: no drive goes back on the disc faster.
  static constexpr std::chrono::milliseconds MinSeekMs{6};
  // A drive that goes far away faster cannot be told from its cache.
  static constexpr std::chrono::milliseconds FarSeekMs{20};

  // Reads the span of Disc, through paranoia or in a burst. Null when the drive cannot be read
  // as audio; Error then says why, as the drive said it.
  static std::unique_ptr<TDriveReader> Open(platform::TDisc& Disc, TReadSpan Span, int32_t Retries,
                                            bool Burst, std::string& Error);
  TDriveReader(platform::TDisc& Disc, TReadSpan Span, int32_t Retries);
  TDriveReader(const TDriveReader&) = delete;
  TDriveReader& operator=(const TDriveReader&) = delete;

  // The next sector's 2352 bytes: CDRIP_OK, CDRIP_ERR_ABORTED once an abort word is set, or
  // CDRIP_ERR_READ when the drive can no longer be read (the disc gone).
  int32_t Next(uint8_t* Sector, bool& Suspicious, TAbortWords Abort);
  // The sectors of every command the drive was given, each try counted.
  uint64_t SectorsRead() const { return FSectorsRead; }
  // From now on the first sector that fails alone ends the read (Next fails with
  // CDRIP_ERR_READ) instead of being tried again: for a look at the disc that a sector it cannot
  // read makes pointless.
  void StopAtFailure() { FStopAtFailure = true; }
  // The sector that ended the read so; -1.
  int32_t FailedSector() const { return FFailedSector; }
  // The re-reads the drive answered from its cache although they had to come from the disc.
  uint32_t CacheErrors() const { return FCacheErrors; }

  // Paranoia's callbacks, for the reader of this thread.
  static long ReadAudio(cdrom_drive_s* Drive, void* Buffer, int32_t Lsn, long Count);
  static void Progress(long Position, int Mode);

private:
  struct TReads {
    uint32_t Failures = 0;
    std::vector<std::pair<uint64_t, uint32_t>> Digests; // what came back, and how often
  };
  // What is known of the drive's cache.
  enum class TCache { Unknown, None, Flushed };

  // The next sector through paranoia, or in a burst from the block read last.
  int32_t NextVerified(uint8_t* Sector);
  int32_t NextInBurst(uint8_t* Sector);
  long Read(void* Buffer, int32_t Lsn, long Count);
  // One command of the drive: Count, or -1 when it failed. Counts and times it.
  long Command(void* Buffer, int32_t Lsn, long Count);
  // How many sectors from At, Left at most, one command asks for.
  long CommandSectors(int32_t At, long Left) const;
  void Failed(int32_t At, long Count);
  void Keep(int32_t At, long Count, const uint8_t* Sectors);
  // Whether the drive delivered Lsn of the span so lately that its cache may hold it; and
  // whether, besides, paranoia still needs it read (not handed out, no two reads agree).
  bool Recent(int32_t Lsn) const;
  bool NeedsDisc(int32_t Lsn) const;
  // Whether a sector far from the span takes the drive a seek; false when there is none.
  bool FarTakesASeek();
  void Flush();
  bool GivenUp(int32_t Lsn) const;
  bool Aborted() const;
  bool Judge(int32_t Lsn, const uint8_t* Sector);

  // The disc goes last: paranoia and the drive use its handle.
  platform::TDisc& FDisc;
  std::unique_ptr<cdrom_drive_s, TCddaDeleter> FDrive;
  std::unique_ptr<cdrom_paranoia_s, TParanoiaDeleter> FParanoia; // none in a burst
  const TReadSpan FSpan;
  const int32_t FRetries;
  bool FStopAtFailure = false;
  int32_t FFailedSector = -1;
  long FAtOnce = 1; // the drive's transfer limit
  int32_t FNext;
  TAbortWords FAbort; // during Next
  std::unordered_map<int32_t, TReads> FReads;
  std::set<int32_t> FSkips; // sectors where paranoia stopped verifying
  bool FInSkip = false;
  uint64_t FSectorsRead = 0;
  // A command of several sectors failed: up to here the sectors are asked one at a time, and
  // the first that fails alone is charged that command too.
  int32_t FAloneUntil = 0;
  // The last command: where it left the head (-1 after a failure) and how long it took.
  int32_t FHead = -1;
  std::chrono::steady_clock::duration FTook{};
  // The cache: the sectors the drive delivered, the count after the last delivery of each
  // sector of the span (0: none), and whether this stretch of reading had the cache flushed.
  TCache FCache = TCache::Unknown;
  uint64_t FServed = 0;
  std::vector<uint64_t> FServedAt;
  bool FStretchFlushed = false;
  // Where the cache is flushed: the audio away from the span, where the next flush begins,
  // and the sector farthest off.
  int32_t FAwayFirst = 0, FAwayEnd = 0, FFlushAt = 0, FFar = -1;
  uint32_t FCacheErrors = 0;
  std::vector<uint8_t> FScratch; // for paranoia's reads that only move the head, and flushes
  // A burst's block, from sector FBlockFirst, and how many of its sectors it holds.
  std::vector<uint8_t> FBlock;
  int32_t FBlockFirst = 0;
  long FBlockSectors = 0;
};

} // namespace cdrip
