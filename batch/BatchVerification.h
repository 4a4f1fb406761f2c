#pragma once

#include "audio/cd/ACS_CDROM.h"
#include "audio/core/TapInput.h"
#include "batch/BatchCtdb.h"
#include "batch/RepairedInput.h"
#include "batch/SegmentedObserver.h"
#include "batch/TrackPasses.h"
#include "batch/Writers.h"
#include "disc/AccurateRip.h"
#include "disc/CueSheet.h"
#include "disc/DriveOffsets.h"
#include "disc/Metadata.h"
#include "disc/RipLog.h"
#include "runtime/BackgroundTask.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// What the window shows of a completed track: a mark and the tooltip of its status cell.
enum class TProofMark { None, Accurate, NotAccurate };
struct TTrackProof {
  TProofMark Mark = TProofMark::None;
  std::string Hint;
};

// The proof of one rip batch: each track's checksums, taken from the bytes its writer pulls
// through the tap; AccurateRip's and the CUETools database's answers, asked for off the
// user-interface thread when the batch starts (never for the demo disc); the verdicts, a track
// proven when either database proves it; a repair of what the CUETools database finds damaged
// (TBatchCtdb); and the batch's log and cue sheet in its folder, written as tracks finish,
// naming what is known of the disc and its tracks.
// A batch on a drive without a known read offset also asks AccurateRip's list of drives for it,
// which it keeps in the CD library's settings; and it keeps an offset that the tracks' checksums
// find. A lookup that fails or never ends holds up nothing but a drive's first track, for its
// time-out: the tracks say why there is no check when it ends.
//
// It also decides how a drive is read (TTrackPasses). Where a database can prove a track (it
// knows the disc and the drive's offset is known), the track is read once at full speed, and
// read again securely when neither database proves it, unless the CUETools database may repair
// it after the batch, which costs seconds where reading again costs minutes; a disc neither
// database knows is read twice at full speed, a test and a copy, and again securely where the
// two differ; elsewhere, and where the library's settings ask for it, every track is read
// securely.
//
// Lives on the user-interface thread; only the tap's observer runs on the writer's worker.
class TBatchVerification {
public:
  // Reads the disc's table and the drive from Source, which the tap reads from; Tracks are the
  // batch's. SecureOnly reads every track of a drive securely, as the command line can ask.
  TBatchVerification(TCDIn& Source, TTapInput& Tap, std::string Folder,
                     const std::vector<int32_t>& Tracks, bool SecureOnly = false);
  // Cancels the lookup and waits for its thread; the tap observes nothing more.
  ~TBatchVerification();
  TBatchVerification(const TBatchVerification&) = delete;
  TBatchVerification& operator=(const TBatchVerification&) = delete;

  // Runs Start once the batch may read its first track: once the disc's layout is known (a
  // drive's subchannel searched, a few seconds), and for a drive not read securely whatever the
  // database says, once AccurateRip has answered (or its time is up), so that every track is
  // read at the offset its list of drives gives and in the mode its answer allows.
  void WhenReady(std::function<void()> Start);
  // The files' format and encoder settings, for the log.
  void SetWriter(const batch::TWriterMember& Member);

  // Before the run of Track (from 1; 0 the hidden track before track 1), whose file is File, tagged
  // from Disc with Title (empty when the track has none but the list's own). Sets how the source
  // reads it.
  void StartTrack(int32_t Track, std::string File, const disc::TDiscMetadata& Disc,
                  const std::string& Title);
  // Before the run of a disc as one image of Tracks (contiguous, in the disc's order, 0 the audio
  // before track 1), whose file is File, each track titled by Titles (empty when the list's
  // own). The image is read securely.
  void StartImage(const std::vector<int32_t>& Tracks, std::string File,
                  const disc::TDiscMetadata& Disc, const std::vector<std::string>& Titles);
  // The cue sheet of the image being ripped, for the file's own tags.
  disc::TCueSheet ImageSheet() const;
  // The image's sectors: those of the disc it starts at, and its length.
  int32_t ImageStart() const;
  int32_t ImageSectors() const;
  // Which of the image's tracks the image's sector At (from its start) lies in.
  size_t ImageTrackAt(int64_t At) const;
  // The sectors of the disc Track is read from: [first, end).
  std::pair<int32_t, int32_t> Range(int32_t Track) const;
  // After the image's run, in its OnDone: each track's entry from its part of the image.
  void ImageDone(const std::string& Error, const TCDRipReport& Rip);

