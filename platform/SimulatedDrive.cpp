/*
 * Turns the [Simulated] keys into drive specs and models a drive that reads audio from an image
 * through libcdio, then alters it as the spec says. Read first checks the whole command: every
 * sector must be audio and none may be in Errors. It then takes the true samples, shifted by the
 * offset, from ImageAudio. Under FLock it passes each sector through Deliver, which gives cached
 * bytes or corrupts them and caches the result, and through Travel, which prices the disc time and
 * moves the head. ReadSubchannel builds Q from the image layout. FLock guards the noise generator,
 * flaky counters, cache and head, and every sleep happens outside it.
 */
#include "platform/SimulatedDrive.h"

#include <cdio/cdio.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <thread>

namespace platform {
namespace {

// Samples per sector, a sample taking 4 bytes as the copies in ImageAudio count them.
constexpr int32_t SectorSamples = CDSectorBytes / 4;
// Added by Travel when a read does not start where the last one ended.
constexpr double SeekSeconds = 0.05;

// A whole number within [Least, Most].
template <class TNumber>
std::optional<TNumber> Number(std::string_view Text, int64_t Least = 0,
                              int64_t Most = std::numeric_limits<TNumber>::max()) {
  // Least defaults to 0, so negative numbers are refused unless a caller allows them.
  const std::optional<int64_t> Value = ParseInteger(Text);
  if (!Value || *Value < Least || *Value > Most)
    return std::nullopt;
  return static_cast<TNumber>(*Value);
}

// "12000-12009" or "15000".
std::optional<TLsnRange> Range(std::string_view Text) {
  const size_t Dash = Text.find('-');
  const auto First = Number<int32_t>(Text.substr(0, Dash));
  // Without a dash, Last equals First: "15000" gives {15000, 15000}. "-5" has its dash at 0, so
  // First parses "" and fails; "5-3" fails too.
  const auto Last = Dash == std::string_view::npos ? First : Number<int32_t>(Text.substr(Dash + 1));
  if (!First || !Last || *Last < *First)
    return std::nullopt;
  return TLsnRange{*First, *Last};
}

std::vector<std::string_view> Items(std::string_view Text) {
  std::vector<std::string_view> Parts;
  // Start may equal the size, so "" yields one empty item and "1,2," a trailing empty item, and
  // Range then refuses both. Trace of "1,2": the first comma is at 1, giving "1"; from Start 2 no
  // comma is found and min gives 3, giving "2"; Start becomes 4 and the loop ends.
  for (size_t Start = 0; Start <= Text.size();) {
    const size_t Comma = std::min(Text.find(',', Start), Text.size());
    Parts.push_back(Text.substr(Start, Comma - Start));
    Start = Comma + 1;
  }
  return Parts;
}

std::optional<std::vector<TLsnRange>> Ranges(std::string_view Text) {
  std::vector<TLsnRange> Result;
  for (const std::string_view Item : Items(Text)) {
    const auto Parsed = Range(Item);
    if (!Parsed)
      return std::nullopt;
    Result.push_back(*Parsed);
  }
  return Result;
}

// "14000-14002:3"; the count of wrong reads is 1 when left out.
std::optional<std::vector<TFlakyRange>> FlakyRanges(std::string_view Text) {
  std::vector<TFlakyRange> Result;
  for (const std::string_view Item : Items(Text)) {
    const size_t Colon = Item.find(':');
    const auto Sectors = Range(Item.substr(0, Colon));
    const auto Times = Colon == std::string_view::npos
                           ? std::optional<uint32_t>(1)
                           : Number<uint32_t>(Item.substr(Colon + 1), 1);
    if (!Sectors || !Times)
      return std::nullopt;
    Result.push_back({*Sectors, *Times});
  }
  return Result;
}

bool SameText(std::string_view A, std::string_view B) {
  // Setting bit 5 of both characters makes upper- and lower-case ASCII letters compare equal.
  return std::ranges::equal(A, B, [](char X, char Y) { return (X | 0x20) == (Y | 0x20); });
}

// "q", "raw" or "none" (no subchannel).
std::optional<std::optional<TSubchannelFormat>> SubchannelFormat(std::string_view Text) {
  if (SameText(Text, "q"))
    return TSubchannelFormat::Q;
  if (SameText(Text, "raw"))
    return TSubchannelFormat::Raw;
  if (SameText(Text, "none"))
    return std::optional<TSubchannelFormat>();
  return std::nullopt;
}

// Sets one key of a drive; false when the value cannot be read.
bool SetKey(TDriveSimulation& Drive, std::string_view Suffix, const std::string& Value) {
  // On a failed parse the field keeps its default, and the false result makes the caller report
  // the key.
  const auto Assign = [](auto& Field, const auto& Parsed) {
    if (Parsed)
      Field = *Parsed;
    return Parsed.has_value();
  };
  if (Suffix.empty()) {
    // The bare "DriveN" key is the image path. Any text is taken; an empty one leaves the drive
    // out of the result.
    Drive.Image = Value;
    return true;
  }
  // A drive always reports a model: an empty one keeps the default.
  if (SameText(Suffix, "Model")) {
    if (!Value.empty())
      Drive.Model = Value;
    return !Value.empty();
  }
  // A second of samples either way is far beyond any drive's offset.
  if (SameText(Suffix, "Offset"))
    return Assign(Drive.Offset, Number<int32_t>(Value, -44100, 44100));
  if (SameText(Suffix, "Errors"))
    return Assign(Drive.Errors, Ranges(Value));
  if (SameText(Suffix, "Scratch"))
    return Assign(Drive.Scratch, Ranges(Value));
  if (SameText(Suffix, "Stable"))
    return Assign(Drive.Stable, Ranges(Value));
  if (SameText(Suffix, "Flaky"))
    return Assign(Drive.Flaky, FlakyRanges(Value));
  if (SameText(Suffix, "Cache"))
    return Assign(Drive.CacheKiB, Number<uint32_t>(Value));
  if (SameText(Suffix, "Speed"))
    return Assign(Drive.Speed, Number<uint32_t>(Value));
  // A drive gives up a command within a minute.
  if (SameText(Suffix, "FailMs"))
    return Assign(Drive.FailMs, Number<uint32_t>(Value, 0, 60000));
  if (SameText(Suffix, "Sessions"))
    return Assign(Drive.Sessions, Number<uint32_t>(Value, 1, 2));
  // An INQUIRY's revision has four characters.
  if (SameText(Suffix, "Revision")) {
    if (!Value.empty() && Value.size() <= 4)
      Drive.Revision = Value;
    return !Value.empty() && Value.size() <= 4;
  }
  if (SameText(Suffix, "Subchannel"))
    return Assign(Drive.Subchannel, SubchannelFormat(Value));
  if (SameText(Suffix, "TocFlags"))
    return Assign(Drive.TocFlags, Number<bool>(Value, 0, 1));
  // An unknown suffix counts as an unreadable value and is reported.
  return false;
}

// Where Lsn lies on the disc of Layout, as its Q subchannel says: the track whose pregap or
// INDEX 01 comes last before it (the first track's pregap before that), and the index.
TSubQ PositionOf(const TDiscToc& Layout, int32_t Lsn) {
  // A track begins at its pregap when it has one (Pregap >= 0), else at INDEX 01. upper_bound
  // needs Tracks ordered by this beginning.
  const auto Begins = [](const TTocTrack& Track) {
    return Track.Pregap >= 0 ? Track.Pregap : Track.Lsn;
  };
  const auto After = std::ranges::upper_bound(Layout.Tracks, Lsn, {}, Begins);
  // An Lsn before the first track's beginning is placed in the first track.
  const TTocTrack& Track =
      After == Layout.Tracks.begin() ? Layout.Tracks.front() : *std::prev(After);
  // Absolute time counts from 150 frames before LSN 0: LSN 0 gives 150, which is 00:02:00.
  TSubQ Q{Track.Control, Track.Number, 1, Lsn - Track.Lsn, Lsn + 150};
  if (Lsn < Track.Lsn) {
    // Through a pregap the time counts down to 0 at its last sector.
    Q.Index = 0;
    // Track at 1000, Lsn 998: Relative is 1000 - 1 - 998 = 1.
    Q.Relative = Track.Lsn - 1 - Lsn;
  }
  // The last listed index point at or before Lsn replaces the index chosen above.
  for (const TTrackIndex& Index : Track.Indexes)
    if (Index.Lsn <= Lsn)
      Q.Index = Index.Number;
  return Q;
}

bool InRanges(const std::vector<TLsnRange>& Ranges, int32_t Lsn) {
  return std::ranges::any_of(Ranges,
                             [&](const TLsnRange& R) { return R.First <= Lsn && Lsn <= R.Last; });
}

// The same wrong bytes for a sector every time.
void FillStable(int32_t Lsn, uint8_t* Sector) {
  // The state depends only on Lsn, so the same sector always gets the same bytes, with no shared
  // state involved.
  uint64_t State = 0x9E3779B97F4A7C15ULL * (static_cast<uint64_t>(Lsn) + 1);
  for (size_t I = 0; I < CDSectorBytes; I += 8) {
    State += 0x9E3779B97F4A7C15ULL;
    uint64_t Z = State;
    Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBULL;
    Z ^= Z >> 31;
    // The last chunk is cut short when CDSectorBytes is not a multiple of 8.
    std::memcpy(Sector + I, &Z, std::min<size_t>(8, CDSectorBytes - I));
  }
}

int64_t FloorDiv(int64_t A, int64_t B) {
  // Rounds toward minus infinity: FloorDiv(-1, 4) is 0 - 1 = -1 where -1 / 4 is 0, and FloorDiv(7,
  // 4) is 1.
  return A / B - (A % B != 0 && (A < 0) != (B < 0));
}

} // namespace

std::vector<TDriveSimulation> ParseSimulatedDrives(const TIniReader::TValues& Section,
                                                   std::vector<std::string>& Problems) {
  // Keyed by drive number, so a drive's keys merge in any order and the result comes out in number
  // order.
  std::map<unsigned, TDriveSimulation> Drives;
  constexpr std::string_view Prefix = "drive";
  for (const auto& [Key, Value] : Section) {
    const std::string_view Name = Key;
    unsigned Number = 0;
    // Digits starts after the prefix, clamped so a short key cannot point past its end. For
    // "Drive12Offset", from_chars reads 12 and Stop is left at "Offset". Keys without a number,
    // with number 0, or with another prefix are skipped without a report.
    const char* Digits = Name.data() + std::min(Name.size(), Prefix.size());
    const auto [Stop, Error] = std::from_chars(Digits, Name.data() + Name.size(), Number);
    if (Name.size() <= Prefix.size() || !SameText(Name.substr(0, Prefix.size()), Prefix) ||
        Error != std::errc() || Number == 0)
      continue;
    const std::string_view Suffix(Stop, static_cast<size_t>(Name.data() + Name.size() - Stop));
    // operator[] creates a default spec, so even a refused value leaves the drive entered.
    TDriveSimulation& Drive = Drives[Number];
    if (!SetKey(Drive, Suffix, Value))
      Problems.push_back("[Simulated] " + Key + ": \"" + Value + "\" is not a value it takes");
  }
  std::vector<TDriveSimulation> Result;
  // A drive with only other keys, such as just "Drive3Offset", is dropped here.
  for (auto& [Number, Drive] : Drives)
    if (!Drive.Image.empty())
      Result.push_back(std::move(Drive));
  return Result;
}

TSimulatedDrive::TSimulatedDrive(TDriveSimulation Spec)
    : FSpec(std::move(Spec)), FCacheSectors(size_t{FSpec.CacheKiB} * 1024 / CDSectorBytes) {}

void TSimulatedDrive::DiscChanged() {
  const std::lock_guard Guard(FLock);
  FWrongReadsLeft.clear();
  FCache.clear();
  FCacheOrder.clear();
}

bool TSimulatedDrive::ImageAudio(_CdIo* Image, const TDiscToc& Toc, int64_t FirstSample,
                                 long Sectors, std::vector<uint8_t>& Audio) {
  // Zero-filled first, so sectors outside the audio come out silent.
  Audio.assign(static_cast<size_t>(Sectors) * CDSectorBytes, 0);
  const int64_t EndSample = FirstSample + int64_t{Sectors} * SectorSamples;
  // With S samples per sector, reading 2 sectors from FirstSample 10S - 3 gives EndSample 12S - 3,
  // First 9 and End 12, so sectors 9 to 11 are read.
  const int64_t First = FloorDiv(FirstSample, SectorSamples);
  const int64_t End = FloorDiv(EndSample + SectorSamples - 1, SectorSamples);
  std::vector<uint8_t> Run;
  // Each run of audio sectors in one read; what lies outside the audio stays silent.
  for (int64_t At = First; At < End;) {
    if (!Toc.AudioSector(static_cast<int32_t>(At))) {
      ++At;
      continue;
    }
    int64_t RunEnd = At + 1;
    while (RunEnd < End && Toc.AudioSector(static_cast<int32_t>(RunEnd)))
      ++RunEnd;
    Run.resize(static_cast<size_t>(RunEnd - At) * CDSectorBytes);
    if (cdio_read_audio_sectors(Image, Run.data(), static_cast<lsn_t>(At),
                                static_cast<uint32_t>(RunEnd - At)) != DRIVER_OP_SUCCESS)
      return false;
    // Only the overlap of this run with the requested sample window is copied.
    const int64_t From = std::max(At * SectorSamples, FirstSample);
    const int64_t To = std::min(RunEnd * SectorSamples, EndSample);
    std::memcpy(Audio.data() + (From - FirstSample) * 4,
                Run.data() + (From - At * SectorSamples) * 4, static_cast<size_t>(To - From) * 4);
    At = RunEnd;
  }
  return true;
}

bool TSimulatedDrive::Deliver(int32_t Lsn, uint8_t* Sector) {
  // A cache hit gives the bytes exactly as first delivered, corruption included, and leaves flaky
  // counters alone. The false result makes Read charge no disc time for it.
  if (const auto Cached = FCache.find(Lsn); Cached != FCache.end()) {
    std::memcpy(Sector, Cached->second.data(), CDSectorBytes);
    return false;
  }
  bool Wrong = InRanges(FSpec.Scratch, Lsn);
  for (const TFlakyRange& Flaky : FSpec.Flaky)
    if (Flaky.Sectors.First <= Lsn && Lsn <= Flaky.Sectors.Last) {
      // The counter is set only when a flaky sector is first read since the last DiscChanged: ":3"
      // reads wrong three times from the disc, then right.
      const auto [Left, New] = FWrongReadsLeft.try_emplace(Lsn, Flaky.WrongReads);
      if (Left->second > 0) {
        --Left->second;
        Wrong = true;
      }
    }
  // Stable bytes take precedence over scratch or flaky noise, though a flaky read is still
  // counted.
  if (InRanges(FSpec.Stable, Lsn)) {
    FillStable(Lsn, Sector);
  } else if (Wrong) {
    // The shared generator moves on with each draw, so every wrong read differs.
    for (size_t I = 0; I < CDSectorBytes; I += 8) {
      const uint64_t Noise = FNoise();
      std::memcpy(Sector + I, &Noise, std::min<size_t>(8, CDSectorBytes - I));
    }
  }
  // Whatever was delivered is cached, right or wrong.
  Remember(Lsn, Sector);
  return true;
}

void TSimulatedDrive::Remember(int32_t Lsn, const uint8_t* Sector) {
  if (FCacheSectors == 0)
    return;
  // Hits do not reorder FCacheOrder, so the first sector stored is the first evicted, whether or
  // not it was read since. Lsn is never already cached here, because Deliver returns early on a
  // hit.
  if (FCacheOrder.size() == FCacheSectors) {
    FCache.erase(FCacheOrder.front());
    FCacheOrder.pop_front();
  }
  FCache[Lsn].assign(Sector, Sector + CDSectorBytes);
  FCacheOrder.push_back(Lsn);
}

long TSimulatedDrive::Read(_CdIo* Image, const TDiscToc& Toc, int32_t Lsn, long Count,
                           void* Buffer) {
  // Nothing is read, slept or set in errno.
  if (Count <= 0 || !Buffer)
    return 0;
  const auto Fail = [](double Seconds) {
    if (Seconds > 0)
      std::this_thread::sleep_for(std::chrono::duration<double>(Seconds));
    errno = EIO;
    return -1L;
  };
  // A command the drive cannot carry out is refused before it moves; a sector it cannot read
  // fails the whole command once its own retries are spent.
  const int64_t End = int64_t{Lsn} + Count;
  // The whole range is checked before anything is read, so a refused command delivers nothing. The
  // INT32_MAX test keeps the cast in range.
  for (int64_t Sector = Lsn; Sector < End; ++Sector)
    if (Sector > INT32_MAX || !Toc.AudioSector(static_cast<int32_t>(Sector)))
      return Fail(0);
  // Fails when any Errors range overlaps [Lsn, End). Resetting the head makes the next read pay a
  // seek.
  if (std::ranges::any_of(FSpec.Errors,
                          [&](const TLsnRange& R) { return R.First < End && Lsn <= R.Last; })) {
    {
      const std::lock_guard Guard(FLock);
      FNextLsn = -1;
    }
    return Fail(FSpec.FailMs / 1000.0);
  }
  std::vector<uint8_t> Audio;
  // The drive with an offset delivers, for sector Lsn, the audio Offset samples before it.
  if (!ImageAudio(Image, Toc, int64_t{Lsn} * SectorSamples - FSpec.Offset, Count, Audio))
    return Fail(0);
  // The true audio goes into Buffer first; Deliver then alters each sector in place.
  std::memcpy(Buffer, Audio.data(), Audio.size());
  double Seconds = 0;
  {
    const std::lock_guard Guard(FLock);
    long FromDisc = 0;
    for (long Done = 0; Done < Count; ++Done)
      FromDisc += Deliver(Lsn + static_cast<int32_t>(Done),
                          static_cast<uint8_t*>(Buffer) + Done * CDSectorBytes);
    // What the cache gives takes no time and leaves the head where it is.
    if (FromDisc > 0)
      Seconds = Travel(Lsn, FromDisc, static_cast<int32_t>(End));
  }
  if (Seconds > 0)
    std::this_thread::sleep_for(std::chrono::duration<double>(Seconds));
  return Count;
}

double TSimulatedDrive::Travel(int32_t Lsn, long FromDisc, int32_t To) {
  // At 1x the disc gives 75 sectors a second. At Speed 40, 80 sectors from the disc that do not
  // follow the last read take 0.05 + 80 / 3000, about 0.077 s. Speed 0 costs no time, though the
  // head still moves.
  const double Seconds = FSpec.Speed == 0
                             ? 0
                             : (Lsn != FNextLsn ? SeekSeconds : 0) +
                                   static_cast<double>(FromDisc) / (75.0 * FSpec.Speed);
  FNextLsn = To;
  return Seconds;
}

bool TSimulatedDrive::ReadSubchannel(const TDiscToc& Layout, int32_t Lsn, TSubchannelFormat Format,
                                     uint8_t* Out) {
  // An empty Subchannel never equals Format, so such a drive always refuses. Tracks must not be
  // empty, as PositionOf uses front().
  if (!Out || FSpec.Subchannel != Format || !Layout.AudioSector(Lsn) || Layout.Tracks.empty()) {
    errno = EIO;
    return false;
  }
  // Only this one sector is checked; the sleep runs without holding FLock.
  if (InRanges(FSpec.Errors, Lsn)) {
    {
      const std::lock_guard Guard(FLock);
      FNextLsn = -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(FSpec.FailMs));
    errno = EIO;
    return false;
  }
  EncodeSubQ(PositionOf(Layout, Lsn), Format, Out);
  double Seconds = 0;
  {
    const std::lock_guard Guard(FLock);
    // Charged as one sector from the disc; the cache is not used, and the head ends at Lsn + 1.
    Seconds = Travel(Lsn, 1, Lsn + 1);
  }
  if (Seconds > 0)
    std::this_thread::sleep_for(std::chrono::duration<double>(Seconds));
  return true;
}

} // namespace platform
