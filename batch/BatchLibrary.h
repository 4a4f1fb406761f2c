#pragma once

#include "batch/LoudnessObserver.h"
#include "batch/TrackTags.h"
#include "disc/CoverImage.h"
#include "disc/Loudness.h"
#include "disc/Toc.h"
#include "runtime/BackgroundTask.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TTapInput;

namespace batch {

// The name of the front cover beside a batch's files: "cover.jpg" or "cover.png".
std::string CoverFileName(const disc::TCoverImage& Cover);

// What one batch adds for a music library. Each track's ReplayGain is measured from the bytes
// its writer takes (no second read, on the meter's own thread) and written into its file once
// the track is whole and measured; the front cover known as a track starts is in its file from
// the start. At the end of the batch, once every whole track is measured, the album's gain goes
// into every file when the batch held every audio track of the disc, a cover that came late into
// the files written before it, and the cover once into the batch's folder. Files are updated in
// place, their audio untouched, one after another on a thread of their own, so that neither a
// track nor the window waits for them.
//
// Lives on the user-interface thread; only the tap's observer runs on the writer's worker.
class TBatchLibrary {
public:
  // Observes Tap from now on. Toc: the disc's table, whose audio tracks make the album;
  // Folder: the batch's folder, ending in '/'.
  TBatchLibrary(TTapInput& Tap, const disc::TToc& Toc, std::string Folder);
  // The update that runs is finished, those that wait are dropped; the tap observes nothing
  // more.
  ~TBatchLibrary();
  TBatchLibrary(const TBatchLibrary&) = delete;
  TBatchLibrary& operator=(const TBatchLibrary&) = delete;

  // Before each run of a track, whose file Tags will tag: Cover (none while nobody knows it)
  // goes into Tags.
  void StartTrack(TTrackTags& Tags, const std::shared_ptr<const disc::TCoverImage>& Cover);
  // After the track's last run, in its OnDone: File is what it wrote, Error the writer's (empty
  // when the file is whole). A track written again (from a repair) is told again; when that
  // fails, the track is no longer whole.
  void TrackDone(const std::string& File, const std::string& Error);
  // After the last track, with the cover known now: once every whole track is measured, the
  // album's gain and the cover into the files, the cover beside them. Done runs on the
  // user-interface thread once every update has ended, at once when nothing is left to do.
  void Finish(const std::shared_ptr<const disc::TCoverImage>& Cover, std::function<void()> Done);
  // Done runs on the user-interface thread once every whole track is measured and no update
  // runs or waits (at once when so): before a file of the batch is written again.
  void WhenSettled(std::function<void()> Done);

  // A whole track's gain, once it is measured; none for a track too short or silent.
  std::optional<disc::TReplayGain> TrackGain(int32_t Track) const;
  // The album's, once the batch has ended with every audio track of the disc.
  const std::optional<disc::TReplayGain>& AlbumGain() const { return FAlbumGain; }
  // The cover's file in the folder, once written; empty before.
  const std::string& CoverFile() const { return FCoverFile; }
  // Each update that failed: its file and why. The file is as it was before it.
  const std::vector<std::string>& Failures() const { return FFailures; }

private:
  // A track ripped whole: its file, what the file is tagged with, and its meter for the album.
  struct TRipped {
    std::string File;
    TTrackTags Tags;
    std::optional<disc::TTrackLoudness> Loudness;
  };
  // A run's meter, handed over from the meter's thread.
  void Measured(int64_t Run, std::optional<disc::TTrackLoudness>& Meter);
  // A whole track's meter: its gain into its file.
  void TakeLoudness(int32_t Track, std::optional<disc::TTrackLoudness>& Meter);
  // The end, once every whole track is measured and no update runs.
  void FinishSettled(const std::shared_ptr<const disc::TCoverImage>& Cover);
  void CheckSettled();
  // One file's update: Work runs on a task's thread and raises with the reason when it fails;
  // Written, when set, on the user-interface thread once it succeeded.
  struct TUpdate {
    std::string File;
    std::function<void()> Work;
    std::function<void()> Written;
  };
  void TakeCover(const std::shared_ptr<const disc::TCoverImage>& Cover);
  // The album's gain over every audio track of the disc; none when the batch missed one.
  std::optional<disc::TReplayGain> WholeAlbumGain() const;
  void UpdateTags(const TRipped& Track);
  void Enqueue(TUpdate Update);
  void StartNextUpdate();

  TTapInput& FTap;
  std::vector<int32_t> FAudioTracks; // the numbers of the disc's audio tracks
  std::string FFolder;
  // The number of the running track's run, and the meter of that run when it came before the
  // run's end was told.
  int64_t FRun = 0;
  std::optional<std::optional<disc::TTrackLoudness>> FEarlyMeter;
  // The runs of whole tracks whose meters are still to come, and the track of each.
  std::map<int64_t, int32_t> FUnmeasured;
  // The cover last known, and as the tags carry it.
  std::shared_ptr<const disc::TCoverImage> FCover;
  std::shared_ptr<const TTagPicture> FCoverPicture;
  TTrackTags FRunning; // the running track's tags
  std::map<int32_t, TRipped> FRipped;
  std::optional<disc::TReplayGain> FAlbumGain;
  std::string FCoverFile;
  std::vector<std::string> FFailures;
  // What runs once nothing is left to do.
  std::function<void()> FOnSettled;
  // The updates waiting, oldest first.
  std::deque<TUpdate> FWaiting;
  // Last: they must go first, so that what they hand over never finds the rest gone.
  TLoudnessObserver FObserver{
      [this](int64_t Run, std::optional<disc::TTrackLoudness>& Meter) { Measured(Run, Meter); }};
  std::unique_ptr<TBackgroundTask> FUpdating;
};

} // namespace batch