  // After that run, in its OnDone, before TrackDone: true when the track is to be read again,
  // a single pass AccurateRip does not prove, a test to be copied, or a test and a copy that
  // differ. The run is then forgotten, and the track is to be run again from StartTrack,
  // which has it read as its next pass needs.
  bool ReadAgain(const std::string& Error, const TCDRipReport& Rip);
  // Whether Track (its layout known) was mastered with pre-emphasis.
  bool PreEmphasis(int32_t Track) const;
  // After StartTrack or StartImage: the file holds its audio de-emphasised.
  void SetDeemphasised();
  // What the track's row says while it is read again.
  std::string AgainHint() const { return FPasses.AgainHint(); }
  // After that run, in its OnDone: Error is the writer's, empty when the file is whole; Rip is
  // what the CD input reports of it.
  void TrackDone(const std::string& Error, const TCDRipReport& Rip);
  // After the batch's last track.
  void Finish();

  // After Finish: whether the CUETools database's recovery data may make right what it does not
  // prove. Repair tries it off the user-interface thread and runs Done there when it has ended.
  // An image is repaired whole, unless it holds the audio before track 1, which the database
  // does not cover.
  bool RepairWanted() const {
    return FCtdb && FCtdb->RepairWanted() && (FImage.empty() || FImage.front().Number != 0);
  }
  void Repair(std::function<void()> Done);
  // After the repair: the tracks whose files are to be written again from it, and the tracks
  // read once that no database proves and no repair made right, to be read again securely.
  std::vector<int32_t> TracksToRewrite() const;
  std::vector<int32_t> TracksToReadAgain() const;
  // Before Track's file (or the image) is written again from the repair, whose bytes Input
  // gives; after it.
  void StartRewrite(int32_t Track, TRepairedInput& Input);
  void Rewritten(const std::string& Error);
  // Before a track is read again at the end of a batch: securely.
  void ReadSecurelyFromNow() { FSecureNow = true; }
  // The files are written again and the tracks read again: the verdicts and files say so.
  void RepairDone();

  // Runs whenever what the window shows of a completed track changes.
  void SetOnProof(std::function<void(int32_t Track, const TTrackProof&)> Value) {
    FOnProof = std::move(Value);
  }
  const disc::TRipLog& Log() const { return FLog; }
  // Whether the databases' answer is still awaited: the tracks' verdicts come with it.
  bool LookupPending() const { return FTask && !FLookup; }
  // The verdict of the CUETools database on each track, when it has answered.
  const TBatchCtdb* Ctdb() const { return FCtdb.get(); }

private:
  // Checksums the bytes of one run at a time.
  class TChecksumObserver : public TTapInput::TObserver {
  public:
    // Before the run (or, for an image's track, on the worker before its part).
    void SetPlace(bool First, bool Last);
    // On the user-interface thread after the run: what the oldest run not taken gave, once.
    struct TRun {
      int64_t Bytes = 0;
      disc::TTrackChecksums Checksums;
    };
    std::optional<TRun> Take();
    // What Take would give, kept for it.
    std::optional<TRun> Peek();

    void Opened(int64_t Size) override;
    void Passed(std::span<const uint8_t> Bytes) override;
    void Closed() override;

  private:
    std::atomic<bool> FFirst{false}, FLast{false};
    // Worker only, from Opened to Closed.
    std::optional<disc::TTrackChecksummer> FSummer;
    int64_t FSize = 0;
    // Guards the finished runs, handed from the worker to the user-interface thread.
    std::mutex FLock;
    std::deque<TRun> FDone;
  };

