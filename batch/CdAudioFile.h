#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace batch {

// How a file decoded as CD audio.
struct TCdAudioDecoding {
  enum class TEnd {
    Whole,   // every sample was handed on
    Refused, // nothing was: the file cannot hold a CD's samples (Reason)
    Broken,  // decoding stopped after Samples (Reason)
  };
  TEnd End = TEnd::Refused;
  std::string Reason;
  uint64_t Samples = 0; // the stereo frames handed on
};

// Decodes a file with FFmpeg to the samples of CD audio, 16-bit stereo at 44.1 kHz, handing them
// to Take as little-endian frames, piece by piece. Only a lossless format can give back the
// disc's samples (FLAC, WAV, APE ...): a lossy one, a file that is not audio or not CD audio is
// refused before a sample goes. A lossless format's own checks of its frames (FLAC's CRCs) are
// made, so a damaged frame stops the decoding where it lies.
TCdAudioDecoding DecodeCdAudio(const std::string& File,
                               const std::function<void(std::span<const uint8_t>)>& Take);

} // namespace batch
