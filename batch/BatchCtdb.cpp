/*
 * Sums the CUETools database checksums of each audio track from the bytes the writer's worker
 * passes, and keeps the disc's audio for a repair when the batch holds the whole disc. SetPlace
 * picks the track before a run. Opened, Passed and Closed then run on the worker, and Closed
 * queues the finished sums under FLock until TakeRun moves them into FSums on the user-interface
 * thread. Once Answered stores the lookup, Verify, TrackResult, MayRepair and RepairWanted judge
 * those sums against it. Repair runs the recovery in a background task whose outcome feeds
 * RepairedTracks and ReadRepairedTrack until Release drops the kept audio.
 */
#include "batch/BatchCtdb.h"

#include <chrono>

namespace {

using namespace std::chrono_literals;

// The recovery file is at most 1.5 MB: a server that takes longer is not answering.
constexpr auto RecoveryTimeout = 30s;

} // namespace

TBatchCtdb::TBatchCtdb(const disc::TToc& Toc, bool Whole)
    : FToc(Toc), FLayout(disc::CtdbLayout(Toc)), FWhole(Whole), FSummer(FLayout), FSums(FLayout) {
  // A batch that misses a track keeps no audio: FKept stays null, so MayRepair and
  // ReadRepairedTrack answer no.
  if (!FWhole)
    return;
  std::string Error;
  FKept = disc::TKeptAudio::Create(FLayout, Error);
  // Failing to keep the audio does not stop the batch: the reason becomes a log note, and the
  // tracks are still summed, only without a repair.
  if (!FKept)
    FNotes.push_back("The disc's audio could not be kept for a repair: " + Error);
}

TBatchCtdb::~TBatchCtdb() = default;

// A linear search of the layout's track numbers. The position found is the index shared by the
// layout's Numbers, Starts and Lengths and by the verification's Tracks; with Numbers {1, 2, 3},
// track 3 gives 2, and track 0 or 9 gives none.
std::optional<size_t> TBatchCtdb::IndexOf(int32_t Track) const {
  for (size_t I = 0; I < FLayout.Numbers.size(); ++I)
    if (FLayout.Numbers[I] == Track)
      return I;
  return std::nullopt;
}

void TBatchCtdb::SetPlace(std::optional<int32_t> Track) {
  const std::optional<size_t> Index = Track ? IndexOf(*Track) : std::nullopt;
  // A track the layout lacks, or no track at all, becomes -1, which makes the next Opened leave
  // that run unsummed.
  FPlace = Index ? static_cast<int64_t>(*Index) : -1;
}

void TBatchCtdb::Opened(int64_t) {
  // The atomic is read once, so the test and StartTrack use the same value.
  const int64_t Place = FPlace;
  // FRunning is decided per run, so Passed and Closed do nothing for a run opened without a place.
  FRunning = Place >= 0;
  if (!FRunning)
    return;
  FSummer.StartTrack(static_cast<size_t>(Place));
  if (FKept)
    FKept->StartTrack(static_cast<size_t>(Place));
}

void TBatchCtdb::Passed(std::span<const uint8_t> Bytes) {
  if (!FRunning)
    return;
  FSummer.Add(Bytes);
  if (FKept)
    FKept->Add(Bytes);
}

void TBatchCtdb::Closed() {
  // The exchange both tests and clears the flag, so a Closed without a matching Opened adds no
  // run.
  if (!std::exchange(FRunning, false))
    return;
  disc::TCtdbTrackSums Sums = FSummer.EndTrack();
  if (FKept)
    FKept->EndTrack();
  // Only the hand-over takes the lock; the summing itself stays lock-free on the worker.
  std::lock_guard Guard(FLock);
  FDone.emplace_back(static_cast<size_t>(FPlace.load()), std::move(Sums));
}

void TBatchCtdb::TakeRun() {
  std::deque<std::pair<size_t, disc::TCtdbTrackSums>> Runs;
  {
    std::lock_guard Guard(FLock);
    // The queue is swapped out under the lock and kept afterwards, so FSums.Keep never holds the
    // lock against the worker's Closed.
    Runs.swap(FDone);
  }
  for (auto& [Place, Sums] : Runs)
    FSums.Keep(Place, std::move(Sums));
}

void TBatchCtdb::Answered(disc::TCtdbLookup Lookup) {
  FLookup = std::move(Lookup);
}

std::string TBatchCtdb::LookupText() const {
  if (!FLookup)
    return "";
  switch (FLookup->Status) {
  case disc::TCtdbLookupStatus::Found:
    return "found, " + std::to_string(FLookup->Entries.size()) +
           (FLookup->Entries.size() == 1 ? " entry" : " entries") +
           (FLookup->FromCache ? " (kept from before)" : "");
  case disc::TCtdbLookupStatus::Unknown:
    return "the disc is not present";
  case disc::TCtdbLookupStatus::Failed:
    break;
  }
  // Failed, and any status the switch does not name, ends here with the lookup's own reason after
  // "could not be asked: ".
  return "could not be asked: " + FLookup->Reason;
}