  // What the lookup brings: the disc's database file, and for a drive AccurateRip's list of
  // drives.
  struct TAnswers {
    disc::TArLookup Disc;
    std::optional<disc::TDriveOffsetsLookup> Drives;
    std::optional<disc::TCtdbLookup> Ctdb;
  };
  void Answered(TAnswers& Answers);
  void LayoutFound(TCDDiscLayout& Layout);
  // Whether the first track may be read: see WhenReady.
  bool Ready() const;
  // Runs what waits for Ready, once.
  void StartWhenReady();
  void KeepListedOffset(const disc::TDriveOffsetsLookup& Drives);
  disc::TArResult Verdict(const disc::TLogTrack& Track) const;
  // Gives every track ripped its verdict again, now that more is known: the database's answer,
  // or a neighbour whose samples prove another pressing.
  void Reverify();

  // Whether a database can prove a track read once; else why not, for the log.
  bool Provable(std::string& Why);
  bool CtdbKnowsTheDisc() const;
  // Whether a track is proven by either database.
  static bool Proven(const disc::TLogTrack& Track);
  // The offset a drive's rip was read at, for the log and the verdicts.
  void KeepReadOffset(const TCDRipReport& Rip);
  // The log's entry of Track; null before it was ripped.
  disc::TLogTrack* Logged(int32_t Track);
  // How the tracks are read, once the database has answered or not; the log says it.
  TTrackPasses::TPlan Plan();
  TTrackProof Proof(const disc::TLogTrack& Track) const;
  void ShowProof(const disc::TLogTrack& Track);
  void DetectOffset();
  void KeepDetectedOffset(int32_t Offset);
  void WriteFiles();
  // What is known of the disc, for the log.
  void KeepDisc(const disc::TDiscMetadata& Disc);
  // Track's entry in the log as far as it is known before it is read.
  disc::TLogTrack Entry(int32_t Track, std::string File, const disc::TDiscMetadata& Disc,
                        const std::string& Title) const;
  // The checksums see the image's tracks one by one.
  void SegmentImage();
  // Whether Track is the disc's first or last audio track, for its checksums.
  std::pair<bool, bool> Place(int32_t Track) const;

  TCDIn& FSource;
  TTapInput& FTap;
  std::string FFolder;
  // The drive's "VENDOR MODEL", the key of its offset; empty for a disc image.
  std::string FDrive;
  // The drive has no offset yet: AccurateRip's list is asked, and the first track waits for it.
  bool FAskDriveList;
  // Where the offset the tracks are read at came from; osUnknown for a disc image.
  TOffsetSource FOffsetSource;
  // The library may read the drive once at full speed: the first track waits for the database.
  bool FMayBurst;
  // The passes of the running track.
  TTrackPasses FPasses;
  // Until the batch may start: what starts it.
  std::function<void()> FOnReady;
  TChecksumObserver FObserver;
  // What the tap shows the checksums: one run, or an image's tracks one by one.
  TSegmentedObserver FSegments{FObserver};
  std::unique_ptr<TSegmentedObserver> FCtdbSegments;
  std::function<void(int32_t, const TTrackProof&)> FOnProof;
  disc::TRipLog FLog;
  // The disc's pregaps, index points and flags: the table's, until a search of its subchannel
  // (or an image's cue sheet) has given them (FLayoutKnown).
  TCDDiscLayout FLayout;
  bool FLayoutKnown = false;
  // Set to stop the search; an atomic word the library reads.
  int32_t FLayoutAbort = 0;
  disc::TLogTrack FRunning; // the track being ripped, as far as it is known before its end
  // The tracks of the image being ripped, as far as they are known before its end; empty when
  // the batch rips a file per track.
  std::vector<disc::TLogTrack> FImage;
  // The database's answer, once it came.
  std::optional<disc::TArLookup> FLookup;
  // The CUETools database's part; null for a disc without audio and for the demo disc.
  std::unique_ptr<TBatchCtdb> FCtdb;
  // Tracks read once that no database proved, left to the repair after the batch.
  std::vector<int32_t> FDeferred;
  // The tracks are read securely from now on: the end of a batch reads again what was left.
  bool FSecureNow = false;
  bool FDetected = false; // the offset search has run
  // Last: they must go first, so that their results never find the rest gone.
  std::unique_ptr<TBackgroundTask> FLayoutTask;
  std::unique_ptr<TBackgroundTask> FTask;
};
