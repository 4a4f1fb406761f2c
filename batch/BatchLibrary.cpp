/*
 * Records each whole track's file and writes its measured gain and the cover into its tags
 * afterwards. StartTrack numbers each run for the loudness observer. TrackDone records the file,
 * and the run's meter arrives through Measured either before or after that, matched by run number
 * through FEarlyMeter or FUnmeasured. Tag and cover writes queue in FWaiting and run one at a time
 * as background tasks. WhenSettled and Finish hold their callbacks until no meter is pending and
 * the queue is empty.
 */
#include "batch/BatchLibrary.h"

#include "audio/core/TapInput.h"
#include "platform/File.h"

#include <cstring>
#include <stdexcept>
#include <utility>

namespace batch {

std::string CoverFileName(const disc::TCoverImage& Cover) {
  // The extension comes from the image, so the name is "cover." followed by it.
  return "cover." + Cover.Extension();
}

TBatchLibrary::TBatchLibrary(TTapInput& Tap, const disc::TToc& Toc, std::string Folder)
    : FTap(Tap), FFolder(std::move(Folder)) {
  // Track numbers rather than TOC indexes are kept, since FRipped is keyed by number.
  for (const size_t Index : disc::AudioTracks(Toc))
    FAudioTracks.push_back(Toc.Tracks[Index].Number);
  FTap.AddObserver(&FObserver);
}

TBatchLibrary::~TBatchLibrary() {
  // The running update ends first, while every member its result callback touches still exists.
  FUpdating.reset();
  FTap.RemoveObserver(&FObserver);
}

void TBatchLibrary::StartTrack(TTrackTags& Tags,
                               const std::shared_ptr<const disc::TCoverImage>& Cover) {
  TakeCover(Cover);
  Tags.Cover = FCoverPicture;
  FRunning = Tags;
  // A track read again is measured again: the first pass's meter is dropped.
  FEarlyMeter.reset();
  // Each run gets a new number; a meter bearing an older number is dropped unless a finished track
  // still waits for it.
  FObserver.SetRun(++FRun);
}

// The same cover is made into a picture once, and shared by every file's tags.
void TBatchLibrary::TakeCover(const std::shared_ptr<const disc::TCoverImage>& Cover) {
  if (Cover == FCover)
    return;
  FCover = Cover;
  FCoverPicture = Cover ? CoverPicture(*Cover) : nullptr;
}

void TBatchLibrary::TrackDone(const std::string& File, const std::string& Error) {
  // The early meter is taken and cleared together, so it never carries over to the next run. An
  // empty outer optional means no meter came yet; an empty inner one means a meter came with no
  // loudness.
  std::optional<std::optional<disc::TTrackLoudness>> Early =
      std::exchange(FEarlyMeter, std::nullopt);
  if (!Error.empty()) {
    // What the failed run left is not the track, whatever an earlier run wrote.
    FRipped.erase(FRunning.Track);
    CheckSettled();
    return;
  }
  // A track written again replaces its entry, dropping its earlier loudness.
  FRipped[FRunning.Track] = {File, FRunning, std::nullopt};
  if (Early)
    TakeLoudness(FRunning.Track, *Early);
  else
    FUnmeasured[FRun] = FRunning.Track;
}

void TBatchLibrary::Measured(int64_t Run, std::optional<disc::TTrackLoudness>& Meter) {
  // A run whose track is already done takes its meter at once. Erasing the entry means a second
  // meter for the same run is not taken.
  if (const auto Found = FUnmeasured.find(Run); Found != FUnmeasured.end()) {
    const int32_t Track = Found->second;
    FUnmeasured.erase(Found);
    TakeLoudness(Track, Meter);
    CheckSettled();
    return;
  }
  // The running track's meter, before its end is told; another run's (a track that failed, or
  // was read again) is of no file.
  if (Run == FRun)
    FEarlyMeter = std::move(Meter);
}

void TBatchLibrary::TakeLoudness(int32_t Track, std::optional<disc::TTrackLoudness>& Meter) {
  const auto Found = FRipped.find(Track);
  if (Found == FRipped.end())
    return;
  TRipped& Ripped = Found->second;
  // A meter without a loudness leaves the gain the running tags had.
  Ripped.Loudness = std::move(Meter);
  if (Ripped.Loudness)
    Ripped.Tags.TrackGain = Ripped.Loudness->Result();
  // Most formats wrote their tags before the audio, when its gain was not known yet.
  if (Ripped.Tags.TrackGain)
    UpdateTags(Ripped);
}

void TBatchLibrary::WhenSettled(std::function<void()> Done) {
  FOnSettled = std::move(Done);
  CheckSettled();
}

void TBatchLibrary::CheckSettled() {
  // The callback is cleared before it is called, so a callback that calls WhenSettled again, as
  // Finish's does, installs its own.
  if (FOnSettled && FUnmeasured.empty() && !FUpdating && FWaiting.empty())
    std::exchange(FOnSettled, nullptr)();
}

void TBatchLibrary::Finish(const std::shared_ptr<const disc::TCoverImage>& Cover,
                           std::function<void()> Done) {
  // This runs in two stages. The first waits for the meters and the queue to drain. FinishSettled
  // then queues the album and cover writes, and Done waits for those to drain too.
  WhenSettled([this, Cover, Done = std::move(Done)]() mutable {
    FinishSettled(Cover);
    WhenSettled(std::move(Done));
  });
}

void TBatchLibrary::FinishSettled(const std::shared_ptr<const disc::TCoverImage>& Cover) {
  // The album gain is computed first, so the tag writes below carry it.
  FAlbumGain = WholeAlbumGain();
  TakeCover(Cover);
  for (auto& [Number, Track] : FRipped) {
    // TakeCover shares one picture object, so comparing pointers tells a cover that came after the
    // file was tagged.
    const bool LateCover = FCoverPicture && Track.Tags.Cover != FCoverPicture;
    // A file with no album gain to add and the cover already in it is not written again.
    if (!FAlbumGain && !LateCover)
      continue;
    Track.Tags.AlbumGain = FAlbumGain;
    if (LateCover)
      Track.Tags.Cover = FCoverPicture;
    UpdateTags(Track);
  }
  // The cover file is written only when at least one track was ripped whole.
  if (FCover && !FRipped.empty()) {
    const std::string File = FFolder + CoverFileName(*FCover);
    Enqueue({File,
             [File, Cover = FCover] {
               // A nonzero result is turned into an exception carrying the strerror text, which
               // the task's catch records as this file's failure.
               if (const int Error = platform::WriteWholeFile(File, Cover->Bytes))
                 throw std::runtime_error(std::strerror(Error));
             },
             [this, File] { FCoverFile = File; }});
  }
}

std::optional<disc::TReplayGain> TBatchLibrary::TrackGain(int32_t Track) const {
  const auto Found = FRipped.find(Track);
  return Found == FRipped.end() ? std::nullopt : Found->second.Tags.TrackGain;
}

std::optional<disc::TReplayGain> TBatchLibrary::WholeAlbumGain() const {
  std::vector<const disc::TTrackLoudness*> Tracks;
  for (const int32_t Number : FAudioTracks) {
    const auto Found = FRipped.find(Number);
    // Any audio track missing or unmeasured gives no album gain: a 10-track disc with 9 tracks
    // ripped gives none.
    if (Found == FRipped.end() || !Found->second.Loudness)
      return std::nullopt;
    Tracks.push_back(&*Found->second.Loudness);
  }
  return Tracks.empty() ? std::nullopt : disc::AlbumGain(Tracks);
}

void TBatchLibrary::UpdateTags(const TRipped& Track) {
  // The file and tags are captured by copy, so later changes to FRipped do not alter a queued
  // write.
  Enqueue({Track.File, [File = Track.File, Tags = Track.Tags] { UpdateTrackTags(File, Tags); },
           nullptr});
}

void TBatchLibrary::Enqueue(TUpdate Update) {
  FWaiting.push_back(std::move(Update));
  // An update starts only when none runs; otherwise the running update's result callback starts
  // the next one.
  if (!FUpdating)
    StartNextUpdate();
}

void TBatchLibrary::StartNextUpdate() {
  if (FWaiting.empty()) {
    CheckSettled();
    return;
  }
  TUpdate Update = std::move(FWaiting.front());
  FWaiting.pop_front();
  FUpdating = std::make_unique<TBackgroundTask>(
      std::function<std::string(const std::atomic<bool>&)>(
          [Work = std::move(Update.Work)](const std::atomic<bool>&) -> std::string {
            // Nothing may leave the task's thread.
            try {
              Work();
              return "";
            } catch (const std::exception& Error) {
              return Error.what();
            }
          }),
      std::function<void(std::string&)>(
          [this, File = Update.File, Written = Update.Written](std::string& Error) {
            if (!Error.empty())
              FFailures.push_back(File + ": " + Error);
            else if (Written)
              Written();
            // The task is cleared before the next one starts, so CheckSettled sees nothing running
            // once the queue is empty.
            FUpdating.reset();
            StartNextUpdate();
          }));
}

} // namespace batch
