#include "disc/Checksums.h"

#include "disc/Crc32.h"

#include <algorithm>
#include <cstdlib>

namespace disc {
namespace {

constexpr uint64_t EdgeSamples = 5 * SamplesPerSector;
constexpr uint64_t WindowStart = OffsetSector * SamplesPerSector - MaxOffset;
constexpr uint64_t WindowLength = SamplesPerSector + 2 * MaxOffset;
constexpr uint64_t EdgeFrames = 2 * MaxOffset;

uint32_t Magnitude(uint16_t Half) {
  return static_cast<uint32_t>(std::abs(static_cast<int32_t>(static_cast<int16_t>(Half))));
}

} // namespace

std::optional<uint32_t> TTrackChecksums::OffsetCrc(int32_t Offset) const {
  if (OffsetCrcs.empty() || Offset < -MaxOffset || Offset > MaxOffset)
    return std::nullopt;
  return OffsetCrcs[static_cast<size_t>(Offset + MaxOffset)];
}

TShiftedCrcs::TShiftedCrcs(const TTrackChecksums& Track, const TTrackChecksums* Before,
                           const TTrackChecksums* After) {
  if (!Track.Whole || Track.CheckLast < Track.CheckFirst)
    return;
  const auto N = static_cast<int64_t>(Track.Samples);
  const auto HeadEnd = static_cast<int64_t>(Track.Head.size());
  const auto TailStart = N - static_cast<int64_t>(Track.Tail.size());
  // Frame J of the track (from 1), or of a neighbour past its ends; none when nobody kept it.
  const auto Frame = [&](int64_t J) -> std::optional<uint32_t> {
    if (J >= 1 && J <= HeadEnd)
      return Track.Head[static_cast<size_t>(J - 1)];
    if (J > TailStart && J <= N)
      return Track.Tail[static_cast<size_t>(J - TailStart - 1)];
    if (J < 1 && Before && Before->Whole && -J < static_cast<int64_t>(Before->Tail.size()))
      return Before->Tail[static_cast<size_t>(static_cast<int64_t>(Before->Tail.size()) - 1 + J)];
    if (J > N && After && After->Whole && J - N <= static_cast<int64_t>(After->Head.size()))
      return After->Head[static_cast<size_t>(J - N - 1)];
    return std::nullopt;
  };
  // The CRC over frames [A + s, B + s] weighted from A is the sum of J x frame J less s times the
  // sum of the frames: a step of s drops one frame at one end and takes one at the other.
  const auto A = static_cast<int64_t>(Track.CheckFirst), B = static_cast<int64_t>(Track.CheckLast);
  for (const int64_t Direction : {1, -1}) {
    uint32_t Weighted = Track.ArV1, Sum = Track.ArSum;
    for (int64_t K = 1; K < MaxOffset; ++K) {
      const int64_t Out = Direction > 0 ? A + K - 1 : B - K + 1;
      const int64_t In = Direction > 0 ? B + K : A - K;
      const std::optional<uint32_t> Leaving = Frame(Out), Coming = Frame(In);
      if (!Leaving || !Coming)
        break;
      Weighted += static_cast<uint32_t>(In) * *Coming - static_cast<uint32_t>(Out) * *Leaving;
      Sum += *Coming - *Leaving;
      const auto Shift = static_cast<int32_t>(Direction * K);
      const auto [At, New] =
          FShifts.try_emplace(Weighted - static_cast<uint32_t>(Shift) * Sum, Shift);
      if (!New && std::abs(At->second) > K)
        At->second = Shift;
    }
  }
}

std::optional<int32_t> TShiftedCrcs::ShiftOf(uint32_t Crc) const {
  const auto Found = FShifts.find(Crc);
  return Found == FShifts.end() ? std::nullopt : std::optional(Found->second);
}

TTrackChecksummer::TTrackChecksummer(uint64_t Samples, bool FirstTrack, bool LastTrack)
    : FSamples(Samples), FCheckFirst(FirstTrack ? EdgeSamples : 1),
      FCheckLast(LastTrack ? (Samples > EdgeSamples ? Samples - EdgeSamples : 0) : Samples),
      FCopyCrc(0),
      FKeepWindow(Samples >= WindowStart + WindowLength) {
  if (FKeepWindow)
    FWindow.reserve(WindowLength);
  FHead.reserve(std::min(Samples, EdgeFrames));
  FTail.reserve(std::min(Samples, EdgeFrames));
}

void TTrackChecksummer::AddSample(uint32_t Sample) {
  const uint64_t Multiplier = ++FPosition;
  if (Multiplier >= FCheckFirst && Multiplier <= FCheckLast) {
    const uint64_t Product = Sample * Multiplier;
    FArV1 += static_cast<uint32_t>(Product);
    FArV2 += static_cast<uint32_t>(Product) + static_cast<uint32_t>(Product >> 32);
    FArSum += Sample;
  }
  if (Multiplier <= EdgeFrames)
    FHead.push_back(Sample);
  if (Multiplier + EdgeFrames > FSamples && FTail.size() < EdgeFrames)
    FTail.push_back(Sample);
  FPeak = std::max({FPeak, Magnitude(static_cast<uint16_t>(Sample)),
                    Magnitude(static_cast<uint16_t>(Sample >> 16))});
  if (FKeepWindow && Multiplier > WindowStart && FWindow.size() < WindowLength)
    FWindow.push_back(Sample);
}

void TTrackChecksummer::Add(std::span<const uint8_t> Bytes) {
  FCopyCrc = Crc32(FCopyCrc, Bytes);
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
  Result.ArSum = FArSum;
  Result.CheckFirst = FCheckFirst;
  Result.CheckLast = FCheckLast;
  Result.Head = FHead;
  Result.Tail = FTail;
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