std::optional<disc::TCtdbVerification> TBatchCtdb::Verify() const {
  if (!FLookup)
    return std::nullopt;
  // A repair outcome, once there is one, goes into the verification by pointer; before that, the
  // pointer is null.
  return disc::VerifyCtdb(FToc, FSums, *FLookup, FRepair ? &*FRepair : nullptr);
}

std::optional<disc::TCtdbResult> TBatchCtdb::TrackResult(int32_t Track) const {
  const std::optional<size_t> Index = IndexOf(Track);
  const std::optional<disc::TCtdbVerification> Results = Verify();
  // No result for a track the layout lacks, before the answer, or when the verification has fewer
  // tracks than the index.
  if (!Index || !Results || *Index >= Results->Tracks.size())
    return std::nullopt;
  return Results->Tracks[*Index];
}

bool TBatchCtdb::MayRepair() const {
  // A repair needs kept audio with no error and a lookup that found the disc. Then at least one
  // entry must carry a recovery URL.
  if (!FKept || !FKept->Error().empty() || !FLookup ||
      FLookup->Status != disc::TCtdbLookupStatus::Found)
    return false;
  for (const disc::TCtdbEntry& Entry : FLookup->Entries)
    if (!Entry.RecoveryUrl.empty())
      return true;
  return false;
}

bool TBatchCtdb::RepairWanted() const {
  // MayRepair guarantees a lookup, so Verify below always returns a value. A repair already tried
  // (FRepair set) is never asked for again.
  if (!MayRepair() || !FKept->Whole() || FRepair)
    return false;
  const std::optional<disc::TCtdbVerification> Results = Verify();
  for (const disc::TCtdbResult& Result : Results->Tracks)
    if (Result.Verdict == disc::TCtdbVerdict::Differs)
      return true;
  return false;
}

void TBatchCtdb::Repair(std::function<void()> Done) {
  // FLookup must hold a value here. The task copies FSums and the lookup but reaches the kept
  // audio only through this raw pointer, so FKept must outlive the task.
  const disc::TRipAudio* Source = FKept.get();
  FRepairTask = std::make_unique<TBackgroundTask>(
      std::function<disc::TCtdbRepairOutcome(const std::atomic<bool>&)>(
          [Source, Sums = FSums, Lookup = *FLookup](const std::atomic<bool>& Cancel) {
            return disc::RepairFromCtdb(*Source, Sums, Lookup, &Cancel, RecoveryTimeout);
          }),
      std::function<void(disc::TCtdbRepairOutcome&)>([this, Done = std::move(Done)](
                                                         disc::TCtdbRepairOutcome& Outcome) {
        // Setting FRepair also makes RepairWanted false from now on.
        FRepair = std::move(Outcome);
        // An outcome without an entry means no repair was made; its reason goes to the notes.
        if (!FRepair->Entry)
          FNotes.push_back("The CUETools database could not repair the rip: " + FRepair->Reason);
        Done();
      }));
}

std::vector<int32_t> TBatchCtdb::RepairedTracks() const {
  std::vector<int32_t> Tracks;
  // Only a repair that found an entry and reports Repaired yields tracks. Each change's Track is a
  // layout index, which is turned back into a track number.
  if (FRepair && FRepair->Entry && FRepair->Repair.Repaired)
    for (const disc::TCtdbTrackChange& Change : FRepair->Repair.Tracks)
      Tracks.push_back(FLayout.Numbers[Change.Track]);
  return Tracks;
}

bool TBatchCtdb::ReadRepairedTrack(int32_t Track, int64_t At, std::span<uint8_t> Out) const {
  const std::optional<size_t> Index = IndexOf(Track);
  // Starts count four-byte units, so multiplying by 4 gives a byte offset. A start of 588 reads
  // from byte 2352 plus At.
  return Index && FKept && FRepair &&
         disc::ReadRepaired(*FKept, FRepair->Repair, FLayout.Starts[*Index] * 4 + At, Out);
}

int64_t TBatchCtdb::TrackBytes(int32_t Track) const {
  const std::optional<size_t> Index = IndexOf(Track);
  // A track the layout lacks has 0 bytes.
  return Index ? FLayout.Lengths[*Index] * 4 : 0;
}

void TBatchCtdb::RepairApplied() {
  if (FRepair)
    FRepair->Applied = true;
}

void TBatchCtdb::Release() {
  // With FKept gone, MayRepair and ReadRepairedTrack answer false from here on.
  FKept.reset();
}
