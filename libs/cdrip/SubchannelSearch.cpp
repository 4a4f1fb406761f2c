#include "libs/cdrip/SubchannelSearch.h"

#include "libs/cdrip/cdrip.h"

#include <cstdlib>
#include <map>
#include <optional>

namespace cdrip {
namespace {

using platform::TSubchannelFormat;
using platform::TSubQ;

// The usual pregap: 2 seconds.
constexpr int32_t UsualPregap = 150;
// A frame's own time may be a sector or two off the sector asked for; beyond, it is wrong.
constexpr int32_t MostDrift = 10;
// Commands a point may take when the frames it reads are no positions.
constexpr int32_t ProbeTries = 4;
// Failed commands before any worked that mean the drive gives no subchannel.
constexpr uint32_t NoSubchannelFailures = 3;

class TSearch {
public:
  TSearch(platform::TDisc& Disc, TAbortWords Abort, TLayoutSearch& Result)
      : FDisc(Disc), FToc(Disc.Toc()), FAbort(Abort), FResult(Result),
        FMostCommands(200 + 100 * static_cast<uint32_t>(FToc.Tracks.size())) {}

  int32_t Run();

private:
  std::optional<TSubQ> Read(int32_t Lsn);
  std::optional<TSubQ> Probe(int32_t Lsn, int32_t Low, int32_t High);
  template <class TReached>
  std::optional<int32_t> FirstWhere(int32_t Low, int32_t High, TReached Reached);
  void SearchPregap(size_t I);
  void SearchIndexes(size_t I, int32_t End);
  bool Stopped() const { return FStop != CDRIP_OK || FNoSubchannel; }

