/*
 * Reads and writes AccurateRip database files, judges ripped tracks against their pressings, and
 * fetches those files from the cache or the service. LookupAccurateRip produces a TArLookup.
 * VerifyRippedTrack takes that lookup with the TOC and a track's checksums and maps the track to
 * its slot. It calls VerifyTrack for a direct CRC match and, only when the drive offset is known
 * and that check says NotAccurate, VerifyPressing for a match on shifted samples. WithoutPressings
 * gives the verdict when nothing was found, and Text and LookupText put results into words.
 */
#include "disc/AccurateRip.h"

#include "disc/Cache.h"
#include "disc/Http.h"

#include <algorithm>

namespace disc {
namespace {

// A header is 1 count byte plus three 4-byte words (1+12=13). An entry is 1 confidence byte plus
// two words (1+8=9).
constexpr size_t HeaderBytes = 13;
constexpr size_t EntryBytes = 9;
// A pressing of 99 tracks takes 904 bytes; the busiest discs have a few hundred.
constexpr size_t MaxDatabaseBytes = 1u << 20;

// Little-endian: the byte at At is the lowest. For example, bytes 01 02 00 00 read as 0x0201 =
// 513. Callers must leave four bytes after At.
uint32_t Word(std::string_view Bytes, size_t At) {
  uint32_t Value = 0;
  for (size_t I = 0; I < 4; ++I)
    Value |= static_cast<uint32_t>(static_cast<uint8_t>(Bytes[At + I])) << (8 * I);
  return Value;
}

// The inverse of Word: writes the low byte first.
void PutWord(std::string& Bytes, uint32_t Value) {
  for (size_t I = 0; I < 4; ++I)
    Bytes += static_cast<char>(Value >> (8 * I));
}

TArResult NotChecked(std::string Reason) {
  TArResult Result;
  Result.Reason = std::move(Reason);
  return Result;
}

} // namespace

std::optional<std::vector<TArPressing>> ParseDatabaseFile(std::string_view Bytes) {
  std::vector<TArPressing> Pressings;
  size_t At = 0;
  while (At < Bytes.size()) {
    // A truncated header rejects the whole file, not just its tail.
    if (Bytes.size() - At < HeaderBytes)
      return std::nullopt;
    TArPressing Pressing;
    Pressing.Id.AudioTracks = static_cast<uint8_t>(Bytes[At]);
    Pressing.Id.Id1 = Word(Bytes, At + 1);
    Pressing.Id.Id2 = Word(Bytes, At + 5);
    Pressing.Id.Freedb = Word(Bytes, At + 9);
    At += HeaderBytes;
    // Dividing avoids overflow in the size check. For example, 5 tracks need 45 bytes after the
    // header. A pressing with zero tracks is malformed.
    if (Pressing.Id.AudioTracks == 0 || (Bytes.size() - At) / EntryBytes < Pressing.Id.AudioTracks)
      return std::nullopt;
    for (uint32_t Track = 0; Track < Pressing.Id.AudioTracks; ++Track, At += EntryBytes)
      Pressing.Entries.push_back(
          {static_cast<uint8_t>(Bytes[At]), Word(Bytes, At + 1), Word(Bytes, At + 5)});
    Pressings.push_back(std::move(Pressing));
  }
  // Empty input gives null, not an empty list.
  if (Pressings.empty())
    return std::nullopt;
  return Pressings;
}

std::string DatabaseFileBytes(const std::vector<TArPressing>& Pressings) {
  std::string Bytes;
  for (const TArPressing& Pressing : Pressings) {
    // The count byte comes from Entries, so ParseDatabaseFile reads back exactly the entries
    // written.
    Bytes += static_cast<char>(Pressing.Entries.size());
    PutWord(Bytes, Pressing.Id.Id1);
    PutWord(Bytes, Pressing.Id.Id2);
    PutWord(Bytes, Pressing.Id.Freedb);
    for (const TArEntry& Entry : Pressing.Entries) {
      Bytes += static_cast<char>(Entry.Confidence);
      PutWord(Bytes, Entry.Crc);
      PutWord(Bytes, Entry.OffsetCrc);
    }
  }
  return Bytes;
}

// The slot is the TOC index itself. A data track, an index past the TOC, or one at or past the
// ID's audio-track count has no slot.
std::optional<size_t> DatabaseSlot(const TToc& Toc, size_t Index) {
  if (Index >= Toc.Tracks.size() || !Toc.Tracks[Index].Audio ||
      Index >= AccurateRipId(Toc).AudioTracks)
    return std::nullopt;
  return Index;
}

std::string TArResult::Text() const {
  switch (Verdict) {
  case TArVerdict::Accurate: {
    // With V1 12, V2 0 and Total 19 the text is "confidence 12 of 19, AccurateRip v1". When both
    // versions match they are joined with "; ".
    const auto Match = [this](uint32_t Confidence, const char* Version) {
      return "confidence " + std::to_string(Confidence) + " of " + std::to_string(Total) +
             ", AccurateRip " + Version;
    };
    std::string Matches;
    if (V1Confidence > 0)
      Matches = Match(V1Confidence, "v1");
    if (V2Confidence > 0)
      Matches += (Matches.empty() ? "" : "; ") + Match(V2Confidence, "v2");
    if (PressingOffset)
      Matches += ", pressing offset " + std::string(*PressingOffset > 0 ? "+" : "") +
                 std::to_string(*PressingOffset);
    return "Accurately ripped (" + Matches + ")";
  }
  case TArVerdict::NotAccurate:
    return "Not accurately ripped";
  case TArVerdict::NotPresent:
    return "Not present in the AccurateRip database";
  case TArVerdict::NotChecked:
    break;
  }
  // NotChecked ends up here, with its Reason appended.
  return "The AccurateRip check could not be made: " + Reason;
}

namespace {

// The entries of a track's slot that people submitted.
std::vector<TArEntry> SlotEntries(const std::vector<TArPressing>& Pressings, size_t Slot) {
  // Pressings too short for the slot are skipped. Entries with confidence 0 count as unsubmitted
  // and are left out.
  std::vector<TArEntry> Entries;
  for (const TArPressing& Pressing : Pressings)
    if (Slot < Pressing.Entries.size() && Pressing.Entries[Slot].Confidence > 0)
      Entries.push_back(Pressing.Entries[Slot]);
  return Entries;
}

} // namespace

TArResult VerifyTrack(const std::vector<TArPressing>& Pressings, std::optional<size_t> Slot,
                      const TTrackChecksums& Checksums) {
  // Incomplete checksums give NotChecked before the slot is even looked at.
  if (!Checksums.Whole)
    return NotChecked("the track was not read whole");
  TArResult Result;
  Result.Verdict = TArVerdict::NotPresent;
  // A track with no slot is NotPresent.
  if (!Slot)
    return Result;
  for (const TArEntry& Entry : SlotEntries(Pressings, *Slot)) {
    // Any submitted entry makes the track known, hence NotAccurate until a match is found. Total
    // sums all confidences, while each version keeps only its best match.
    Result.Verdict = TArVerdict::NotAccurate;
    Result.Total += Entry.Confidence;
    if (Entry.Crc == Checksums.ArV1 && Entry.Confidence > Result.V1Confidence) {
      Result.V1Confidence = Entry.Confidence;
      Result.V1Crc = Entry.Crc;
    }
    if (Entry.Crc == Checksums.ArV2 && Entry.Confidence > Result.V2Confidence) {
      Result.V2Confidence = Entry.Confidence;
      Result.V2Crc = Entry.Crc;
    }
    if (Entry.Confidence > Result.TopConfidence) {
      Result.TopConfidence = Entry.Confidence;
      Result.TopCrc = Entry.Crc;
    }
  }
  // Top is meaningful only when nothing matches, so it is cleared on a match.
  if (Result.V1Confidence > 0 || Result.V2Confidence > 0) {
    Result.Verdict = TArVerdict::Accurate;
    Result.TopCrc.reset();
    Result.TopConfidence = 0;
  }
  return Result;
}

TArResult VerifyPressing(const std::vector<TArPressing>& Pressings, std::optional<size_t> Slot,
                         const TShiftedCrcs& Shifted, TArResult Against) {
  // Only a NotAccurate verdict with a slot is refined; every other verdict passes through
  // unchanged.
  if (Against.Verdict != TArVerdict::NotAccurate || !Slot)
    return Against;
  for (const TArEntry& Entry : SlotEntries(Pressings, *Slot)) {
    const std::optional<int32_t> Shift = Shifted.ShiftOf(Entry.Crc);
    // An entry replaces the match only with a higher confidence. If entries of confidence 3 and 7
    // both match shifted, 7 wins along with its shift.
    if (!Shift || Entry.Confidence <= Against.V1Confidence)
      continue;
    Against.Verdict = TArVerdict::Accurate;
    Against.V1Confidence = Entry.Confidence;
    Against.V1Crc = Entry.Crc;
    Against.PressingOffset = *Shift;
  }
  if (Against.Verdict == TArVerdict::Accurate) {
    Against.TopCrc.reset();
    Against.TopConfidence = 0;
  }
  return Against;
}

TArResult WithoutPressings(const TArLookup& Lookup) {
  // Unknown means the service lacks the disc, so every track is NotPresent. Failed gives
  // NotChecked carrying the lookup's reason.
  if (Lookup.Status == TArLookupStatus::Unknown) {
    TArResult Result;
    Result.Verdict = TArVerdict::NotPresent;
    return Result;
  }
  return NotChecked(Lookup.Reason);
}

std::string LookupText(const TArLookup& Lookup) {
  switch (Lookup.Status) {
  case TArLookupStatus::Found:
    // For example: "found, 1 pressing (kept from before)".
    return "found, " + std::to_string(Lookup.Pressings.size()) +
           (Lookup.Pressings.size() == 1 ? " pressing" : " pressings") +
           (Lookup.FromCache ? " (kept from before)" : "");
  case TArLookupStatus::Unknown:
    return "the disc is not present";
  case TArLookupStatus::Failed:
    break;
  }
  return "could not be asked: " + Lookup.Reason;
}

TArResult VerifyRippedTrack(const TArLookup& Lookup, const TToc& Toc, std::optional<size_t> Index,
                            const TTrackChecksums& Checksums, bool OffsetKnown,
                            const std::function<const TTrackChecksums*(size_t)>& Ripped) {
  if (Lookup.Status != TArLookupStatus::Found)
    return WithoutPressings(Lookup);
  // Without an index there is no slot, so whole checksums give NotPresent.
  const std::optional<size_t> Slot = Index ? DatabaseSlot(Toc, *Index) : std::nullopt;
  const TArResult Result = VerifyTrack(Lookup.Pressings, Slot, Checksums);
  // The shifted search runs only with a known offset and a direct NotAccurate verdict; otherwise a
  // shift would be the drive's offset.
  if (!Index || !OffsetKnown || Result.Verdict != TArVerdict::NotAccurate)
    return Result;
  // A neighbour's samples count only when it lies right beside the track on the disc.
  const auto Neighbour = [&](size_t Other) -> const TTrackChecksums* {
    // For track 0, Index-1 wraps around to the largest size_t, which fails this test and gives no
    // previous neighbour. Index+1 past the last track fails it as well.
    if (Other >= Toc.Tracks.size() || !Toc.Tracks[Other].Audio)
      return nullptr;
    const size_t First = std::min(*Index, Other);
    // The tracks are adjacent only when the earlier one ends exactly where the later one begins; a
    // gap means the neighbour's samples are not used.
    return TrackEnd(Toc, First) == Toc.Tracks[First + 1].Lsn ? Ripped(Other) : nullptr;
  };
  const TShiftedCrcs Shifted(Checksums, Neighbour(*Index - 1), Neighbour(*Index + 1));
  return VerifyPressing(Lookup.Pressings, Slot, Shifted, Result);
}

std::string AccurateRipBase() {
  // The environment variable overrides the service address.
  return ServiceBase("TAVRUNE_ACCURATERIP_URL", "http://www.accuraterip.com/accuraterip");
}

std::string ProgramUserAgent() {
  // The version macro is concatenated to the literal at compile time.
  return "Tavrune/" TAVRUNE_VERSION;
}

TArLookup LookupAccurateRip(const TAccurateRipId& Id, const std::atomic<bool>* Cancel,
                            std::chrono::milliseconds Timeout) {
  // The cache key uses the same path as the URL.
  const std::string CacheName = "accuraterip/" + Id.DatabasePath();
  // Only this disc's pressings count: a file of another disc is no answer.
  const auto OfThisDisc = [&Id](std::vector<TArPressing> Pressings) {
    std::erase_if(Pressings, [&Id](const TArPressing& P) { return !(P.Id == Id); });
    return Pressings;
  };
  TArLookup Lookup;
  // A cached file that fails to parse, or holds none of this disc's pressings, falls through to
  // the network.
  if (const std::optional<std::string> Cached = ReadCache(CacheName)) {
    if (const auto Pressings = ParseDatabaseFile(*Cached)) {
      Lookup.Pressings = OfThisDisc(*Pressings);
      if (!Lookup.Pressings.empty()) {
        Lookup.Status = TArLookupStatus::Found;
        Lookup.FromCache = true;
        return Lookup;
      }
    }
  }
  THttpRequest Request;
  Request.Url = AccurateRipBase() + "/" + Id.DatabasePath();
  Request.UserAgent = ProgramUserAgent();
  Request.Timeout = Timeout;
  Request.MaxBytes = MaxDatabaseBytes;
  Request.Cancel = Cancel;
  const THttpAnswer Answer = HttpGet(Request);
  // Only a clean 404 means the disc is unknown. Nothing is cached for it, so the service is asked
  // again next time.
  if (Answer.Error.empty() && Answer.Status == 404) {
    Lookup.Status = TArLookupStatus::Unknown;
    return Lookup;
  }
  if (!Answer.Ok()) {
    // A transport error is reported in preference to the status code.
    Lookup.Reason = !Answer.Error.empty() ? Answer.Error
                                          : "the server answered " + std::to_string(Answer.Status);
    return Lookup;
  }
  const auto Pressings = ParseDatabaseFile(Answer.Body);
  if (!Pressings) {
    Lookup.Reason = "the answer is not an AccurateRip database file";
    return Lookup;
  }
  Lookup.Pressings = OfThisDisc(*Pressings);
  if (Lookup.Pressings.empty()) {
    Lookup.Reason = "the answer is of another disc";
    return Lookup;
  }
  Lookup.Status = TArLookupStatus::Found;
  // Only a parsed answer with this disc's pressings is kept. The raw body is stored, other discs
  // included, and is filtered again when read.
  WriteCache(CacheName, Answer.Body);
  return Lookup;
}

} // namespace disc
