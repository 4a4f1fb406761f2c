#include "disc/Toc.h"

namespace disc {

bool IsEnhanced(const TToc& Toc) {
  const size_t Count = Toc.Tracks.size();
  return Count >= 2 && !Toc.Tracks[Count - 1].Audio && Toc.Tracks[Count - 2].Audio;
}

int32_t TrackEnd(const TToc& Toc, size_t Index) {
  if (Index + 1 >= Toc.Tracks.size())
    return Toc.LeadOut;
  const TTrack& Next = Toc.Tracks[Index + 1];
  if (IsEnhanced(Toc) && Index + 2 == Toc.Tracks.size())
    return Next.Lsn - SessionGap;
  return Next.Lsn;
}

int32_t FirstSessionLeadOut(const TToc& Toc) {
  if (!IsEnhanced(Toc))
    return Toc.LeadOut;
  return TrackEnd(Toc, Toc.Tracks.size() - 2);
}

std::vector<size_t> AudioTracks(const TToc& Toc) {
  std::vector<size_t> Indexes;
  for (size_t I = 0; I < Toc.Tracks.size(); ++I)
    if (Toc.Tracks[I].Audio)
      Indexes.push_back(I);
  return Indexes;
}

} // namespace disc
