#pragma once

#include "disc/AccurateRip.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A drive's read offset, in samples, as AccurateRip knows it: from its list of drives
// (DriveOffsets.bin), and found on a disc the database knows when the tracks match at another
// offset than the one read with.
namespace disc {

struct TDriveOffsetEntry {
  std::string Name; // "VENDOR - MODEL" as the list spells it
  int32_t Offset = 0;
  bool operator==(const TDriveOffsetEntry&) const = default;
};

// The list: records of 69 bytes, each the offset (signed 16 bits, little-endian), the name in
// 32 bytes padded with NULs, then counts that are not read here. Null when the bytes are not
// whole records, or hold none.
std::optional<std::vector<TDriveOffsetEntry>> ParseDriveOffsets(std::string_view Bytes);
std::string DriveOffsetsBytes(const std::vector<TDriveOffsetEntry>& Entries);

// The drive's offset in the list. Vendor and model are matched as the drive reports them,
// ignoring case and runs of blanks.
std::optional<int32_t> FindDriveOffset(const std::vector<TDriveOffsetEntry>& Entries,
                                       std::string_view Vendor, std::string_view Model);

struct TDriveOffsetsLookup {
  std::optional<std::vector<TDriveOffsetEntry>> Entries;
  std::string Reason; // why there is no list
};
// The list from the cache, else fetched once from BASE/DriveOffsets.bin and kept. Blocking.
TDriveOffsetsLookup LookupDriveOffsets(const std::atomic<bool>* Cancel,
                                       std::chrono::milliseconds Timeout);

// The read offset that makes this disc's tracks match the database, relative to the offset the
// rip was read with: add it to that offset. Tracks are matched by the CRC of their sector 450 at
// every offset within MaxOffset; the offset most tracks agree on wins. Each checksum set goes
// with its track's database slot. None when no track matches at any offset.
struct TTrackForOffset {
  std::optional<size_t> Slot;
  const TTrackChecksums* Checksums = nullptr;
};
struct TDetectedOffset {
  int32_t Offset = 0;
  uint32_t Tracks = 0; // how many tracks match at it
};
std::optional<TDetectedOffset> DetectOffset(const std::vector<TArPressing>& Pressings,
                                            const std::vector<TTrackForOffset>& Tracks);

// The settings file's keys: a drive's offset in [ReadOffsets] as "VENDOR MODEL=+N", and one found
// on a single disc, waiting for a second, in [DetectedOffsets] as "VENDOR MODEL=+N DISCID".
std::string DriveKey(std::string_view Vendor, std::string_view Model);
std::string OffsetText(int32_t Offset); // "+667", "-1164", "0"
// Records an offset found on the disc DiscId. Once a different disc agreed on it, the offset goes
// into [ReadOffsets] and true is returned. Raises the INI writer's error when the file cannot be
// written.
bool RememberDetectedOffset(const std::string& SettingsFile, const std::string& Drive,
                            int32_t Offset, const std::string& DiscId);

} // namespace disc
