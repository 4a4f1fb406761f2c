#include "disc/CtdbVerify.h"

#include <algorithm>

namespace disc {
namespace {

TCtdbResult Result(TCtdbVerdict Verdict, std::string Reason = {}) {
  TCtdbResult Result;
  Result.Verdict = Verdict;
  Result.Reason = std::move(Reason);
  return Result;
}

// Every sample a repair changes, in the stream.
std::string WhereInDisc(const TCtdbRepair& Repair, const TCtdbLayout& Layout) {
  TCtdbTrackChange All;
  for (const TCtdbTrackChange& Change : Repair.Tracks) {
    if (All.Samples == 0)
      All.First = Layout.Starts[Change.Track] + Change.First;
    All.Samples += Change.Samples;
    All.Last = Layout.Starts[Change.Track] + Change.Last;
  }
  return All.Samples ? All.Where() : std::string();
}

} // namespace

std::string TCtdbResult::Text() const {
  switch (Verdict) {
  case TCtdbVerdict::Accurate:
    return "Accurately ripped (CTDB confidence " + std::to_string(Confidence) + ")";
  case TCtdbVerdict::Repaired:
    return "Repaired from the CUETools database: " + Where;
  case TCtdbVerdict::Differs:
    return "Differs from the CUETools database" + (Where.empty() ? "" : ": " + Where);
  case TCtdbVerdict::NotPresent:
    return "Not present in the CUETools database";
  case TCtdbVerdict::NotChecked:
    break;
  }
  return "The CUETools database check could not be made: " + Reason;
}

TCtdbVerification VerifyCtdb(const TToc& Toc, const TCtdbChecksums& Checksums,
                             const TCtdbLookup& Lookup, const TCtdbRepairOutcome* Repair) {
  const TCtdbLayout& Layout = Checksums.Layout;
  TCtdbVerification Verification;
  const auto All = [&](const TCtdbResult& Each) {
    Verification.Disc = Each;
    Verification.Tracks.assign(Layout.Tracks(), Each);
    return Verification;
  };
  if (Lookup.Status == TCtdbLookupStatus::Failed)
    return All(Result(TCtdbVerdict::NotChecked, Lookup.Reason));
  std::vector<size_t> Applying;
  for (size_t Index = 0; Index < Lookup.Entries.size(); ++Index)
    if (CtdbEntryApplies(Lookup.Entries[Index], Layout))
      Applying.push_back(Index);
  if (Applying.empty())
    return All(Result(TCtdbVerdict::NotPresent));

  const TCtdbRepair* Made =
      Repair && Repair->Entry && Repair->Repair.Repaired ? &Repair->Repair : nullptr;
  // Once applied, the rip holds the repaired entry's disc.
  const bool Applied = Made && Repair->Applied;
  const std::string TocString = CtdbTocString(Toc);
  uint32_t DiscConfidence = 0;
  std::vector<uint32_t> TrackConfidence(Layout.Tracks(), 0);
  for (const size_t Index : Applying) {
    const TCtdbEntry& Entry = Lookup.Entries[Index];
    std::optional<int32_t> Offset = Checksums.FindDiscOffset(Entry.Crc);
    if (Applied && Entry.Crc == Lookup.Entries[*Repair->Entry].Crc)
      Offset = Made->Offset;
    if (Offset) {
      Verification.Offset = Verification.Offset.value_or(*Offset);
      if (Entry.Toc == TocString)
        DiscConfidence += Entry.Confidence;
    }
    for (size_t Track = 0; Track < Layout.Tracks(); ++Track) {
      const auto Unchanged = [&] {
        return Made && *Repair->Entry == Index && !Made->Change(Track);
      };
      const auto TrackMatches = [&] {
        return Entry.TrackCrcs.size() == Layout.Tracks() &&
               Checksums.FindTrackOffset(Track, Entry.TrackCrcs[Track]);
      };
      if (Offset || Unchanged() || TrackMatches())
        TrackConfidence[Track] += Entry.Confidence;
    }
  }
  for (size_t Track = 0; Track < Layout.Tracks(); ++Track) {
    if (!Checksums.Tracks[Track].Whole) {
      Verification.Tracks.push_back(
          Result(TCtdbVerdict::NotChecked, "the track was not read whole"));
      continue;
    }
    const TCtdbTrackChange* Change = Made ? Made->Change(Track) : nullptr;
    TCtdbResult Each = Result(TrackConfidence[Track] == 0 ? TCtdbVerdict::Differs
                              : Applied && Change         ? TCtdbVerdict::Repaired
                                                          : TCtdbVerdict::Accurate);
    Each.Confidence = TrackConfidence[Track];
    if (Change)
      Each.Where = Change->Where();
    Verification.Tracks.push_back(std::move(Each));
  }
  if (!Checksums.Whole()) {
    Verification.Disc = Result(TCtdbVerdict::NotChecked, "not every audio track was ripped");
    return Verification;
  }
  Verification.Disc = Result(DiscConfidence == 0                ? TCtdbVerdict::Differs
                             : Applied && !Made->Tracks.empty() ? TCtdbVerdict::Repaired
                                                                : TCtdbVerdict::Accurate);
  Verification.Disc.Confidence = DiscConfidence;
  if (Made)
    Verification.Disc.Where = WhereInDisc(*Made, Layout);
  return Verification;
}

TCtdbRepairOutcome RepairFromCtdb(const TRipAudio& Source, const TCtdbChecksums& Checksums,
                                  const TCtdbLookup& Lookup, const std::atomic<bool>* Cancel,
                                  std::chrono::milliseconds Timeout) {
  TCtdbRepairOutcome Outcome;
  if (Lookup.Status != TCtdbLookupStatus::Found) {
    Outcome.Reason = "the CUETools database does not know the disc";
    return Outcome;
  }
  if (!Checksums.Whole()) {
    Outcome.Reason = "repair needs every audio track of the disc";
    return Outcome;
  }
  std::vector<size_t> Candidates;
  for (size_t Index = 0; Index < Lookup.Entries.size(); ++Index) {
    const TCtdbEntry& Entry = Lookup.Entries[Index];
    if (!CtdbEntryApplies(Entry, Checksums.Layout))
      continue;
    if (Checksums.FindDiscOffset(Entry.Crc)) {
      Outcome.Reason = "nothing to repair: the rip is the database's";
      return Outcome;
    }
    if (!Entry.RecoveryUrl.empty() && Entry.Syndromes.size() >= 2)
      Candidates.push_back(Index);
  }
  if (Candidates.empty()) {
    Outcome.Reason = "the database has no recovery data for the disc";
    return Outcome;
  }
  std::stable_sort(Candidates.begin(), Candidates.end(), [&Lookup](size_t A, size_t B) {
    return Lookup.Entries[A].Confidence > Lookup.Entries[B].Confidence;
  });
  unsigned Npar = 0;
  for (const size_t Index : Candidates)
    Npar = std::max(Npar, Lookup.Entries[Index].Npar);
  // A smaller npar's syndromes are the first of a larger one's.
  const auto Rip = TRipSyndromes::Compute(Source, Checksums.Layout, Npar, Cancel);
  if (!Rip) {
    Outcome.Reason = "the rip's samples could not be read";
    return Outcome;
  }
  for (const size_t Index : Candidates) {
    const TCtdbEntry& Entry = Lookup.Entries[Index];
    const auto Match = FindCtdbOffset(*Rip, Entry.Syndromes);
    if (!Match) {
      Outcome.Reason =
          "the damage is beyond the recovery data (npar " + std::to_string(Entry.Npar) + ")";
      continue;
    }
    const auto RipCrc = Checksums.DiscCrc(Match->Offset);
    TCtdbRecoveryFetch Fetch = FetchCtdbRecovery(Entry, Cancel, Timeout);
    if (!Fetch.Data || !RipCrc) {
      Outcome.Reason = Fetch.Reason;
      continue;
    }
    TCtdbRepair Repair = RepairRip(*Rip, *Fetch.Data, Match->Offset, *RipCrc, Entry.Crc);
    if (!Repair.Repaired) {
      Outcome.Reason = Repair.Reason;
      continue;
    }
    Outcome.Entry = Index;
    Outcome.Repair = std::move(Repair);
    Outcome.Reason.clear();
    return Outcome;
  }
  return Outcome;
}

} // namespace disc
