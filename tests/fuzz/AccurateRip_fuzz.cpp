// The readers of AccurateRip's files, on any bytes: a disc's database file (dBAR) and the list of
// drive offsets. A database file is taken only whole, and then reads back to the very bytes; a
// verdict on any of its slots has a text. The list is taken only as whole records, each name
// within its field and free of NULs, and reads back to the same entries.
#include "disc/AccurateRip.h"
#include "disc/DriveOffsets.h"
#include "tests/fuzz/FuzzSupport.h"

#include <string_view>

namespace {

void Database(std::string_view Bytes) {
  const auto Pressings = disc::ParseDatabaseFile(Bytes);
  if (!Pressings)
    return;
  Check(!Pressings->empty(), "a database file holds a pressing");
  Check(disc::DatabaseFileBytes(*Pressings) == Bytes, "a database file reads back to its bytes");
  disc::TTrackChecksums Sums;
  Sums.Whole = true;
  Sums.ArV1 = Pressings->front().Entries.front().Crc;
  Sums.ArV2 = ~Sums.ArV1;
  for (size_t Slot = 0; Slot <= Pressings->front().Entries.size(); ++Slot) {
    const disc::TArResult Result = disc::VerifyTrack(*Pressings, Slot, Sums);
    Check(!Result.Text().empty(), "a verdict has a text");
    Check(Result.Verdict != disc::TArVerdict::NotChecked, "whole checksums are checked");
  }
}

void DriveList(std::string_view Bytes) {
  const auto Entries = disc::ParseDriveOffsets(Bytes);
  Check(Entries.has_value() == (!Bytes.empty() && Bytes.size() % 69 == 0),
        "the list is taken exactly when it is whole records");
  if (!Entries)
    return;
  Check(Entries->size() == Bytes.size() / 69, "one entry a record");
  for (const disc::TDriveOffsetEntry& Entry : *Entries)
    Check(Entry.Name.size() <= 32 && Entry.Name.find('\0') == std::string::npos,
          "a name lies within its field");
  Check(disc::ParseDriveOffsets(disc::DriveOffsetsBytes(*Entries)) == Entries,
        "the list reads back to its entries");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view Bytes(reinterpret_cast<const char*>(Data), Size);
  NothingEscapes([&] { Database(Bytes); }, "the database file's reader raised");
  NothingEscapes([&] { DriveList(Bytes); }, "the drive list's reader raised");
  return 0;
}
