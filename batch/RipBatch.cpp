#include "batch/RipBatch.h"

#include "audio/cd/ACS_CDROM.h"
#include "audio/core/TapInput.h"
#include "batch/Settings.h"
#include "batch/TrackTags.h"

#include <algorithm>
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
        Progressed(Member.Writer->Progress());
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
  const disc::TDiscMetadata Metadata = FHooks.Metadata();
  FLogFolder = std::filesystem::path(FOptions.Image ? ImageFile(Metadata) : FileOf(FTrack, Metadata))
                   .parent_path()
                   .string() +
               "/";
  // The batch before keeps the files it wrote; its lookup, if it still runs, ends.
  FLibrary.reset();
  FVerification.reset();
  FVerification =
      std::make_unique<TBatchVerification>(FSource, FTap, FLogFolder, FTracks, FOptions.SecureOnly);
  FVerification->SetWriter(Member);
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

std::string TRipBatch::ImageFile(const disc::TDiscMetadata& Metadata) {
  const std::string Name = Metadata.Title.empty()    ? "Disc"
                           : Metadata.Artist.empty() ? Metadata.Title
                                                     : Metadata.Artist + " - " + Metadata.Title;
  std::string Folder = FFolder;
  if (FOptions.Template) {
    TTemplateValues Values;
    Values.AlbumArtist = Values.Artist = Metadata.Artist;
    Values.Album = Metadata.Title;
    Values.Year = Metadata.Date.substr(0, 4);
    Values.Title = Name;
    Values.Track = FTracks.front();
    Values.TrackCount = FHooks.TrackCount();
    Values.Disc = Metadata.DiscNumber;
    Values.DiscCount = Metadata.DiscCount;
    Folder += FOptions.Template->Expand(Values).Folders;
  }
  return FNames.Claim(FTracks.front(), Folder, Name, FMember->Extension);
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
  if (FOptions.Image) {
    StartImage();
    return;
  }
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
  FVerification->StartTrack(FTrack, Writer.FileName(), Metadata, FHooks.KnownTitle(FTrack));
  Connect(Writer, Metadata);
  if (FMember->StartSetting)
    FMember->StartSetting(Writer);
  Writer.Run();
}

void TRipBatch::StartImage() {
  TAuFileOut& Writer = *FMember->Writer;
  FRunningWriter = &Writer;
  FTrack = FTracks.front();
  FImageAt = 0;
  FImageRunning = true;
  Tell(FHooks.Started, FTrack);
  Tell(FHooks.BeforeTrack, FTrack);
  FSource.SetStartTrack(FTracks.front());
  FSource.SetEndTrack(FTracks.back());
  const disc::TDiscMetadata Metadata = FHooks.Metadata();
  Writer.SetFileName(ImageFile(Metadata));
  std::error_code Ignored;
  std::filesystem::create_directories(std::filesystem::path(Writer.FileName()).parent_path(),
                                      Ignored);
  FFileWritten = LastWritten(Writer.FileName());
  std::vector<std::string> Titles;
  for (const int32_t Track : FTracks)
    Titles.push_back(FHooks.KnownTitle(Track));
  FVerification->StartImage(FTracks, Writer.FileName(), Metadata, Titles);
  Connect(Writer, Metadata);
  if (FMember->StartSetting)
    FMember->StartSetting(Writer);
  Writer.Run();
}

void TRipBatch::Progressed(int32_t Percent) {
  if (!FOptions.Image || FRewriting) {
    Tell(FHooks.Progress, FTrack, Percent);
    return;
  }
  // The image's place, on the row of the track it is in; the rows before are full. Rows only go
  // forward, and an event that comes after the image's end shows nothing.
  if (!FImageRunning)
    return;
  const int64_t Sectors = FVerification->ImageSectors();
  const int64_t At = Sectors * Percent / 100;
  const size_t Target = std::min(FVerification->ImageTrackAt(At), FTracks.size() - 1);
  while (FImageAt < Target) {
    Tell(FHooks.Progress, FTracks[FImageAt], 100);
    FTrack = FTracks[++FImageAt];
    Tell(FHooks.Started, FTrack);
  }
  const auto [First, End] = FVerification->Range(FTrack);
  const int64_t Start = First - FVerification->ImageStart();
  Tell(FHooks.Progress, FTrack,
       static_cast<int32_t>(End > First ? std::clamp<int64_t>((At - Start) * 100 / (End - First), 0, 100)
                                        : 100));
}

