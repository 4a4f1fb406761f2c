#pragma once

#include "disc/CtdbToc.h"
#include "disc/RipAudio.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The CUETools database's recovery data, and what a rip's samples make of it: the protected
// region as a matrix of rows by 11760 columns, each column a Reed-Solomon message over
// GF(2^16) whose syndromes the database keeps. From them: the offset at which a rip matches an
// entry, and the errors that a repair corrects. Offsets as in CtdbChecksums.h.
namespace disc {

// Syndromes of every column: [i][column], i < Npar.
struct TCtdbRecoveryData {
  unsigned Npar = 0;
  std::vector<uint16_t> Syndromes;
  uint16_t At(unsigned I, size_t Column) const { return Syndromes[I * CtdbColumns + Column]; }
  bool operator==(const TCtdbRecoveryData&) const = default;
};

// The database's recovery file: the syndromes as little-endian 16-bit values, every column for
// i = 0, then for i = 1 ... Its first Npar x 23520 bytes give the data for Npar (a larger file
// is that of a larger npar); null when it is shorter or Npar is not an even number from 2 to 64.
std::optional<TCtdbRecoveryData> ParseRecoveryFile(std::string_view Bytes, unsigned Npar);
std::string RecoveryFileBytes(const TCtdbRecoveryData& Data);

// The syndromes of a rip's every column at every offset, from one pass over its samples; the
// costly part of a search or repair (about a second for a full disc).
class TRipSyndromes {
public:
  // Null when the disc is too short to be protected, the samples cannot be read or Cancel is
  // set. Memory: a few megabytes whatever the disc.
  static std::optional<TRipSyndromes> Compute(const TRipAudio& Source, const TCtdbLayout& Layout,
                                              unsigned Npar,
                                              const std::atomic<bool>* Cancel = nullptr);

  unsigned Npar() const { return FNpar; }
  int64_t Rows() const { return FRows; }
  const TCtdbLayout& Layout() const { return FLayout; }
  // The first Out.size() syndromes of the database's column Column as the rip holds it at
  // Offset; zeros for an offset beyond CtdbMaxOffset.
  void Column(size_t Column, int32_t Offset, std::span<uint16_t> Out) const;
  // The recovery data of the rip's own samples at Offset: for a rip equal to an entry's disc,
  // the entry's recovery file.
  TCtdbRecoveryData AtOffset(int32_t Offset, unsigned Npar) const;

private:
  TCtdbLayout FLayout;
  unsigned FNpar = 0;
  int64_t FRows = 0;
  std::vector<uint16_t> FFirstRows; // [i][column] over the rows 0 .. L-1 of the stream
  std::vector<uint16_t> FEdges;     // the stream's rows 0, 1, L and L+1: [row][column]
  std::vector<uint16_t> FPowers;    // 2^(i L)
};

// The offset at which the rip's column 0 is nearest an entry's (fewest errors, fewer than
// npar / 2), nearest 0 among equals; null when there is none.
struct TCtdbMatch {
  int32_t Offset = 0;
  size_t Errors = 0; // errors in column 0
};
std::optional<TCtdbMatch> FindCtdbOffset(const TRipSyndromes& Rip,
                                         std::span<const uint16_t> EntrySyndromes);

// The samples of a track that a repair changes.
struct TCtdbTrackChange {
  size_t Track = 0;                              // the audio track's index in the layout
  int64_t Samples = 0;                           // stereo samples changed
  int64_t First = 0, Last = 0;                   // the first and last changed sample in the track
  std::vector<std::pair<int64_t, int64_t>> Runs; // runs of changed samples, first and last
  // "1,203 samples in 2:01.20-2:01.49"
  std::string Where() const;
};

struct TCtdbRepair {
  bool Repaired = false;
  std::string Reason; // why the rip cannot be repaired from the entry
  int32_t Offset = 0;
  // The words of the rip's stream to xor, in order: word index (2 a sample), value.
  std::vector<std::pair<int64_t, uint16_t>> Corrections;
  std::vector<TCtdbTrackChange> Tracks; // the tracks that change, in order

  // Applies the corrections to Bytes, which hold the stream from byte At.
  void Patch(int64_t At, std::span<uint8_t> Bytes) const;
  const TCtdbTrackChange* Change(size_t Track) const;
};

// Corrects the rip at Offset from the entry's recovery data: the errors of every column
// (Berlekamp-Massey, Chien, Forney), accepted only when the repaired disc CRC equals the
// entry's. RipCrc is the rip's disc CRC at Offset (TCtdbChecksums::DiscCrc).
TCtdbRepair RepairRip(const TRipSyndromes& Rip, const TCtdbRecoveryData& Entry, int32_t Offset,
                      uint32_t RipCrc, uint32_t EntryCrc);

// Bytes of the rip's stream from byte At with the repair's corrections: a damaged track's
// repaired bytes are those of its range.
bool ReadRepaired(const TRipAudio& Source, const TCtdbRepair& Repair, int64_t At,
                  std::span<uint8_t> Out);

} // namespace disc
