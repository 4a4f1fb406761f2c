#include "disc/CtdbToc.h"

#include "disc/Checksums.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>

namespace disc {
namespace {

constexpr size_t TocIdChars = 800;

} // namespace

int64_t TCtdbLayout::CrcStart(size_t Index) const {
  return Index == 0 ? CtdbStride : Starts[Index];
}

int64_t TCtdbLayout::CrcEnd(size_t Index) const {
  return Index + 1 == Tracks() ? ProtectedEnd() : Starts[Index] + Lengths[Index];
}

size_t TCtdbLayout::TrackOf(int64_t Sample) const {
  const auto After = std::upper_bound(Starts.begin(), Starts.end(), Sample);
  return After == Starts.begin() ? 0 : static_cast<size_t>(After - Starts.begin() - 1);
}

TCtdbLayout CtdbLayout(const TToc& Toc) {
  TCtdbLayout Layout;
  for (const size_t Index : AudioTracks(Toc)) {
    const int64_t Length =
        static_cast<int64_t>(TrackEnd(Toc, Index) - Toc.Tracks[Index].Lsn) * SamplesPerSector;
    Layout.Numbers.push_back(Toc.Tracks[Index].Number);
    Layout.Starts.push_back(Layout.Samples);
    Layout.Lengths.push_back(std::max<int64_t>(Length, 0));
    Layout.Samples += Layout.Lengths.back();
  }
  return Layout;
}

std::string CtdbTocString(const TToc& Toc) {
  std::string Text;
  for (const TTrack& Track : Toc.Tracks)
    Text += (Track.Audio ? "" : "-") + std::to_string(Track.Lsn) + ":";
  return Text + std::to_string(Toc.LeadOut);
}

std::string CtdbTocId(const TToc& Toc) {
  const std::vector<size_t> Audio = AudioTracks(Toc);
  if (Audio.empty())
    return {};
  const int32_t First = Toc.Tracks[Audio.front()].Lsn;
  std::string Text;
  const auto Add = [&Text, First](int32_t Sector) {
    char Hex[16];
    std::snprintf(Hex, sizeof Hex, "%08X", static_cast<uint32_t>(Sector - First));
    Text += Hex;
  };
  for (size_t I = 1; I < Audio.size(); ++I)
    Add(Toc.Tracks[Audio[I]].Lsn);
  // The audio's end: an Enhanced CD's ends with its first session.
  Add(FirstSessionLeadOut(Toc));
  Text.resize(std::max(Text.size(), TocIdChars), '0');
  unsigned char Digest[EVP_MAX_MD_SIZE];
  unsigned int DigestSize = 0;
  if (!EVP_Digest(Text.data(), Text.size(), Digest, &DigestSize, EVP_sha1(), nullptr))
    return {};
  unsigned char Base64[64] = {};
  const int Length = EVP_EncodeBlock(Base64, Digest, static_cast<int>(DigestSize));
  std::string Id(reinterpret_cast<const char*>(Base64), static_cast<size_t>(Length));
  std::replace(Id.begin(), Id.end(), '+', '.');
  std::replace(Id.begin(), Id.end(), '/', '_');
  std::replace(Id.begin(), Id.end(), '=', '-');
  return Id;
}

std::string CtdbTime(int64_t Samples) {
  const int64_t Sectors = Samples / SamplesPerSector;
  char Text[32];
  std::snprintf(Text, sizeof Text, "%lld:%02lld.%02lld", static_cast<long long>(Sectors / 4500),
                static_cast<long long>(Sectors / 75 % 60), static_cast<long long>(Sectors % 75));
  return Text;
}

} // namespace disc
