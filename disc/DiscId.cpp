#include "disc/DiscId.h"

#include <discid/discid.h>

#include <cstdio>
#include <memory>

namespace disc {
namespace {

uint32_t DigitSum(uint32_t Value) {
  uint32_t Sum = 0;
  for (; Value > 0; Value /= 10)
    Sum += Value % 10;
  return Sum;
}

std::string Hex8(uint32_t Value) {
  char Text[9];
  std::snprintf(Text, sizeof Text, "%08x", Value);
  return Text;
}

struct TDiscIdDeleter {
  void operator()(DiscId* Disc) const { discid_free(Disc); }
};

// libdiscid's view of the first session, or null when the TOC cannot be a disc.
std::unique_ptr<DiscId, TDiscIdDeleter> FirstSession(const TToc& Toc) {
  const size_t Count = IsEnhanced(Toc) ? Toc.Tracks.size() - 1 : Toc.Tracks.size();
  if (Count == 0 || Count > 99)
    return nullptr;
  int Offsets[100] = {};
  Offsets[0] = FirstSessionLeadOut(Toc) + LbaOffset;
  for (size_t I = 0; I < Count; ++I)
    Offsets[I + 1] = Toc.Tracks[I].Lsn + LbaOffset;
  const int First = Toc.Tracks.front().Number;
  std::unique_ptr<DiscId, TDiscIdDeleter> Disc(discid_new());
  if (!Disc || !discid_put(Disc.get(), First, First + static_cast<int>(Count) - 1, Offsets))
    return nullptr;
  return Disc;
}

} // namespace

uint32_t FreedbId(const TToc& Toc) {
  if (Toc.Tracks.empty())
    return 0;
  uint32_t Sum = 0;
  for (const TTrack& Track : Toc.Tracks)
    Sum += DigitSum(static_cast<uint32_t>(Track.Lsn + LbaOffset) / 75);
  const uint32_t Seconds = static_cast<uint32_t>(Toc.LeadOut + LbaOffset) / 75 -
                           static_cast<uint32_t>(Toc.Tracks.front().Lsn + LbaOffset) / 75;
  return (Sum % 0xFF) << 24 | Seconds << 8 | static_cast<uint32_t>(Toc.Tracks.size());
}

TAccurateRipId AccurateRipId(const TToc& Toc) {
  TAccurateRipId Id;
  Id.Freedb = FreedbId(Toc);
  for (const size_t Index : AudioTracks(Toc)) {
    const uint32_t Lsn = static_cast<uint32_t>(Toc.Tracks[Index].Lsn);
    ++Id.AudioTracks;
    Id.Id1 += Lsn;
    Id.Id2 += (Lsn > 0 ? Lsn : 1) * Id.AudioTracks;
  }
  const uint32_t LeadOut = static_cast<uint32_t>(Toc.LeadOut);
  Id.Id1 += LeadOut;
  Id.Id2 += LeadOut * (Id.AudioTracks + 1);
  return Id;
}

std::string TAccurateRipId::Text() const {
  char Count[16];
  std::snprintf(Count, sizeof Count, "%03u", AudioTracks);
  return std::string(Count) + "-" + Hex8(Id1) + "-" + Hex8(Id2) + "-" + Hex8(Freedb);
}

std::string TAccurateRipId::DatabasePath() const {
  const std::string Digits = Hex8(Id1);
  return std::string{Digits[7], '/', Digits[6], '/', Digits[5], '/'} + "dBAR-" + Text() + ".bin";
}

std::string MusicBrainzId(const TToc& Toc) {
  const auto Disc = FirstSession(Toc);
  return Disc ? discid_get_id(Disc.get()) : "";
}

std::string MusicBrainzToc(const TToc& Toc) {
  const auto Disc = FirstSession(Toc);
  return Disc ? discid_get_toc_string(Disc.get()) : "";
}

} // namespace disc
