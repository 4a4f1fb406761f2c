#include "disc/DriveOffsets.h"

#include "disc/Cache.h"
#include "disc/Http.h"
#include "platform/IniReader.h"
#include "runtime/IniFile.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <map>

namespace disc {
namespace {

constexpr size_t RecordBytes = 69;
constexpr size_t NameBytes = 32;
// The list holds a few thousand drives.
constexpr size_t MaxListBytes = 4u << 20;
constexpr const char* CacheName = "accuraterip/DriveOffsets.bin";

// Upper case, blanks trimmed and each run of them one space.
std::string Normalised(std::string_view Text) {
  std::string Result;
  bool Blank = false;
  for (const char C : Text) {
    if (std::isspace(static_cast<unsigned char>(C))) {
      Blank = true;
      continue;
    }
    if (Blank && !Result.empty())
      Result += ' ';
    Blank = false;
    Result += static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  }
  return Result;
}

std::optional<int32_t> ParseOffset(std::string_view Text) {
  if (!Text.empty() && Text.front() == '+')
    Text.remove_prefix(1);
  int32_t Value = 0;
  const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  if (Error != std::errc() || End != Text.data() + Text.size())
    return std::nullopt;
  return Value;
}

} // namespace

std::optional<std::vector<TDriveOffsetEntry>> ParseDriveOffsets(std::string_view Bytes) {
  if (Bytes.empty() || Bytes.size() % RecordBytes != 0)
    return std::nullopt;
  std::vector<TDriveOffsetEntry> Entries;
  for (size_t At = 0; At < Bytes.size(); At += RecordBytes) {
    const auto Low = static_cast<uint8_t>(Bytes[At]);
    const auto High = static_cast<uint8_t>(Bytes[At + 1]);
    const std::string_view Field = Bytes.substr(At + 2, NameBytes);
    Entries.push_back({std::string(Field.substr(0, Field.find('\0'))),
                       static_cast<int16_t>(static_cast<uint16_t>(Low | High << 8))});
  }
  return Entries;
}

std::string DriveOffsetsBytes(const std::vector<TDriveOffsetEntry>& Entries) {
  std::string Bytes;
  for (const TDriveOffsetEntry& Entry : Entries) {
    const auto Offset = static_cast<uint16_t>(Entry.Offset);
    std::string Record(RecordBytes, '\0');
    Record[0] = static_cast<char>(Offset & 0xFF);
    Record[1] = static_cast<char>(Offset >> 8);
    Entry.Name.copy(Record.data() + 2, std::min(Entry.Name.size(), NameBytes));
    Bytes += Record;
  }
  return Bytes;
}

std::optional<int32_t> FindDriveOffset(const std::vector<TDriveOffsetEntry>& Entries,
                                       std::string_view Vendor, std::string_view Model) {
  const std::string Wanted = Normalised(std::string(Vendor) + " - " + std::string(Model));
  for (const TDriveOffsetEntry& Entry : Entries)
    if (Normalised(Entry.Name) == Wanted)
      return Entry.Offset;
  return std::nullopt;
}

TDriveOffsetsLookup LookupDriveOffsets(const std::atomic<bool>* Cancel,
                                       std::chrono::milliseconds Timeout) {
  TDriveOffsetsLookup Lookup;
  if (const std::optional<std::string> Cached = ReadCache(CacheName)) {
    Lookup.Entries = ParseDriveOffsets(*Cached);
    if (Lookup.Entries)
      return Lookup;
  }
  THttpRequest Request;
  Request.Url = AccurateRipBase() + "/DriveOffsets.bin";
  Request.UserAgent = ProgramUserAgent();
  Request.Timeout = Timeout;
  Request.MaxBytes = MaxListBytes;
  Request.Cancel = Cancel;
  const THttpAnswer Answer = HttpGet(Request);
  if (!Answer.Ok()) {
    Lookup.Reason = !Answer.Error.empty() ? Answer.Error
                                          : "the server answered " + std::to_string(Answer.Status);
    return Lookup;
  }
  Lookup.Entries = ParseDriveOffsets(Answer.Body);
  if (!Lookup.Entries) {
    Lookup.Reason = "the answer is not AccurateRip's list of drives";
    return Lookup;
  }
  WriteCache(CacheName, Answer.Body);
  return Lookup;
}

std::optional<TDetectedOffset> DetectOffset(const std::vector<TArPressing>& Pressings,
                                            const std::vector<TTrackForOffset>& Tracks) {
  // For each offset, the tracks that match at it.
  std::map<int32_t, uint32_t> Votes;
  for (const TTrackForOffset& Track : Tracks) {
    if (!Track.Slot || !Track.Checksums || Track.Checksums->OffsetCrcs.empty())
      continue;
    std::vector<int32_t> Matches;
    for (const TArPressing& Pressing : Pressings) {
      if (*Track.Slot >= Pressing.Entries.size())
        continue;
      const TArEntry& Entry = Pressing.Entries[*Track.Slot];
      // A slot without submissions, or of a track too short, has no CRC to find.
      if (Entry.Confidence == 0 || Entry.OffsetCrc == 0)
        continue;
      for (int32_t Offset = -MaxOffset; Offset <= MaxOffset; ++Offset)
        if (Track.Checksums->OffsetCrc(Offset) == Entry.OffsetCrc)
          Matches.push_back(Offset);
    }
    std::sort(Matches.begin(), Matches.end());
    Matches.erase(std::unique(Matches.begin(), Matches.end()), Matches.end());
    for (const int32_t Offset : Matches)
      ++Votes[Offset];
  }
  if (Votes.empty())
    return std::nullopt;
  // Of offsets as many tracks agree on, the smallest is the likelier.
  const auto Best = std::max_element(Votes.begin(), Votes.end(), [](const auto& A, const auto& B) {
    return A.second < B.second || (A.second == B.second && std::abs(A.first) > std::abs(B.first));
  });
  return TDetectedOffset{Best->first, Best->second};
}

std::string DriveKey(std::string_view Vendor, std::string_view Model) {
  return Normalised(std::string(Vendor) + " " + std::string(Model));
}

std::string OffsetText(int32_t Offset) {
  return Offset > 0 ? "+" + std::to_string(Offset) : std::to_string(Offset);
}

bool RememberDetectedOffset(const std::string& SettingsFile, const std::string& Drive,
                            int32_t Offset, const std::string& DiscId) {
  const std::string Pending =
      platform::TIniReader(SettingsFile).ReadString("DetectedOffsets", Drive, "");
  const size_t Blank = Pending.find(' ');
  const std::optional<int32_t> PendingOffset =
      ParseOffset(std::string_view(Pending).substr(0, Blank));
  const std::string PendingDisc = Blank == std::string::npos ? "" : Pending.substr(Blank + 1);
  TIniFile Settings(SettingsFile);
  if (PendingOffset == Offset && !PendingDisc.empty() && PendingDisc != DiscId) {
    Settings.WriteString("ReadOffsets", Drive, OffsetText(Offset));
    return true;
  }
  Settings.WriteString("DetectedOffsets", Drive, OffsetText(Offset) + " " + DiscId);
  return false;
}

} // namespace disc
