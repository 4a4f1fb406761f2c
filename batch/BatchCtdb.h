#pragma once

#include "audio/core/TapInput.h"
#include "disc/CtdbVerify.h"
#include "runtime/BackgroundTask.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The CUETools database's part of a batch's proof: the disc CRC and track CRCs of the bytes the
// writers take (no second read), the disc's audio kept for a repair while the batch holds every
// audio track, the database's answer, the verdicts, and a repair of the rip from the database's
// recovery data, which gives the bytes to write the damaged tracks again from.
//
// Lives on the user-interface thread; as a tap observer it runs on the writer's worker, from a
// run's Opened to its Closed, and hands each run over under its lock.
class TBatchCtdb : public TTapInput::TObserver {
public:
  // Whole: the batch holds every audio track of the disc, so the disc can be checked and
  // repaired, and its audio is kept for that.
  TBatchCtdb(const disc::TToc& Toc, bool Whole);
  ~TBatchCtdb() override;
  TBatchCtdb(const TBatchCtdb&) = delete;
  TBatchCtdb& operator=(const TBatchCtdb&) = delete;

  // Before a run: the audio track it reads, or none when its bytes are not to be summed (a file
  // written again from a repair).
  void SetPlace(std::optional<int32_t> Track);
  // After a run: keeps what it gave, when it gave the track whole (each track of an image).
  void TakeRun();

  void Answered(disc::TCtdbLookup Lookup);
  const std::optional<disc::TCtdbLookup>& Lookup() const { return FLookup; }
  // What the log says of the database's answer.
  std::string LookupText() const;
  // The results of the disc and of each audio track (by its index among the audio tracks);
  // none while the database has not answered.
  std::optional<disc::TCtdbVerification> Verify() const;
  // The result of Track (from 1); none for a track the layout has not, or before the answer.
  std::optional<disc::TCtdbResult> TrackResult(int32_t Track) const;

  // Whether a repair may make what the database does not prove right: the database knows the
  // disc, the batch held every track and kept it whole.
  bool MayRepair() const;
  // After the batch, whether a repair is worth trying: a track differs and the rip may be
  // repaired.
  bool RepairWanted() const;
  // Repairs off the user-interface thread; Done runs there when it has ended.
  void Repair(std::function<void()> Done);
  // The repair made, or why none was; none before one was tried.
  const std::optional<disc::TCtdbRepairOutcome>& RepairOutcome() const { return FRepair; }
  // The tracks (from 1) whose files are to be written again from the repair.
  std::vector<int32_t> RepairedTracks() const;
  // Reads the repaired bytes of Track from byte At of its range; false when they cannot be read.
  bool ReadRepairedTrack(int32_t Track, int64_t At, std::span<uint8_t> Out) const;
  int64_t TrackBytes(int32_t Track) const;
  // The files are written again: the verdicts say the tracks were repaired.
  void RepairApplied();
  // The kept audio is no longer needed: its file goes.
  void Release();
  // Lines for the log: the audio could not be kept, the repair's reason ...
  const std::vector<std::string>& Notes() const { return FNotes; }

  void Opened(int64_t Size) override;
  void Passed(std::span<const uint8_t> Bytes) override;
  void Closed() override;

private:
  std::optional<size_t> IndexOf(int32_t Track) const;

  disc::TToc FToc;
  disc::TCtdbLayout FLayout;
  bool FWhole;
  // The worker's, from Opened to Closed; the user-interface thread's between runs.
  disc::TCtdbChecksummer FSummer;
  std::unique_ptr<disc::TKeptAudio> FKept;
  std::atomic<int64_t> FPlace{-1};
  bool FRunning = false;
  // Guards the finished runs, handed from the worker to the user-interface thread.
  std::mutex FLock;
  std::deque<std::pair<size_t, disc::TCtdbTrackSums>> FDone;
  // User-interface thread.
  disc::TCtdbChecksums FSums;
  std::optional<disc::TCtdbLookup> FLookup;
  std::optional<disc::TCtdbRepairOutcome> FRepair;
  std::vector<std::string> FNotes;
  // Last: it goes first, so that its result never finds the rest gone.
  std::unique_ptr<TBackgroundTask> FRepairTask;
};
