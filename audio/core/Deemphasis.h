#pragma once

#include "audio/core/SourcedInput.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// A CD's de-emphasis: the treble cut of IEC 60908 (time constants 50 and 15 us) that a player
// applies to a track whose pre-emphasis flag is set, for 16-bit stereo 44.1 kHz little-endian
// PCM. A lossy file is made from the de-emphasised audio, since players ignore the flag.
//
// The filter is the high shelf (Audio EQ Cookbook) nearest the analog response: within 0.051 dB
// of it from 20 Hz to 20 kHz, 0 dB at 0 Hz. Computed in double, rounded to the nearest sample
// and clipped; the same bytes filtered in any split of buffers give the same result.
class TDeemphasis {
public:
  // Appends to Out the filtered samples of In. A sample cut short waits for its second byte,
  // so the bytes may be split anywhere.
  void Filter(std::span<const uint8_t> In, std::vector<uint8_t>& Out);
  // The end of a stream: appends the byte of a sample cut short unchanged (none when the stream
  // held whole samples) and starts afresh.
  void Finish(std::vector<uint8_t>& Out);

private:
  struct TChannel {
    double X1 = 0, X2 = 0, Y1 = 0, Y2 = 0;
  };
  std::array<TChannel, 2> FChannels{};
  size_t FNext = 0;            // the channel of the next sample
  std::optional<uint8_t> FLow; // the first byte of a sample cut short
};

// Hands its source's audio on de-emphasised while Active, unchanged otherwise: between a rip's
// tap and a lossy writer, active for a track with pre-emphasis. Active audio must be 16-bit
// stereo 44.1 kHz; Init raises otherwise.
//
// The stream hooks run on the worker of the output that pulls; Active is set on the
// user-interface thread while nothing pulls.
class TDeemphasisInput : public TSourcedInput {
public:
  explicit TDeemphasisInput(TComponent* AOwner) : TSourcedInput(AOwner) {}

  bool Active() const { return FActive; }
  void SetActive(bool Value) { FActive = Value; }

protected:
  void InitInternal() override;
  void FlushInternal() override;
  void GetDataInternal(const uint8_t*& Buffer, uint32_t& Bytes) override;

private:
  // Changed only while no output pulls.
  bool FActive = false;
  // Worker only, from Init to Flush: the run's filter, whether it filters, the filtered bytes
  // and how many of them were handed out, whether the source has ended.
  TDeemphasis FFilter;
  bool FFiltering = false;
  std::vector<uint8_t> FOut;
  size_t FOutAt = 0;
  bool FEnded = false;
};
