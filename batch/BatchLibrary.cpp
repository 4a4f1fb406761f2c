#include "batch/BatchLibrary.h"

#include "audio/core/TapInput.h"
#include "platform/File.h"

#include <cstring>
#include <stdexcept>
#include <utility>

namespace batch {

std::string CoverFileName(const disc::TCoverImage& Cover) {
  return "cover." + Cover.Extension();
}

TBatchLibrary::TBatchLibrary(TTapInput& Tap, const disc::TToc& Toc, std::string Folder)
    : FTap(Tap), FFolder(std::move(Folder)) {
  for (const size_t Index : disc::AudioTracks(Toc))
    FAudioTracks.push_back(Toc.Tracks[Index].Number);
  FTap.AddObserver(&FObserver);
}

TBatchLibrary::~TBatchLibrary() {
  FUpdating.reset();
  FTap.RemoveObserver(&FObserver);
}

void TBatchLibrary::StartTrack(TTrackTags& Tags,
                               const std::shared_ptr<const disc::TCoverImage>& Cover) {
  TakeCover(Cover);
  Tags.Cover = FCoverPicture;
  FRunning = Tags;
}

// The same cover is made into a picture once, and shared by every file's tags.
void TBatchLibrary::TakeCover(const std::shared_ptr<const disc::TCoverImage>& Cover) {
  if (Cover == FCover)
    return;
  FCover = Cover;
  FCoverPicture = Cover ? CoverPicture(*Cover) : nullptr;
}

void TBatchLibrary::TrackDone(const std::string& File, const std::string& Error) {
  std::optional<disc::TTrackLoudness> Loudness = FObserver.Take();
  if (!Error.empty())
    return;
  TRipped& Track = FRipped[FRunning.Track];
  Track = {File, FRunning, std::move(Loudness)};
  if (Track.Loudness)
    Track.Tags.TrackGain = Track.Loudness->Result();
  // Most formats wrote their tags before the audio, when its gain was not known yet.
  if (Track.Tags.TrackGain)
    UpdateTags(Track);
}

void TBatchLibrary::Finish(const std::shared_ptr<const disc::TCoverImage>& Cover,
                           std::function<void()> Done) {
  FAlbumGain = WholeAlbumGain();
  TakeCover(Cover);
  for (auto& [Number, Track] : FRipped) {
    const bool LateCover = FCoverPicture && Track.Tags.Cover != FCoverPicture;
    if (!FAlbumGain && !LateCover)
      continue;
    Track.Tags.AlbumGain = FAlbumGain;
    if (LateCover)
      Track.Tags.Cover = FCoverPicture;
    UpdateTags(Track);
  }
  if (Cover && !FRipped.empty()) {
    const std::string File = FFolder + CoverFileName(*Cover);
    Enqueue({File,
             [File, Cover] {
               if (const int Error = platform::WriteWholeFile(File, Cover->Bytes))
                 throw std::runtime_error(std::strerror(Error));
             },
             [this, File] { FCoverFile = File; }});
  }
  FOnIdle = std::move(Done);
  if (!FUpdating)
    std::exchange(FOnIdle, nullptr)();
}

std::optional<disc::TReplayGain> TBatchLibrary::TrackGain(int32_t Track) const {
  const auto Found = FRipped.find(Track);
  return Found == FRipped.end() ? std::nullopt : Found->second.Tags.TrackGain;
}

std::optional<disc::TReplayGain> TBatchLibrary::WholeAlbumGain() const {
  std::vector<const disc::TTrackLoudness*> Tracks;
  for (const int32_t Number : FAudioTracks) {
    const auto Found = FRipped.find(Number);
    if (Found == FRipped.end() || !Found->second.Loudness)
      return std::nullopt;
    Tracks.push_back(&*Found->second.Loudness);
  }
  return Tracks.empty() ? std::nullopt : disc::AlbumGain(Tracks);
}

void TBatchLibrary::UpdateTags(const TRipped& Track) {
  Enqueue({Track.File, [File = Track.File, Tags = Track.Tags] { UpdateTrackTags(File, Tags); },
           nullptr});
}

void TBatchLibrary::Enqueue(TUpdate Update) {
  FWaiting.push_back(std::move(Update));
  if (!FUpdating)
    StartNextUpdate();
}

void TBatchLibrary::StartNextUpdate() {
  if (FWaiting.empty()) {
    if (FOnIdle)
      std::exchange(FOnIdle, nullptr)();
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
            FUpdating.reset();
            StartNextUpdate();
          }));
}

} // namespace batch
