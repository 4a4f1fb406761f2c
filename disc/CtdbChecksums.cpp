/*
 * Works out the database's disc CRC and track CRCs from one running CRC-32 over the rip.
 * TCtdbChecksummer is fed a track at a time: StartTrack, then any number of Add calls, then
 * EndTrack. It carries the CRC on from the previous track only when that run was whole, and it
 * records which feed it continues. The TCtdbTrackSums it returns are gathered into TCtdbChecksums.
 * That struct gets any range's CRC from two kept states, and it refuses ranges that cross an
 * unripped or unchained track.
 */
#include "disc/CtdbChecksums.h"

#include "disc/Crc32.h"

#include <zlib.h>

#include <algorithm>

namespace disc {
namespace {

// Positions count samples of four bytes each, so a track of Length samples has Length + 1
// positions, 0 through its end.
constexpr int64_t BytesPerSample = 4;

// The positions kept at a track's ends: the disc's range starts up to 2 rows into the first
// track and ends up to 3 rows before the last track's end; tracks' ranges move by at most
// CtdbTrackMaxOffset.
int64_t HeadPositions(size_t Track) {
  return Track == 0 ? 2 * CtdbStride : CtdbTrackMaxOffset + 1;
}
int64_t TailPositions(size_t Track, size_t Tracks) {
  return Track + 1 == Tracks ? 3 * CtdbStride : CtdbTrackMaxOffset + 1;
}

// Looks in Head first, then in Tail. A position in neither, such as the middle of a long track,
// gives null, and so does any range through it.
std::optional<uint32_t> StateAt(const TCtdbTrackSums& Sums, int64_t Position) {
  if (Position >= 0 && Position < static_cast<int64_t>(Sums.Head.size()))
    return Sums.Head[static_cast<size_t>(Position)];
  const int64_t InTail = Position - Sums.TailStart;
  if (InTail >= 0 && InTail < static_cast<int64_t>(Sums.Tail.size()))
    return Sums.Tail[static_cast<size_t>(InTail)];
  return std::nullopt;
}

// Shifts a CRC past that many samples of bytes; a range of fixed length needs one operator for all
// its offsets.
unsigned long CombineOp(int64_t Samples) {
  return crc32_combine_gen64(static_cast<z_off64_t>(Samples * BytesPerSample));
}

} // namespace

TCtdbChecksummer::TCtdbChecksummer(TCtdbLayout Layout)
    : FLayout(std::move(Layout)), FLinks(FLayout.Tracks()) {}

void TCtdbChecksummer::StartTrack(size_t Track) {
  FTrack = Track;
  FSums = {};
  if (Track >= FLinks.size())
    return;
  // Feeds are numbered from 1, so Feed 0 still means not ripped, and a re-read of a track gets a
  // feed of its own.
  FSums.Feed = ++FFeeds;
  FBytes = 0;
  FCrc = 0;
  // The CRC crosses the track boundary only from a whole previous run. Otherwise it restarts at 0
  // with After 0, and RangeCrc refuses ranges that span the break.
  if (Track > 0 && FLinks[Track - 1].Whole) {
    FSums.After = FLinks[Track - 1].Feed;
    FCrc = FLinks[Track - 1].End;
  }
  FLinks[Track] = {};
  const int64_t Length = FLayout.Lengths[Track];
  // Both ends are capped at Length + 1 states, so on a short track Head and Tail may overlap,
  // which StateAt allows.
  FHeadCount = std::min(HeadPositions(Track), Length + 1);
  FSums.TailStart = std::max<int64_t>(0, Length + 1 - TailPositions(Track, FLayout.Tracks()));
  FSums.Head.reserve(static_cast<size_t>(FHeadCount));
  FSums.Tail.reserve(static_cast<size_t>(Length + 1 - FSums.TailStart));
}

// Stores a state only when Position is the next missing index. A state at a buffer boundary,
// reached at the end of one Add and the start of the next, is therefore stored once.
void TCtdbChecksummer::Keep(int64_t Position) {
  if (Position < FHeadCount && Position == static_cast<int64_t>(FSums.Head.size()))
    FSums.Head.push_back(FCrc);
  if (Position >= FSums.TailStart &&
      Position - FSums.TailStart == static_cast<int64_t>(FSums.Tail.size()))
    FSums.Tail.push_back(FCrc);
}

void TCtdbChecksummer::Add(std::span<const uint8_t> Bytes) {
  if (FTrack >= FLinks.size())
    return;
  const int64_t TrackBytes = FLayout.Lengths[FTrack] * BytesPerSample;
  while (!Bytes.empty()) {
    // Bytes past the track are only counted, so FBytes exceeds the track's size and EndTrack
    // reports the run as not whole.
    if (FBytes >= TrackBytes) {
      // More than the track: no CRC of it holds.
      FBytes += static_cast<int64_t>(Bytes.size());
      return;
    }
    const int64_t Position = FBytes / BytesPerSample;
    if (FBytes % BytesPerSample == 0)
      Keep(Position);
    // Sample by sample where states are kept, else straight on to the tail.
    const bool Kept = Position < FHeadCount || Position >= FSums.TailStart;
    // Inside the kept regions the CRC advances one sample at a time so that each state can be
    // kept. Between them it goes in one call to the tail's first position. Stop never passes the
    // track's end, so extra bytes are caught on the next pass.
    const int64_t Stop = Kept ? (Position + 1) * BytesPerSample : FSums.TailStart * BytesPerSample;
    const size_t Count =
        static_cast<size_t>(std::min<int64_t>(Stop - FBytes, static_cast<int64_t>(Bytes.size())));
    FCrc = Crc32(FCrc, Bytes.first(Count));
    FBytes += static_cast<int64_t>(Count);
    Bytes = Bytes.subspan(Count);
  }
  // Keeps the state after the last full sample, including the end state at position Length. A
  // buffer ending mid-sample keeps nothing here.
  if (FBytes % BytesPerSample == 0 && FBytes <= TrackBytes)
    Keep(FBytes / BytesPerSample);
}

TCtdbTrackSums TCtdbChecksummer::EndTrack() {
  if (FTrack >= FLinks.size())
    return {};
  FSums.Whole = FBytes == FLayout.Lengths[FTrack] * BytesPerSample;
  FLinks[FTrack] = {FSums.Feed, FSums.Whole, FCrc};
  return std::move(FSums);
}

TCtdbChecksums::TCtdbChecksums(TCtdbLayout ALayout)
    : Layout(std::move(ALayout)), Tracks(Layout.Tracks()) {}

void TCtdbChecksums::Keep(size_t Track, TCtdbTrackSums Sums) {
  if (Track < Tracks.size())
    Tracks[Track] = std::move(Sums);
}

bool TCtdbChecksums::Whole() const {
  for (size_t Track = 0; Track < Tracks.size(); ++Track)
    if (!Tracks[Track].Whole || (Track > 0 && Tracks[Track].After != Tracks[Track - 1].Feed))
      return false;
  return !Tracks.empty();
}

std::optional<uint32_t> TCtdbChecksums::RangeCrc(int64_t First, int64_t End,
                                                 unsigned long Op) const {
  if (First < 0 || End > Layout.Samples || First >= End || Tracks.size() != Layout.Tracks())
    return std::nullopt;
  const size_t FirstTrack = Layout.TrackOf(First), LastTrack = Layout.TrackOf(End - 1);
  // After the first track, each track must continue the previous one's feed, or the running CRC
  // breaks inside the range.
  for (size_t Track = FirstTrack; Track <= LastTrack; ++Track)
    if (Tracks[Track].Feed == 0 ||
        (Track > FirstTrack && Tracks[Track].After != Tracks[Track - 1].Feed))
      return std::nullopt;
  const auto Start = StateAt(Tracks[FirstTrack], First - Layout.Starts[FirstTrack]);
  // End is taken from its own track's start, so a range ending at a track's end uses that track's
  // state at position Length.
  const auto Stop = StateAt(Tracks[LastTrack], End - Layout.Starts[LastTrack]);
  if (!Start || !Stop)
    return std::nullopt;
  // The CRC of the range is what the running CRC added between the two states.
  return static_cast<uint32_t>(crc32_combine_op(*Start, *Stop, Op));
}

std::optional<uint32_t> TCtdbChecksums::DiscCrc(int32_t Offset) const {
  if (Layout.Rows() < 1 || Offset < -CtdbMaxOffset || Offset > CtdbMaxOffset)
    return std::nullopt;
  // At offset -k the range starts k samples later in the rip. Its length is the same at every
  // offset.
  return RangeCrc(CtdbStride - Offset, Layout.ProtectedEnd() - Offset,
                  CombineOp(Layout.ProtectedEnd() - CtdbStride));
}

std::optional<uint32_t> TCtdbChecksums::TrackCrc(size_t Track, int32_t Offset) const {
  if (Layout.Rows() < 1 || Track >= Layout.Tracks() || Offset < -CtdbTrackMaxOffset ||
      Offset > CtdbTrackMaxOffset)
    return std::nullopt;
  const int64_t First = Layout.CrcStart(Track), End = Layout.CrcEnd(Track);
  return RangeCrc(First - Offset, End - Offset, CombineOp(End - First));
}

std::optional<int32_t> TCtdbChecksums::Find(int64_t First, int64_t End, int32_t Reach,
                                            uint32_t Crc) const {
  if (Layout.Rows() < 1 || First >= End)
    return std::nullopt;
  const unsigned long Op = CombineOp(End - First);
  // Tries 0, then +1, -1, +2, -2 and so on up to Reach, so the first match is the one nearest 0,
  // and the positive offset wins a tie.
  for (int32_t Distance = 0; Distance <= Reach; ++Distance)
    for (const int32_t Offset : {Distance, -Distance}) {
      if (RangeCrc(First - Offset, End - Offset, Op) == Crc)
        return Offset;
      if (Distance == 0)
        break;
    }
  return std::nullopt;
}

std::optional<int32_t> TCtdbChecksums::FindDiscOffset(uint32_t Crc) const {
  return Find(CtdbStride, Layout.ProtectedEnd(), CtdbMaxOffset, Crc);
}

std::optional<int32_t> TCtdbChecksums::FindTrackOffset(size_t Track, uint32_t Crc) const {
  if (Track >= Layout.Tracks())
    return std::nullopt;
  return Find(Layout.CrcStart(Track), Layout.CrcEnd(Track), CtdbTrackMaxOffset, Crc);
}

} // namespace disc
