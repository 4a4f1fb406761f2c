#include "disc/Loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace disc {
namespace {

constexpr unsigned Channels = 2;
constexpr unsigned long SampleRate = 44100;
constexpr size_t FrameBytes = 4;
// Frames converted at a time.
constexpr size_t Chunk = 4096;

std::string Formatted(const char* Format, double Value) {
  char Text[32];
  std::snprintf(Text, sizeof Text, Format, Value);
  return Text;
}

} // namespace

std::string TReplayGain::GainText() const {
  // A gain that rounds to zero from below would read "-0.00 dB".
  return Formatted("%.2f dB", std::abs(Gain) < 0.005 ? 0.0 : Gain);
}

std::string TReplayGain::PeakText() const {
  return Formatted("%.6f", Peak);
}

void TEbur128Destroy::operator()(ebur128_state* State) const {
  ebur128_destroy(&State);
}

TTrackLoudness::TTrackLoudness()
    : FState(ebur128_init(Channels, SampleRate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK)) {
  if (!FState)
    throw std::bad_alloc();
}

void TTrackLoudness::Add(std::span<const uint8_t> Bytes) {
  short Frames[Chunk * Channels];
  size_t Count = 0;
  const auto Flush = [&] {
    if (Count > 0 && ebur128_add_frames_short(FState.get(), Frames, Count) != EBUR128_SUCCESS)
      throw std::bad_alloc();
    Count = 0;
  };
  const auto Take = [&](const uint8_t* Frame) {
    Frames[2 * Count] = static_cast<short>(Frame[0] | Frame[1] << 8);
    Frames[2 * Count + 1] = static_cast<short>(Frame[2] | Frame[3] << 8);
    if (++Count == Chunk)
      Flush();
  };
  if (FPartialBytes > 0) {
    const size_t Taken = std::min(FrameBytes - FPartialBytes, Bytes.size());
    std::memcpy(FPartial + FPartialBytes, Bytes.data(), Taken);
    FPartialBytes += Taken;
    Bytes = Bytes.subspan(Taken);
    if (FPartialBytes < FrameBytes)
      return;
    Take(FPartial);
    FPartialBytes = 0;
  }
  for (; Bytes.size() >= FrameBytes; Bytes = Bytes.subspan(FrameBytes))
    Take(Bytes.data());
  std::memcpy(FPartial, Bytes.data(), Bytes.size());
  FPartialBytes = Bytes.size();
  Flush();
}

double TTrackLoudness::TruePeak() const {
  double Peak = 0;
  for (unsigned Channel = 0; Channel < Channels; ++Channel) {
    double Value = 0;
    if (ebur128_true_peak(FState.get(), Channel, &Value) == EBUR128_SUCCESS)
      Peak = std::max(Peak, Value);
  }
  return Peak;
}

std::optional<TReplayGain> TTrackLoudness::Result() const {
  return AlbumGain({this});
}

std::optional<TReplayGain> AlbumGain(const std::vector<const TTrackLoudness*>& Tracks) {
  std::vector<ebur128_state*> States;
  double Peak = 0;
  for (const TTrackLoudness* Track : Tracks) {
    States.push_back(Track->FState.get());
    Peak = std::max(Peak, Track->TruePeak());
  }
  double Loudness = 0;
  // Silence, or less than one 400 ms block, gives minus infinity.
  if (States.empty() ||
      ebur128_loudness_global_multiple(States.data(), States.size(), &Loudness) !=
          EBUR128_SUCCESS ||
      !std::isfinite(Loudness))
    return std::nullopt;
  return TReplayGain{ReplayGainReference - Loudness, Peak};
}

} // namespace disc
