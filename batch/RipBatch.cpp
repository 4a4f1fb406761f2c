#include "batch/RipBatch.h"

#include "audio/cd/ACS_CDROM.h"
#include "audio/core/TapInput.h"
#include "batch/TrackTags.h"

#include <system_error>

namespace batch {
namespace {

// When File was last written; none when it does not exist.
std::optional<std::filesystem::file_time_type> LastWritten(const std::string& File) {
  std::error_code Error;
  const auto Time = std::filesystem::last_write_time(File, Error);
  return Error ? std::nullopt : std::optional(Time);
}

// Runs a hook its driver set; the hooks that only tell what happens may be left out.
template <typename THook, typename... TArgs> void Tell(const THook& Hook, TArgs&&... Args) {
  if (Hook)
    Hook(std::forward<TArgs>(Args)...);
}

} // namespace

TRipBatch::TRipBatch(TCDIn& Source, TTapInput& Tap, const TWriterFamily& Writers, THooks Hooks)
    : FSource(Source), FTap(Tap), FWriters(Writers), FHooks(std::move(Hooks)) {
  // Stopping the running writer keeps back its events, but not one the event thread is already
  // handing over: once stopped, that one must not start the next track.
  for (const TWriterMember& Member : FWriters.Members()) {
    Member.Writer->SetOnProgress([this, &Member](TComponent*) {
      if (!FStopped && FRunning && FMember == &Member)
        Tell(FHooks.Progress, FTrack, Member.Writer->Progress());
    });
    Member.Writer->SetOnDone([this, &Member](TComponent*) {
      if (!FStopped && FRunning && FMember == &Member)
        WriterDone();
    });
  }
}

TRipBatch::~TRipBatch() {
  Stop();
  for (const TWriterMember& Member : FWriters.Members()) {
    Member.Writer->SetOnProgress(nullptr);
    Member.Writer->SetOnDone(nullptr);
  }
}

void TRipBatch::Start(const TWriterMember& Member, std::vector<int32_t> Tracks, std::string Folder,
                      TBatchOptions Options) {
  // A second batch would take the CD input from the running track: refuse before anything of
  // the running batch changes.
  if (FRunning)
    throw EAuException("The component is busy");
  if (Tracks.empty())
    return;
  FStopped = false;
  FFixes.clear();
  FFixing = FRewriting = false;
  FMember = &Member;
  FTracks = std::move(Tracks);
  FNext = 1;
  FTrack = FTracks.front();
  FFolder = std::move(Folder);
  FOptions = std::move(Options);
  FNames = {};
  // The log and the cue sheet go beside the files: the first track's folder names the batch.
  FLogFolder =
      std::filesystem::path(FileOf(FTrack, FHooks.Metadata())).parent_path().string() + "/";
  // The batch before keeps the files it wrote; its lookup, if it still runs, ends.
  FLibrary.reset();
  FVerification.reset();
  FVerification =
      std::make_unique<TBatchVerification>(FSource, FTap, FLogFolder, FTracks, FOptions.SecureOnly);
  FLibrary = std::make_unique<TBatchLibrary>(FTap, FVerification->Log().Toc, FLogFolder);
  FVerification->SetOnProof([this](int32_t Track, const TTrackProof& Proof) {
    if (!FStopped)
      Tell(FHooks.Proof, Track, Proof);
  });
  FRunning = true;
  // A drive's first track waits for AccurateRip's answer, which gives its read offset.
  Tell(FHooks.Waiting, FTrack);
  FVerification->WhenReady([this] {
    if (!FStopped)
      StartGuarded();
  });
}

void TRipBatch::Stop() {
  if (FStopped)
    return;
  FStopped = true;
  FRunning = false;
  // The running track's file is finished before the batch goes.
  if (FRunningWriter)
    FRunningWriter->Stop(false);
}

void TRipBatch::StartGuarded() {
  try {
    StartTrack();
  } catch (...) {
    // The batch cannot go on: it ends as after its last track, and the error is shown.
    FVerification->Finish();
    End("");
    throw;
  }
}

std::string TRipBatch::FileOf(int32_t Track, const disc::TDiscMetadata& Metadata) {
  if (!FOptions.Template)
    return FNames.Claim(Track, FFolder, FHooks.Title(Track), FMember->Extension);
  const disc::TTrackMetadata Known = disc::TrackMetadata(Metadata, Track);
  TTemplateValues Values;
  Values.AlbumArtist = Metadata.Artist;
  Values.Artist = Known.Artist;
  Values.Album = Metadata.Title;
  Values.Year = Metadata.Date.substr(0, 4);
  Values.Title = FHooks.Title(Track);
  Values.Track = Track;
  Values.TrackCount = FHooks.TrackCount();
  Values.Disc = Metadata.DiscNumber;
  Values.DiscCount = Metadata.DiscCount;
  const TTemplatePath Path = FOptions.Template->Expand(Values);
  return FNames.Claim(Track, FFolder + Path.Folders, Path.Name, FMember->Extension);
}

void TRipBatch::StartTrack() {
  TAuFileOut& Writer = *FMember->Writer;
  FRunningWriter = &Writer;
  Tell(FHooks.Started, FTrack);
  Tell(FHooks.BeforeTrack, FTrack);
  FSource.SetStartTrack(FTrack);
  FSource.SetEndTrack(FSource.StartTrack());
  const disc::TDiscMetadata Metadata = FHooks.Metadata();
  Writer.SetFileName(FileOf(FTrack, Metadata));
  // A folder that cannot be made fails the track as its file does, with the writer's reason.
  std::error_code Ignored;
  std::filesystem::create_directories(std::filesystem::path(Writer.FileName()).parent_path(),
                                      Ignored);
  FFileWritten = LastWritten(Writer.FileName());
  TTrackTags Tags = TrackTags(Writer, Metadata, FTrack, FHooks.TrackCount(), FHooks.Title(FTrack));
  FLibrary->StartTrack(Tags, Cover());
  SetTrackTags(Writer, Tags);
  FVerification->StartTrack(FTrack, Writer.FileName(), Metadata, FHooks.KnownTitle(FTrack));
  Writer.SetInput(&FTap);
  if (FMember->StartSetting)
    FMember->StartSetting(Writer);
  Writer.Run();
}

void TRipBatch::WriterDone() {
  if (FRewriting) {
    RewriteDone();
    return;
  }
  TAuFileOut& Writer = *FMember->Writer;
  const std::string Error = Writer.ExceptionText();
  const TCDRipReport Rip = FSource.LastRip();
  if (FVerification->ReadAgain(Error, Rip)) {
    // The single pass is not proven: the track is read again, securely, over its file, which
    // counts as written by this track.
    const auto Written = FFileWritten;
    StartGuarded();
    FFileWritten = Written;
    Tell(FHooks.ReadingAgain, FTrack, FVerification->AgainHint());
    return;
  }
  if (!Error.empty()) {
    // What the writer left is not the whole track, so no file may claim to be it. A file the
    // track did not write (one that was there before) stays.
    const auto Written = LastWritten(Writer.FileName());
    if (Written && Written != FFileWritten) {
      std::error_code Ignored;
      std::filesystem::remove(Writer.FileName(), Ignored);
    }
  }
  Tell(FHooks.Done, FTrack, TTrackOutcome{Error, Error.empty() ? Rip.SuspiciousSectors.size() : 0});
  // The tooltip of a whole track, suspicious positions first, comes with its proof.
  FVerification->TrackDone(Error, Rip);
  FLibrary->TrackDone(Writer.FileName(), Error);
  if (FFixing) {
    NextFix();
    return;
  }
  if (FNext == FTracks.size()) {
    FLastFile = Writer.FileName();
    Finish();
    return;
  }
  FTrack = FTracks[FNext++];
  StartGuarded();
}

std::shared_ptr<const disc::TCoverImage> TRipBatch::Cover() const {
  return FHooks.Cover ? FHooks.Cover() : nullptr;
}

void TRipBatch::Finish() {
  FVerification->Finish();
  if (!FVerification->RepairWanted()) {
    End(FLastFile);
    return;
  }
  FFixing = true;
  FVerification->Repair([this] {
    if (FStopped)
      return;
    for (const int32_t Track : FVerification->TracksToRewrite())
      FFixes.push_back({Track, true});
    for (const int32_t Track : FVerification->TracksToReadAgain())
      FFixes.push_back({Track, false});
    // No file may be written again while its tags are updated.
    FLibrary->WhenSettled([this] {
      if (!FStopped)
        NextFix();
    });
  });
}

void TRipBatch::NextFix() {
  if (FFixes.empty()) {
    FVerification->RepairDone();
    End(FLastFile);
    return;
  }
  const TFix Fix = FFixes.front();
  FFixes.pop_front();
  FTrack = Fix.Track;
  try {
    if (Fix.Rewrite) {
      StartRewrite();
      return;
    }
    FVerification->ReadSecurelyFromNow();
    StartTrack();
  } catch (...) {
    End("");
    throw;
  }
  Tell(FHooks.ReadingAgain, FTrack,
       std::string("No database proves the track, and the CUETools database could not repair "
                   "it: reading again, securely"));
}

void TRipBatch::StartRewrite() {
  TAuFileOut& Writer = *FMember->Writer;
  FRunningWriter = &Writer;
  FRewriting = true;
  Tell(FHooks.Started, FTrack);
  const disc::TDiscMetadata Metadata = FHooks.Metadata();
  Writer.SetFileName(FileOf(FTrack, Metadata));
  // The file written again is measured again, and tagged as the first was.
  TTrackTags Tags = TrackTags(Writer, Metadata, FTrack, FHooks.TrackCount(), FHooks.Title(FTrack));
  FLibrary->StartTrack(Tags, Cover());
  SetTrackTags(Writer, Tags);
  FVerification->StartRewrite(FTrack, *FRepairInput);
  FTap.SetSource(FRepairInput.get());
  Writer.SetInput(&FTap);
  if (FMember->StartSetting)
    FMember->StartSetting(Writer);
  Writer.Run();
  Tell(FHooks.ReadingAgain, FTrack,
       std::string("Writing the track again from the CUETools database's repair"));
}

void TRipBatch::RewriteDone() {
  FRewriting = false;
  FTap.SetSource(&FSource);
  TAuFileOut& Writer = *FMember->Writer;
  const std::string Error = Writer.ExceptionText();
  FVerification->Rewritten(Error);
  FLibrary->TrackDone(Writer.FileName(), Error);
  Tell(FHooks.Done, FTrack, TTrackOutcome{Error, 0});
  NextFix();
}

void TRipBatch::End(const std::string& LastFile) {
  FLastFile = LastFile;
  // The album's gain and a cover that came late go into the files before the end is told.
  FLibrary->Finish(Cover(), [this] {
    // A stopped batch tells no end.
    if (FStopped)
      return;
    FRunning = false;
    Tell(FHooks.Ended, FLastFile);
  });
}

} // namespace batch