void TRipBatch::Connect(TAuFileOut& Writer, const disc::TDiscMetadata& Metadata) {
  // One run has one filter: an image is de-emphasised only when all of it was pre-emphasised.
  bool PreEmphasis = true;
  for (const int32_t Track : FOptions.Image ? FTracks : std::vector<int32_t>{FTrack})
    PreEmphasis = PreEmphasis && FVerification->PreEmphasis(Track);
  const bool Deemphasise = PreEmphasis && FMember->Lossy && DeemphasiseLossyFiles();
  const std::optional<disc::TCueSheet> Sheet =
      FOptions.Image ? std::optional(FVerification->ImageSheet()) : std::nullopt;
  TTrackTags Tags = Sheet ? ImageTags(Writer, Metadata, *Sheet)
                          : TrackTags(Writer, Metadata, FTrack, FHooks.TrackCount(),
                                      FHooks.Title(FTrack));
  Tags.PreEmphasis = PreEmphasis && !Deemphasise;
  FLibrary->StartTrack(Tags, Cover());
  SetTrackTags(Writer, Tags);
  SetFlacCueSheet(Writer, Sheet ? &*Sheet : nullptr, FVerification->ImageSectors());
  if (Deemphasise)
    FVerification->SetDeemphasised();
  FDeemphasis->SetActive(Deemphasise);
  FDeemphasis->SetSource(&FTap);
  Writer.SetInput(Deemphasise ? static_cast<TAuInput*>(FDeemphasis.get()) : &FTap);
}

void TRipBatch::WriterDone() {
  if (FRewriting) {
    RewriteDone();
    return;
  }
  if (FOptions.Image) {
    ImageDone();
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
  if (!Error.empty())
    RemoveUnfinished(Writer);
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

void TRipBatch::RemoveUnfinished(const TAuFileOut& Writer) {
  // What the writer left is not the whole track, so no file may claim to be it. A file the
  // track did not write (one that was there before) stays.
  const auto Written = LastWritten(Writer.FileName());
  if (Written && Written != FFileWritten) {
    std::error_code Ignored;
    std::filesystem::remove(Writer.FileName(), Ignored);
  }
}

void TRipBatch::ImageDone() {
  FImageRunning = false;
  TAuFileOut& Writer = *FMember->Writer;
  const std::string Error = Writer.ExceptionText();
  const TCDRipReport Rip = FSource.LastRip();
  if (!Error.empty())
    RemoveUnfinished(Writer);
  // Each row ends with the image; its part of the run says how it was read.
  for (const int32_t Track : FTracks) {
    const auto [First, End] = FVerification->Range(Track);
    size_t Suspicious = 0;
    for (const int32_t Sector : Rip.SuspiciousSectors)
      Suspicious += Sector >= First && Sector < End;
    FTrack = Track;
    Tell(FHooks.Done, Track, TTrackOutcome{Error, Error.empty() ? Suspicious : 0});
  }
  FVerification->ImageDone(Error, Rip);
  FLibrary->TrackDone(Writer.FileName(), Error);
  FLastFile = Writer.FileName();
  Finish();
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
    // An image is written again whole, once.
    for (const int32_t Track : FVerification->TracksToRewrite())
      if (!FOptions.Image || FFixes.empty())
        FFixes.push_back({FOptions.Image ? FTracks.front() : Track, true});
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
  Writer.SetFileName(FOptions.Image ? ImageFile(Metadata) : FileOf(FTrack, Metadata));
  FVerification->StartRewrite(FTrack, *FRepairInput);
  FTap.SetSource(FRepairInput.get());
  // The file written again is measured again, and tagged as the first was.
  Connect(Writer, Metadata);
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
  for (const int32_t Track : FOptions.Image ? FTracks : std::vector<int32_t>{FTrack})
    Tell(FHooks.Done, Track, TTrackOutcome{Error, 0});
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
