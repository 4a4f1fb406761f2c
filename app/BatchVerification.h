#pragma once

#include "audio/core/TapInput.h"
#include "disc/AccurateRip.h"
#include "disc/Metadata.h"
#include "disc/RipLog.h"
#include "runtime/BackgroundTask.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class TCDIn;
struct TCDRipReport;

// What the window shows of a completed track: a mark and the tooltip of its status cell.
enum class TProofMark { None, Accurate, NotAccurate };
struct TTrackProof {
  TProofMark Mark = TProofMark::None;
  std::string Hint;
};

// The proof of one rip batch: each track's checksums, taken from the bytes its writer pulls
// through the tap; AccurateRip's answer, asked for off the user-interface thread when the batch
// starts (never for the demo disc); the verdicts; and the batch's log and cue sheet in its
// folder, written as tracks finish, naming what is known of the disc and its tracks. A lookup
// that fails or never ends holds up nothing: the tracks say so when it ends.
//
// Lives on the user-interface thread; only the tap's observer runs on the writer's worker.
class TBatchVerification {
public:
  // Reads the disc's table and the drive from Source, which the tap reads from.
  TBatchVerification(TCDIn& Source, TTapInput& Tap, std::string Folder);
  // Cancels the lookup and waits for its thread; the tap observes nothing more.
  ~TBatchVerification();
  TBatchVerification(const TBatchVerification&) = delete;
  TBatchVerification& operator=(const TBatchVerification&) = delete;

  // Before the run of Track (from 1), whose file is File, tagged from Disc with Title (empty
  // when the track has none but the list's own).
  void StartTrack(int32_t Track, std::string File, const disc::TDiscMetadata& Disc,
                  const std::string& Title);
  // After that run, in its OnDone: Error is the writer's, empty when the file is whole; Rip is
  // what the CD input reports of it.
  void TrackDone(const std::string& Error, const TCDRipReport& Rip);
  // After the batch's last track.
  void Finish();

  // Runs whenever what the window shows of a completed track changes.
  void SetOnProof(std::function<void(int32_t Track, const TTrackProof&)> Value) {
    FOnProof = std::move(Value);
  }
  const disc::TRipLog& Log() const { return FLog; }

private:
  // Checksums the bytes of one run at a time.
  class TChecksumObserver : public TTapInput::TObserver {
  public:
    // On the user-interface thread, before the run.
    void SetPlace(bool First, bool Last);
    // On the user-interface thread after the run: what the last run's bytes gave, once.
    struct TRun {
      int64_t Bytes = 0;
      disc::TTrackChecksums Checksums;
    };
    std::optional<TRun> Take();

    void Opened(int64_t Size) override;
    void Passed(std::span<const uint8_t> Bytes) override;
    void Closed() override;

  private:
    std::atomic<bool> FFirst{false}, FLast{false};
    // Worker only, from Opened to Closed.
    std::optional<disc::TTrackChecksummer> FSummer;
    int64_t FSize = 0;
    // Guards the finished run, handed from the worker to the user-interface thread.
    std::mutex FLock;
    std::optional<TRun> FDone;
  };

  void Answered(disc::TArLookup& Lookup);
  disc::TArResult Verdict(const disc::TLogTrack& Track) const;
  TTrackProof Proof(const disc::TLogTrack& Track) const;
  void ShowProof(const disc::TLogTrack& Track);
  void DetectOffset();
  void WriteFiles();

  TTapInput& FTap;
  std::string FFolder;
  TChecksumObserver FObserver;
  std::function<void(int32_t, const TTrackProof&)> FOnProof;
  disc::TRipLog FLog;
  std::vector<std::optional<int32_t>> FPregaps; // INDEX 00 of each track of the TOC, when known
  disc::TLogTrack FRunning; // the track being ripped, as far as it is known before its end
  // The database's answer, once it came.
  std::optional<disc::TArLookup> FLookup;
  // Last: it must go first, so that its result never finds the rest gone.
  std::unique_ptr<TBackgroundTask> FTask;
};