  platform::TDisc& FDisc;
  const platform::TDiscToc& FToc;
  TAbortWords FAbort;
  TLayoutSearch& FResult;
  const uint32_t FMostCommands;
  std::optional<TSubchannelFormat> FFormat; // once a read worked
  bool FNoSubchannel = false;
  int32_t FStop = CDRIP_OK;
  std::map<int32_t, TSubQ> FSeen; // by the sector each frame is of
};

// One command, and a second in the other format while the drive has given no subchannel yet.
std::optional<TSubQ> TSearch::Read(int32_t Lsn) {
  uint8_t Bytes[platform::SubchannelRawBytes];
  for (const TSubchannelFormat Format : {TSubchannelFormat::Q, TSubchannelFormat::Raw}) {
    if (FFormat && Format != *FFormat)
      continue;
    if (FAbort.Set()) {
      FStop = CDRIP_ERR_ABORTED;
      return std::nullopt;
    }
    ++FResult.Commands;
    if (!FDisc.ReadSubchannel(Lsn, Format, Bytes)) {
      ++FResult.FailedCommands;
      continue;
    }
    FFormat = Format;
    const std::optional<TSubQ> Q = platform::DecodeSubQ(Bytes, Format);
    if (!Q || std::abs(Q->Lsn() - Lsn) > MostDrift)
      return std::nullopt;
    FSeen[Q->Lsn()] = *Q;
    return Q;
  }
  FNoSubchannel = !FFormat && FResult.FailedCommands >= NoSubchannelFailures;
  return std::nullopt;
}

// A position within [Low, High) at Lsn or near it, a few commands at most.
std::optional<TSubQ> TSearch::Probe(int32_t Lsn, int32_t Low, int32_t High) {
  int32_t Tries = 0;
  for (const int32_t Step : {0, 1, -1, 2, -2, 3, -3}) {
    const int32_t At = Lsn + Step;
    if (At < Low || At >= High || !FToc.AudioSector(At))
      continue;
    if (const auto Seen = FSeen.find(At); Seen != FSeen.end())
      return Seen->second;
    if (Stopped() || Tries++ == ProbeTries || FResult.Commands >= FMostCommands)
      return std::nullopt;
    if (const std::optional<TSubQ> Q = Read(At); Q && Q->Lsn() >= Low && Q->Lsn() < High)
      return Q;
  }
  return std::nullopt;
}

// The first sector of [Low, High] whose frame has Reached, High's having it: a binary search.
// Every sector it returns has its frame seen.
template <class TReached>
std::optional<int32_t> TSearch::FirstWhere(int32_t Low, int32_t High, TReached Reached) {
  while (Low < High) {
    const std::optional<TSubQ> Q = Probe(Low + (High - Low) / 2, Low, High);
    if (!Q)
      return std::nullopt;
    if (Reached(*Q))
      High = Q->Lsn();
    else
      Low = Q->Lsn() + 1;
  }
  return High;
}

void TSearch::SearchPregap(size_t I) {
  const platform::TTocTrack &Track = FToc.Tracks[I], &Before = FToc.Tracks[I - 1];
  const int32_t Start = Track.Lsn;
  // Only between audio tracks that a drive reads as one run, after the track before's first
  // sector.
  if (!Track.Audio || !Before.Audio || FToc.TrackEnd(I - 1) != Start || Start - Before.Lsn < 2)
    return;
  const auto InTrack = [&](const TSubQ& Q) { return Q.Track >= Track.Number; };
  const int32_t Low = Before.Lsn + 1;
  std::optional<TSubQ> Q = Probe(Start - 1, Low, Start);
  if (!Q) {
    ++FResult.Unresolved;
    return;
  }
  if (!InTrack(*Q))
    return;
  // Back from INDEX 01, the usual pregap first, then doubling.
  int32_t Reached = Q->Lsn(), NotYet = Low - 1;
  for (int32_t Step = UsualPregap; Reached > Low; Step *= 2) {
    Q = Probe(std::max(Start - Step, Low), Low, Reached);
    if (!Q) {
      ++FResult.Unresolved;
      return;
    }
    if (!InTrack(*Q)) {
      NotYet = Q->Lsn();
      break;
    }
    Reached = Q->Lsn();
    // A pregap of the usual length shows at once.
    if (Step == UsualPregap && Reached > Low) {
      Q = Probe(Reached - 1, Low, Reached);
      if (Q && Q->Lsn() == Reached - 1 && !InTrack(*Q)) {
        NotYet = Reached - 1;
        break;
      }
    }
  }
  const std::optional<int32_t> First = FirstWhere(NotYet + 1, Reached, InTrack);
  if (!First) {
    ++FResult.Unresolved;
    return;
  }
  if (FSeen.at(*First).Index == 0)
    FResult.Tracks[I].Pregap = *First;
}

void TSearch::SearchIndexes(size_t I, int32_t End) {
  const platform::TTocTrack& Track = FToc.Tracks[I];
  if (!Track.Audio || End <= Track.Lsn)
    return;
  const std::optional<TSubQ> Last = Probe(End - 1, Track.Lsn, End);
  if (!Last) {
    ++FResult.Unresolved;
    return;
  }
  if (Last->Track != Track.Number)
    return;
  TTrackLayout& Layout = FResult.Tracks[I];
  Layout.QControl = Last->Control;
  int32_t From = Track.Lsn + 1;
  for (int32_t Want = 2; Want <= Last->Index;) {
    const std::optional<int32_t> At = FirstWhere(From, Last->Lsn(), [&](const TSubQ& Q) {
      return Q.Track > Track.Number || Q.Index >= Want;
    });
    if (!At) {
      ++FResult.Unresolved;
      return;
    }
    // An index the disc skips is not there: the next one found is.
    const uint8_t Number = FSeen.at(*At).Index;
    Layout.Indexes.push_back({Number, *At});
    From = *At + 1;
    Want = Number + 1;
  }
}

int32_t TSearch::Run() {
  const std::vector<platform::TTocTrack>& Tracks = FToc.Tracks;
  FResult.Tracks.assign(Tracks.size(), {});
  // The audio before track 1 is its pregap.
  if (Tracks.front().Audio && Tracks.front().Lsn > 0)
    FResult.Tracks.front().Pregap = 0;
  for (size_t I = 1; I < Tracks.size() && !Stopped(); ++I)
    SearchPregap(I);
  for (size_t I = 0; I < Tracks.size() && !Stopped(); ++I) {
    const int32_t Next = I + 1 < Tracks.size() ? FResult.Tracks[I + 1].Pregap : -1;
    SearchIndexes(I, Next >= 0 ? Next : FToc.TrackEnd(I));
  }
  FResult.Subchannel = FFormat.has_value();
  if (FStop != CDRIP_OK)
    return FStop;
  return FDisc.Changed() ? CDRIP_ERR_MEDIUM_CHANGED : CDRIP_OK;
}

} // namespace

int32_t SearchLayout(platform::TDisc& Disc, TAbortWords Abort, TLayoutSearch& Result) {
  Result = {};
  if (Disc.Toc().Tracks.empty())
    return CDRIP_OK;
  return TSearch(Disc, Abort, Result).Run();
}

} // namespace cdrip
