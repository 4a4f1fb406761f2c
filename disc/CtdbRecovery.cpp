/*
 * Repairs a rip with the database's Reed-Solomon recovery data. The audio is seen as rows of
 * CtdbColumns little-endian 16-bit words. TRipSyndromes::Compute reads it once for each column's
 * syndromes and for the edge rows, from which Column derives the syndromes at any offset without
 * reading again. FindCtdbOffset matches column 0 against an entry's syndromes. RepairRip locates
 * every column's errors and checks them against the entry's CRC through CrcChange. TCtdbRepair
 * then patches bytes as they are read.
 */
#include "disc/CtdbRecovery.h"

#include "disc/ReedSolomon16.h"

#include <zlib.h>

#include <algorithm>

namespace disc {
namespace {

constexpr int64_t RowBytes = 2 * CtdbColumns;
constexpr int64_t BytesPerSample = 4;
// Rows read at a time: 1.5 MB.
constexpr int64_t ReadRows = 64;
// Corrections further apart than this are CRC'd as separate runs.
constexpr int64_t RunGap = 32768;
constexpr unsigned MaxNpar = 64;

// RepairRip lets a column correct up to half of these.
bool ValidNpar(unsigned Npar) {
  return Npar >= 2 && Npar <= MaxNpar && Npar % 2 == 0;
}

// What the corrections change in the CRC of the region of the stream that ends at byte End:
// the CRC is affine, so the change is the linear part of the corrections' own CRC.
uint32_t CrcChange(const std::vector<std::pair<int64_t, uint16_t>>& Corrections, int64_t End) {
  uint32_t Change = 0;
  std::vector<uint8_t> Run;
  // Corrections are sorted by word. A group ends where the next correction is more than RunGap / 2
  // words away. Example: words 10 and 20 form one group over bytes 20 to 42.
  for (size_t First = 0; First < Corrections.size();) {
    size_t Last = First;
    while (Last + 1 < Corrections.size() &&
           Corrections[Last + 1].first - Corrections[Last].first <= RunGap / 2)
      ++Last;
    const int64_t Start = 2 * Corrections[First].first;
    const int64_t Stop = 2 * Corrections[Last].first + 2;
    Run.assign(static_cast<size_t>(Stop - Start), 0);
    const uLong Zeros = crc32(0, Run.data(), static_cast<uInt>(Run.size()));
    for (size_t K = First; K <= Last; ++K) {
      const size_t At = static_cast<size_t>(2 * Corrections[K].first - Start);
      Run[At] ^= static_cast<uint8_t>(Corrections[K].second);
      Run[At + 1] ^= static_cast<uint8_t>(Corrections[K].second >> 8);
    }
    // XORing out the CRC of the zeros leaves the linear part, which leading zeros do not change,
    // so only the distance to End matters.
    const uLong Linear = crc32(0, Run.data(), static_cast<uInt>(Run.size())) ^ Zeros;
    // A zero second CRC just shifts the linear part past the End - Stop bytes that follow the
    // group.
    Change ^= static_cast<uint32_t>(
        crc32_combine_op(Linear, 0, crc32_combine_gen64(static_cast<z_off64_t>(End - Stop))));
    First = Last + 1;
  }
  return Change;
}

std::vector<TCtdbTrackChange>
ChangesOf(const std::vector<std::pair<int64_t, uint16_t>>& Corrections, const TCtdbLayout& Layout) {
  std::vector<TCtdbTrackChange> Changes;
  int64_t Previous = -1;
  for (const auto& [Word, Value] : Corrections) {
    // A sample is two words, so a sample with both words corrected is counted once. Because the
    // corrections are sorted, each track gets at most one change.
    const int64_t Sample = Word / 2;
    if (Sample == Previous)
      continue;
    Previous = Sample;
    const size_t Track = Layout.TrackOf(Sample);
    const int64_t InTrack = Sample - Layout.Starts[Track];
    if (Changes.empty() || Changes.back().Track != Track)
      Changes.push_back({Track, 0, InTrack, InTrack, {}});
    TCtdbTrackChange& Change = Changes.back();
    ++Change.Samples;
    Change.Last = InTrack;
    if (!Change.Runs.empty() && Change.Runs.back().second + 1 == InTrack)
      Change.Runs.back().second = InTrack;
    else
      Change.Runs.emplace_back(InTrack, InTrack);
  }
  return Changes;
}

} // namespace

std::optional<TCtdbRecoveryData> ParseRecoveryFile(std::string_view Bytes, unsigned Npar) {
  // Needs at least Npar rows. Only the first Npar rows are read, syndrome by syndrome and
  // little-endian; any further bytes are ignored.
  if (!ValidNpar(Npar) || Bytes.size() / RowBytes < Npar)
    return std::nullopt;
  TCtdbRecoveryData Data;
  Data.Npar = Npar;
  Data.Syndromes.resize(Npar * CtdbColumns);
  for (size_t K = 0; K < Data.Syndromes.size(); ++K)
    Data.Syndromes[K] = static_cast<uint16_t>(static_cast<uint8_t>(Bytes[2 * K]) |
                                              static_cast<uint8_t>(Bytes[2 * K + 1]) << 8);
  return Data;
}

std::string RecoveryFileBytes(const TCtdbRecoveryData& Data) {
  std::string Bytes;
  Bytes.reserve(2 * Data.Syndromes.size());
  for (const uint16_t Syndrome : Data.Syndromes) {
    Bytes += static_cast<char>(Syndrome & 0xFF);
    Bytes += static_cast<char>(Syndrome >> 8);
  }
  return Bytes;
}

std::optional<TRipSyndromes> TRipSyndromes::Compute(const TRipAudio& Source,
                                                    const TCtdbLayout& Layout, unsigned Npar,
                                                    const std::atomic<bool>* Cancel) {
  const int64_t Rows = Layout.Rows();
  // A column's rows are told apart by the field's 65535 powers.
  if (Rows < 1 || Rows > 65535 || !ValidNpar(Npar))
    return std::nullopt;
  TSyndromeAccumulator Accumulator(CtdbColumns, Npar);
  std::vector<uint8_t> Buffer(static_cast<size_t>(ReadRows * RowBytes));
  // Cancel is checked before each chunk, and any failed read ends the whole computation.
  for (int64_t Row = 0; Row < Rows; Row += ReadRows) {
    if (Cancel && Cancel->load())
      return std::nullopt;
    const std::span<uint8_t> Chunk(Buffer.data(),
                                   static_cast<size_t>(std::min(ReadRows, Rows - Row) * RowBytes));
    if (!Source.Read(Row * RowBytes, Chunk))
      return std::nullopt;
    Accumulator.Add(Chunk);
  }
  TRipSyndromes Rip;
  Rip.FLayout = Layout;
  Rip.FNpar = Npar;
  Rip.FRows = Rows;
  Rip.FFirstRows.resize(Npar * CtdbColumns);
  for (unsigned I = 0; I < Npar; ++I)
    for (size_t Column = 0; Column < CtdbColumns; ++Column)
      Rip.FFirstRows[I * CtdbColumns + Column] = Accumulator.Syndrome(I, Column);
  // Rows 0 and 1 are dropped, and rows Rows and Rows + 1 are taken, when Column moves a window
  // down one or two rows. The source must therefore be readable through row Rows + 1.
  Rip.FEdges.resize(4 * CtdbColumns);
  const int64_t EdgeRows[] = {0, 1, Rows, Rows + 1};
  for (size_t Edge = 0; Edge < 4; ++Edge) {
    const std::span<uint8_t> Row(Buffer.data(), static_cast<size_t>(RowBytes));
    if (!Source.Read(EdgeRows[Edge] * RowBytes, Row))
      return std::nullopt;
    for (size_t Column = 0; Column < CtdbColumns; ++Column)
      Rip.FEdges[Edge * CtdbColumns + Column] =
          static_cast<uint16_t>(Row[2 * Column] | Row[2 * Column + 1] << 8);
  }
  // Row r is weighted 2^(i (Rows - 1 - r)), so after a shift the old top row weighs 2^(i Rows).
  for (unsigned I = 0; I < Npar; ++I)
    Rip.FPowers.push_back(Gf16Exp(int64_t(I) * Rows));
  return Rip;
}

void TRipSyndromes::Column(size_t Column, int32_t Offset, std::span<uint16_t> Out) const {
  // The database's word w is the rip's w - 2 Offset. Within the stream's first rows the column
  // is one of ours over rows 0 .. L-1, rows 1 .. L or rows 2 .. L+1; moving down a row drops
  // the top symbol and takes one at the bottom: S' = S 2^i + top 2^(i L) + bottom.
  if (Column >= CtdbColumns || Offset < -CtdbMaxOffset || Offset > CtdbMaxOffset) {
    std::fill(Out.begin(), Out.end(), 0);
    return;
  }
  // A sample is two words. Example: Offset -3 gives Moved 6, our column 6 shifted once to rows 1
  // .. L. Offset 3 gives Moved -6, our column CtdbColumns - 6 with no shift.
  const int64_t Moved = static_cast<int64_t>(Column) - 2 * int64_t(Offset);
  const int64_t Columns = static_cast<int64_t>(CtdbColumns);
  const int Shifts = Moved < 0 ? 0 : Moved < Columns ? 1 : 2;
  const size_t Ours = static_cast<size_t>(Moved - (Shifts - 1) * Columns);
  // Writes only the first FNpar entries of Out.
  for (size_t I = 0; I < Out.size() && I < FNpar; ++I) {
    const uint16_t Root = Gf16Exp(static_cast<int64_t>(I));
    uint16_t S = FFirstRows[I * CtdbColumns + Ours];
    for (int Shift = 0; Shift < Shifts; ++Shift)
      S = Gf16Mul(S, Root) ^ Gf16Mul(FEdges[Shift * CtdbColumns + Ours], FPowers[I]) ^
          FEdges[(2 + Shift) * CtdbColumns + Ours];
    Out[I] = S;
  }
}

TCtdbRecoveryData TRipSyndromes::AtOffset(int32_t Offset, unsigned Npar) const {
  TCtdbRecoveryData Data;
  Data.Npar = std::min(Npar, FNpar);
  Data.Syndromes.resize(Data.Npar * CtdbColumns);
  std::vector<uint16_t> S(Data.Npar);
  for (size_t Column = 0; Column < CtdbColumns; ++Column) {
    this->Column(Column, Offset, S);
    for (unsigned I = 0; I < Data.Npar; ++I)
      Data.Syndromes[I * CtdbColumns + Column] = S[I];
  }
  return Data;
}

std::optional<TCtdbMatch> FindCtdbOffset(const TRipSyndromes& Rip,
                                         std::span<const uint16_t> EntrySyndromes) {
  const size_t Npar = std::min<size_t>(EntrySyndromes.size(), Rip.Npar());
  if (Npar < 2)
    return std::nullopt;
  std::vector<uint16_t> S(Npar);
  std::optional<TCtdbMatch> Best;
  for (int32_t Distance = 0; Distance <= CtdbMaxOffset; ++Distance)
    for (const int32_t Offset : {Distance, -Distance}) {
      Rip.Column(0, Offset, S);
      for (size_t I = 0; I < Npar; ++I)
        S[I] ^= EntrySyndromes[I];
      // XOR leaves the syndromes of the difference. A first match may have up to Npar / 2 - 1
      // errors, and a later one must have fewer than the best so far, so a tie keeps the offset
      // nearer 0. Example: npar 8 allows 3 errors, and after a 2-error match only 1.
      const size_t Allowed = Best ? std::min(Best->Errors, Npar / 2) - 1 : Npar / 2 - 1;
      const auto Errors = FindErrors(S, static_cast<uint32_t>(Rip.Rows()), Allowed);
      if (Errors && (!Best || Errors->Positions.size() < Best->Errors)) {
        Best = TCtdbMatch{Offset, Errors->Positions.size()};
        if (Best->Errors == 0)
          return Best;
      }
      if (Distance == 0)
        break;
    }
  return Best;
}

std::string TCtdbTrackChange::Where() const {
  const std::string From = CtdbTime(First), To = CtdbTime(Last);
  return std::to_string(Samples) + (Samples == 1 ? " sample in " : " samples in ") + From +
         (To == From ? "" : "-" + To);
}

void TCtdbRepair::Patch(int64_t At, std::span<uint8_t> Bytes) const {
  const int64_t End = At + static_cast<int64_t>(Bytes.size());
  // (At - 1) / 2 is the first word that can reach byte At; the check below skips bytes before At.
  // Relies on Corrections being sorted.
  auto Word =
      std::lower_bound(Corrections.begin(), Corrections.end(), (At - 1) / 2,
                       [](const auto& Correction, int64_t W) { return Correction.first < W; });
  for (; Word != Corrections.end() && 2 * Word->first < End; ++Word)
    for (int64_t Byte = 0; Byte < 2; ++Byte) {
      const int64_t Position = 2 * Word->first + Byte;
      if (Position >= At && Position < End)
        Bytes[static_cast<size_t>(Position - At)] ^=
            static_cast<uint8_t>(Word->second >> (8 * Byte));
    }
}

const TCtdbTrackChange* TCtdbRepair::Change(size_t Track) const {
  for (const TCtdbTrackChange& Change : Tracks)
    if (Change.Track == Track)
      return &Change;
  return nullptr;
}

TCtdbRepair RepairRip(const TRipSyndromes& Rip, const TCtdbRecoveryData& Entry, int32_t Offset,
                      uint32_t RipCrc, uint32_t EntryCrc) {
  TCtdbRepair Repair;
  Repair.Offset = Offset;
  if (Entry.Npar > Rip.Npar() || !ValidNpar(Entry.Npar) ||
      Entry.Syndromes.size() != Entry.Npar * CtdbColumns) {
    Repair.Reason = "the recovery data does not fit the rip's syndromes";
    return Repair;
  }
  if (Offset < -CtdbMaxOffset || Offset > CtdbMaxOffset) {
    Repair.Reason = "the offset is out of the recovery data's reach";
    return Repair;
  }
  const uint32_t Rows = static_cast<uint32_t>(Rip.Rows());
  std::vector<uint16_t> S(Entry.Npar);
  std::vector<uint32_t> Hints;
  for (size_t Column = 0; Column < CtdbColumns; ++Column) {
    Rip.Column(Column, Offset, S);
    for (unsigned I = 0; I < Entry.Npar; ++I)
      S[I] ^= Entry.At(I, Column);
    // Every column must decode within Npar / 2 errors, or the repair is empty.
    const auto Errors = FindErrors(S, Rows, Entry.Npar / 2, &Hints);
    if (!Errors) {
      Repair.Reason =
          "the damage is beyond the recovery data (npar " + std::to_string(Entry.Npar) + ")";
      Repair.Corrections.clear();
      return Repair;
    }
    for (size_t K = 0; K < Errors->Positions.size(); ++K) {
      const int64_t Row = int64_t(Rows) - 1 - Errors->Positions[K];
      // Error positions count up from the bottom row. The database's row Row of a column is its
      // word (Row + 1) CtdbColumns + Column, which is 2 Offset words lower in the rip. Example:
      // Row 0, Column 5, Offset 1 gives CtdbColumns + 3.
      Repair.Corrections.emplace_back((Row + 1) * int64_t(CtdbColumns) + int64_t(Column) -
                                          2 * int64_t(Offset),
                                      Errors->Values[K]);
    }
  }
  std::sort(Repair.Corrections.begin(), Repair.Corrections.end());
  const int64_t RegionEnd = (Rip.Layout().ProtectedEnd() - Offset) * BytesPerSample;
  // The protected region ends Offset samples earlier in the rip, given here in bytes. The
  // corrected rip CRC must equal the entry's.
  if ((RipCrc ^ CrcChange(Repair.Corrections, RegionEnd)) != EntryCrc) {
    Repair.Reason = Repair.Corrections.empty()
                        ? "the rip differs where the recovery data cannot tell"
                        : "the repaired disc's CRC is not the database's";
    Repair.Corrections.clear();
    return Repair;
  }
  Repair.Repaired = true;
  Repair.Tracks = ChangesOf(Repair.Corrections, Rip.Layout());
  return Repair;
}

bool ReadRepaired(const TRipAudio& Source, const TCtdbRepair& Repair, int64_t At,
                  std::span<uint8_t> Out) {
  if (!Source.Read(At, Out))
    return false;
  Repair.Patch(At, Out);
  return true;
}

} // namespace disc
