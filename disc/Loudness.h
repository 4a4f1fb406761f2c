#pragma once

#include <ebur128.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

// ReplayGain 2.0 from a rip's own bytes: the loudness of each track (EBU R 128, measured by
// libebur128) as it passes on its way to the writer, and of the album over all its tracks.
// Samples are stereo 16-bit frames at 44100 Hz.
namespace disc {

// ReplayGain 2.0 plays every track at -18 LUFS.
inline constexpr double ReplayGainReference = -18.0;

struct TReplayGain {
  double Gain = 0; // dB to add to reach the reference
  double Peak = 0; // the true peak, 1.0 is full scale (an inter-sample peak may pass it)

  // As players read them: "-6.51 dB" and "0.988525".
  std::string GainText() const;
  std::string PeakText() const;
};

struct TEbur128Destroy {
  void operator()(ebur128_state* State) const;
};

// One track's meter. Bytes come in any split, odd ends included. Not thread-safe: the worker
// that feeds it hands it over whole (it moves) under a lock of its own, as a track's
// checksummer is.
class TTrackLoudness {
public:
  // Raises std::bad_alloc when libebur128 cannot set up.
  TTrackLoudness();

  void Add(std::span<const uint8_t> Bytes);
  // None for a track too short (under 0.4 s) or silent: it has no loudness to correct.
  std::optional<TReplayGain> Result() const;

private:
  friend std::optional<TReplayGain> AlbumGain(const std::vector<const TTrackLoudness*>& Tracks);

  double TruePeak() const;

  std::unique_ptr<ebur128_state, TEbur128Destroy> FState;
  // A frame cut between two calls.
  uint8_t FPartial[4] = {};
  size_t FPartialBytes = 0;
};

// The album's gain over all its tracks' blocks (not an average of the tracks' gains) and its
// peak, the largest of theirs; none when no track has a loudness.
std::optional<TReplayGain> AlbumGain(const std::vector<const TTrackLoudness*>& Tracks);

} // namespace disc
