#include "audio/core/Deemphasis.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

struct TBiquad {
  double B0, B1, B2, A1, A2; // normalised: a0 = 1
};

// The high shelf of the Audio EQ Cookbook with the gain, corner and slope fitted (least largest
// error in dB) to the analog 50/15 us de-emphasis, |H|^2 = (1 + (w 15us)^2) / (1 + (w 50us)^2),
// over 20 Hz to 20 kHz at 44.1 kHz.
TBiquad DeemphasisShelf() {
  constexpr double GainDb = -9.481, Corner = 5265.1, Slope = 0.4744, Rate = 44100;
  const double A = std::pow(10.0, GainDb / 40);
  const double W0 = 2 * std::numbers::pi * Corner / Rate;
  const double Cos = std::cos(W0);
  const double Alpha = std::sin(W0) / 2 * std::sqrt((A + 1 / A) * (1 / Slope - 1) + 2);
  const double Root = 2 * std::sqrt(A) * Alpha;
  const double A0 = (A + 1) - (A - 1) * Cos + Root;
  return {A * ((A + 1) + (A - 1) * Cos + Root) / A0, -2 * A * ((A - 1) + (A + 1) * Cos) / A0,
          A * ((A + 1) + (A - 1) * Cos - Root) / A0, 2 * ((A - 1) - (A + 1) * Cos) / A0,
          ((A + 1) - (A - 1) * Cos - Root) / A0};
}

const TBiquad Shelf = DeemphasisShelf();

} // namespace

void TDeemphasis::Filter(std::span<const uint8_t> In, std::vector<uint8_t>& Out) {
  Out.reserve(Out.size() + In.size() + 1);
  for (const uint8_t Byte : In) {
    if (!FLow) {
      FLow = Byte;
      continue;
    }
    const auto X = static_cast<double>(static_cast<int16_t>(*FLow | Byte << 8));
    FLow.reset();
    TChannel& C = FChannels[FNext];
    FNext ^= 1;
    // Direct form I: the state is the signal itself, which stays well scaled.
    const double Y =
        Shelf.B0 * X + Shelf.B1 * C.X1 + Shelf.B2 * C.X2 - Shelf.A1 * C.Y1 - Shelf.A2 * C.Y2;
    C = {X, C.X1, Y, C.Y1};
    const auto Sample = static_cast<int16_t>(std::clamp(std::nearbyint(Y), -32768.0, 32767.0));
    Out.push_back(static_cast<uint8_t>(Sample));
    Out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(Sample) >> 8));
  }
}

void TDeemphasis::Finish(std::vector<uint8_t>& Out) {
  if (FLow)
    Out.push_back(*FLow);
  *this = {};
}

void TDeemphasisInput::InitInternal() {
  if (Busy())
    throw EAuException("The component is busy");
  if (!FSource)
    throw EAuException("Input is not assigned");
  FSource->Init();
  FFiltering = FActive;
  if (FFiltering &&
      (FSource->GetBPS() != 16 || FSource->GetCh() != 2 || FSource->GetSR() != 44100)) {
    FSource->Flush();
    throw EAuException("De-emphasis needs 16-bit stereo 44100 Hz audio");
  }
  FFilter = {};
  FOut.clear();
  FOutAt = 0;
  FEnded = false;
  SetStreamSize(FSource->Size());
  SetStreamPosition(0);
  SetBusy(true);
}

void TDeemphasisInput::GetDataInternal(const uint8_t*& Buffer, uint32_t& Bytes) {
  if (!Busy())
    throw EAuException("The Stream is not opened");
  if (!FFiltering) {
    FSource->GetData(Buffer, Bytes);
    AdvanceStreamPosition(Bytes);
    return;
  }
  // Filtered bytes are handed out from FOut, never more than asked for: a sample cut short by
  // the source's buffer comes out whole with the next one.
  const uint32_t Wanted = Bytes;
  while (FOutAt == FOut.size() && !FEnded) {
    FOut.clear();
    FOutAt = 0;
    const uint8_t* Data = nullptr;
    uint32_t Count = Wanted;
    FSource->GetData(Data, Count);
    if (Count == 0) {
      FFilter.Finish(FOut);
      FEnded = true;
    } else {
      FFilter.Filter({Data, Count}, FOut);
    }
  }
  Bytes = static_cast<uint32_t>(std::min<size_t>(Wanted, FOut.size() - FOutAt));
  Buffer = FOut.data() + FOutAt;
  FOutAt += Bytes;
  AdvanceStreamPosition(Bytes);
}

void TDeemphasisInput::FlushInternal() {
  if (!Busy())
    return;
  FSource->Flush();
  FOut = {};
  SetBusy(false);
  SetStreamSize(0);
}
