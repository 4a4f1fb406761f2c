#pragma once

#include "platform/DriveRegistry.h"
#include "platform/IniReader.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

// Simulated drives: a CUE/BIN image behind a drive that reads like a physical one, with a read
// offset, a cache, a speed and sectors that misbehave, as the keys of a drive in the
// [Simulated] section of drives.ini say:
//
//   Drive1=/path/album.cue
//   Drive1Model=TAVRUNE SIMDRIVE     the vendor (first word) and model it reports
//   Drive1Offset=+667                its read offset in samples
//   Drive1Errors=12000-12009,15000   LSNs whose reads fail every time
//   Drive1Scratch=13000-13004        LSNs that read wrong, differently each time
//   Drive1Flaky=14000-14002:3        LSNs that read wrong (differently) 3 times, then right
//   Drive1Stable=16000               LSNs that read the same wrong data every time
//   Drive1Cache=1024                 KiB it caches: a re-read inside returns the cached bytes
//   Drive1Speed=40                   x realtime, a seek costing 50 ms; 0: no limit
//   Drive1FailMs=1000                ms a command that fails takes (the drive's own retries)
//   Drive1Sessions=2                 the last track is a second session (an Enhanced CD)
//   Drive1Revision=1.00              the firmware revision it reports
//   Drive1Subchannel=q               what its READ CD gives of the subchannel: q (formatted Q),
//                                    raw (P to W), none (it refuses subchannel reads)
//   Drive1TocFlags=1                 0: its table has no pre-emphasis and copy bits, which its
//                                    Q subchannel still has (as some discs are mastered)
//
// Sector lists name the drive's LSNs, as it is asked for them. A read is one command, as a
// READ CD is: it delivers every sector asked for, or fails as a whole. Its table of contents
// has what a drive's has: no pregaps or index points, which it tells only through the Q
// subchannel of each sector, made from its image's cue sheet (INDEX and FLAGS lines).
namespace platform {

// LSNs from First to Last, both included.
struct TLsnRange {
  int32_t First = 0;
  int32_t Last = 0;
  bool operator==(const TLsnRange&) const = default;
};

struct TFlakyRange {
  TLsnRange Sectors;
  uint32_t WrongReads = 1;
  bool operator==(const TFlakyRange&) const = default;
};

// What the keys of one simulated drive say.
struct TDriveSimulation {
  std::string Image; // the cue sheet, as drives.ini names it
  std::string Model = "TAVRUNE SIMDRIVE";
  int32_t Offset = 0;
  std::vector<TLsnRange> Errors, Scratch, Stable;
  std::vector<TFlakyRange> Flaky;
  uint32_t CacheKiB = 0;
  uint32_t Speed = 0;
  uint32_t FailMs = 1000;
  uint32_t Sessions = 1;
  std::string Revision = "1.00";
  // What READ CD gives of the subchannel; none when the drive refuses it.
  std::optional<TSubchannelFormat> Subchannel = TSubchannelFormat::Q;
  bool TocFlags = true;
  bool operator==(const TDriveSimulation&) const = default;
};

// The drives of a [Simulated] section in the order of their numbers; the ones without an image
// are left out. A value that cannot be read is left at its default, and Problems gets a line
// that says so.
std::vector<TDriveSimulation> ParseSimulatedDrives(const TIniReader::TValues& Section,
                                                   std::vector<std::string>& Problems);

// The drive itself, shared by every disc opened in it. Thread-safe.
class TSimulatedDrive {
public:
  explicit TSimulatedDrive(TDriveSimulation Spec);

  const TDriveSimulation& Spec() const { return FSpec; }

  // One command: reads Count sectors from Lsn as the drive delivers them, the disc's audio
  // coming from Image (a handle on the drive's image) and Toc. Returns Count, or -1 with errno
  // EIO and nothing delivered when any of them is refused: at once when it lies outside the
  // disc's audio (lead-in, lead-out, data tracks, the gap between sessions), after FailMs when
  // it is an Errors sector. Sleeps for the time the read takes: FailMs for a failure, else the
  // sectors not in the cache at the speed, and a seek when they do not follow the last read.
  long Read(_CdIo* Image, const TDiscToc& Toc, int32_t Lsn, long Count, void* Buffer);

  // One command: READ CD of the sector Lsn with its subchannel in Format, into Out. The Q is
  // made from Layout, the image's own table (pregaps, index points and control bits). Fails as
  // Read does, and at once when the drive gives no subchannel in Format. Takes the time of a
  // sector read from the disc.
  bool ReadSubchannel(const TDiscToc& Layout, int32_t Lsn, TSubchannelFormat Format, uint8_t* Out);

  // Another disc went in: the cache and the count of flaky reads start again.
  void DiscChanged();

private:
  // Under FLock: the time FromDisc sectors read from the disc from Lsn on take at the speed,
  // with a seek when they do not follow the last read; the head is at To then.
  double Travel(int32_t Lsn, long FromDisc, int32_t To);
  bool ImageAudio(_CdIo* Image, const TDiscToc& Toc, int64_t FirstSample, long Sectors,
                  std::vector<uint8_t>& Audio);
  // Under FLock: the bytes the drive delivers for one sector whose true bytes are in Sector;
  // false when they came from the cache.
  bool Deliver(int32_t Lsn, uint8_t* Sector);
  void Remember(int32_t Lsn, const uint8_t* Sector);

  const TDriveSimulation FSpec;
  const size_t FCacheSectors;
  // Guarded by FLock.
  std::mutex FLock;
  std::mt19937_64 FNoise{0x5EC7012};
  std::map<int32_t, uint32_t> FWrongReadsLeft;
  std::map<int32_t, std::vector<uint8_t>> FCache;
  std::deque<int32_t> FCacheOrder; // oldest first
  int32_t FNextLsn = -1;           // where the head is; -1 after a failed read
};

} // namespace platform
