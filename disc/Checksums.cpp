#include "disc/Checksums.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>

namespace disc {
namespace {

constexpr uint64_t EdgeSamples = 5 * SamplesPerSector;
constexpr uint64_t WindowStart = OffsetSector * SamplesPerSector - MaxOffset;
constexpr uint64_t WindowLength = SamplesPerSector + 2 * MaxOffset;

uint32_t Magnitude(uint16_t Half) {
  return static_cast<uint32_t>(std::abs(static_cast<int32_t>(static_cast<int16_t>(Half))));
}

} // namespace

std::optional<uint32_t> TTrackChecksums::OffsetCrc(int32_t Offset) const {
  if (OffsetCrcs.empty() || Offset < -MaxOffset || Offset > MaxOffset)
    return std::nullopt;
  return OffsetCrcs[static_cast<size_t>(Offset + MaxOffset)];
}

TTrackChecksummer::TTrackChecksummer(uint64_t Samples, bool FirstTrack, bool LastTrack)
    : FSamples(Samples), FCheckFirst(FirstTrack ? EdgeSamples : 1),
      FCheckLast(LastTrack ? (Samples > EdgeSamples ? Samples - EdgeSamples : 0) : Samples),
      FCopyCrc(static_cast<uint32_t>(crc32(0, nullptr, 0))),
      FKeepWindow(Samples >= WindowStart + WindowLength) {
  if (FKeepWindow)
    FWindow.reserve(WindowLength);
}

void TTrackChecksummer::AddSample(uint32_t Sample) {
  const uint64_t Multiplier = ++FPosition;
  if (Multiplier >= FCheckFirst && Multiplier <= FCheckLast) {
    const uint64_t Product = Sample * Multiplier;
    FArV1 += static_cast<uint32_t>(Product);
    FArV2 += static_cast<uint32_t>(Product) + static_cast<uint32_t>(Product >> 32);
  }
  FPeak = std::max({FPeak, Magnitude(static_cast<uint16_t>(Sample)),
                    Magnitude(static_cast<uint16_t>(Sample >> 16))});
  if (FKeepWindow && Multiplier > WindowStart && FWindow.size() < WindowLength)
    FWindow.push_back(Sample);
}

void TTrackChecksummer::Add(std::span<const uint8_t> Bytes) {
  FCopyCrc = static_cast<uint32_t>(crc32(FCopyCrc, Bytes.data(), static_cast<uInt>(Bytes.size())));
  const auto Word = [](const uint8_t* B) {
    return static_cast<uint32_t>(B[0] | B[1] << 8 | B[2] << 16) | static_cast<uint32_t>(B[3]) << 24;
  };
  size_t At = 0;
  while (FPartialBytes > 0 && At < Bytes.size()) {
    FPartial[FPartialBytes++] = Bytes[At++];
    if (FPartialBytes == 4) {
      AddSample(Word(FPartial));
      FPartialBytes = 0;
    }
  }
  for (; At + 4 <= Bytes.size(); At += 4)
    AddSample(Word(Bytes.data() + At));
  for (; At < Bytes.size(); ++At)
    FPartial[FPartialBytes++] = Bytes[At];
}

TTrackChecksums TTrackChecksummer::Result() const {
  TTrackChecksums Result;
  Result.Samples = FPosition;
  Result.CopyCrc = FCopyCrc;
  Result.Peak = FPeak;
  Result.Whole = FPosition == FSamples && FPartialBytes == 0;
  if (!Result.Whole)
    return Result;
  Result.ArV1 = FArV1;
  Result.ArV2 = FArV2;
  if (FWindow.size() == WindowLength) {
    Result.OffsetCrcs.resize(2 * MaxOffset + 1);
    for (size_t Start = 0; Start < Result.OffsetCrcs.size(); ++Start) {
      uint32_t Crc = 0;
      for (uint32_t K = 0; K < SamplesPerSector; ++K)
        Crc += FWindow[Start + K] * (K + 1);
      Result.OffsetCrcs[Start] = Crc;
    }
  }
  return Result;
}

} // namespace disc
