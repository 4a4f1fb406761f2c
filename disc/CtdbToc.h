#pragma once

#include "disc/Toc.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// How the CUETools database sees a disc: its TOC string and TOC ID, and the stream of audio its
// checksums and recovery data cover (from the first audio track's INDEX 01 to the end of the
// last audio track; a leading data track and an Enhanced CD's data session are not part of it).
namespace disc {

// The database's rows: 5880 stereo samples (10 sectors), 11760 16-bit words.
inline constexpr int64_t CtdbStride = 5880;
inline constexpr size_t CtdbColumns = 2 * CtdbStride;
// The offsets searched: the disc's skipped head and tail leave room for this many samples.
inline constexpr int32_t CtdbMaxOffset = 5879;
// Track CRCs are tried within this many samples.
inline constexpr int32_t CtdbTrackMaxOffset = 2939;

// The audio stream, in stereo samples, and the region the database protects: the stream less
// its first row and its last row and remainder.
struct TCtdbLayout {
  std::vector<uint8_t> Numbers; // each audio track's number
  std::vector<int64_t> Starts;  // each audio track's first sample in the stream
  std::vector<int64_t> Lengths; // from its INDEX 01 to the next track's (or the audio's end)
  int64_t Samples = 0;          // the whole stream

  size_t Tracks() const { return Lengths.size(); }
  // The rows of recovery data, L; less than 1 when the disc is too short to be protected.
  int64_t Rows() const { return Samples / CtdbStride - 2; }
  // The protected region: [CtdbStride, ProtectedEnd()).
  int64_t ProtectedEnd() const { return (Rows() + 1) * CtdbStride; }
  // The samples of track Index that its CRC covers: the first track starts one row in, the
  // last stops where the protected region stops.
  int64_t CrcStart(size_t Index) const;
  int64_t CrcEnd(size_t Index) const;
  // The track holding stream sample Sample.
  size_t TrackOf(int64_t Sample) const;
  bool operator==(const TCtdbLayout&) const = default;
};

TCtdbLayout CtdbLayout(const TToc& Toc);

// "0:15047:30797:194782:-220352:332850": each track's LSN, a data track's with '-' in front,
// then the disc's lead-out.
std::string CtdbTocString(const TToc& Toc);
// The key of the database's entries for the disc: the SHA-1 of its audio tracks' starts and
// its audio's end, relative to the first audio track, in base64 with "+/=" as "._-".
std::string CtdbTocId(const TToc& Toc);

// "2:01.20": minutes, seconds and sectors (75 a second) of a sample count.
std::string CtdbTime(int64_t Samples);

} // namespace disc
