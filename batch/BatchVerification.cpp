/*
 * Keeps one batch's rip log and each track's verdicts. The constructor starts the layout search
 * (for a drive) and one background lookup of AccurateRip, the CUETools database and, if needed,
 * the drive list; WhenReady holds the first track until the answers it needs have come. Per track,
 * StartTrack or StartImage fill the running log entry and set the observers' places, and the tap's
 * checksum observer queues each run's checksums, which ReadAgain, TrackDone, ImageDone and
 * Rewritten take in closing order. After each event, Reverify recomputes verdicts, ShowProof
 * reports them, and WriteFiles rewrites the log and cue sheet. A repair flows through Repair,
 * StartRewrite, Rewritten and RepairDone.
 */
#include "batch/BatchVerification.h"

#include "audio/cd/ACS_CDROM.h"
#include "audio/cd/CDRip.h"
#include "batch/BatchFiles.h"
#include "batch/DiscInDrive.h"
#include "disc/DriveOffsets.h"
#include "platform/DriveRegistry.h"
#include "platform/IniReader.h"
#include "runtime/IniFile.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <future>

namespace {

using namespace std::chrono_literals;

// AccurateRip's answer is a small file: a server that takes longer is not answering.
constexpr auto LookupTimeout = 10s;

std::string Now() {
  const std::time_t Time = std::time(nullptr);
  std::tm Local{};
  localtime_r(&Time, &Local);
  char Text[32];
  // The local time is formatted as year-month-day hours:minutes:seconds.
  std::strftime(Text, sizeof Text, "%Y-%m-%d %H:%M:%S", &Local);
  return Text;
}

// Where the log's pregaps and index points come from.
std::string IndexSourceText(const TCDDiscLayout& Layout) {
  switch (Layout.Source) {
  case lsCueSheet:
    return "the image's cue sheet";
  case lsSubchannel:
    // The unplaced count is appended when nonzero: 2 gives "…; 2 could not be placed and are left
    // out".
    return Layout.Unresolved == 0
               ? "the drive's Q subchannel"
               : "the drive's Q subchannel; " + std::to_string(Layout.Unresolved) +
                     " could not be placed and are left out";
  case lsToc:
    break;
  }
  // lsToc, and any source the switch does not name, ends here.
  return "not known: the drive gave no subchannel";
}

const char* OffsetSourceText(TOffsetSource Source) {
  switch (Source) {
  case osSettings:
    return "the settings";
  case osDetected:
    return "detected by AccurateRip";
  case osAccurateRip:
    return "AccurateRip's list of drives";
  case osUnknown:
    break;
  }
  return "unknown";
}

constexpr const char* SecureText = "secure, through paranoia";

// The drive as the batch starts; a rip's report tells what it used, and StartTrack how the
// tracks are read.
disc::TLogDrive DriveOf(TCDIn& Source, bool Drive) {
  disc::TLogDrive Log;
  Log.Name = Source.DriveName();
  // Drive is true for a real drive and false for an image.
  Log.ReadMode = Drive ? SecureText : "disc image, read as stored";
  const auto [Offset, From] = Source.ReadOffset();
  Log.Offset = Offset;
  Log.OffsetSource = OffsetSourceText(From);
  return Log;
}

// A sector's place in its track as minutes, seconds and frames: 1:05.32.
std::string TrackTime(int32_t Sectors) {
  char Text[24];
  // Counts 75 sectors a second and 4500 a minute. 4907 sectors gives 1:05.32: 4907/4500 is 1,
  // 4907/75 is 65, which leaves 5 after % 60, and 4907 % 75 is 32.
  std::snprintf(Text, sizeof(Text), "%d:%02d.%02d", Sectors / 4500, Sectors / 75 % 60,
                Sectors % 75);
  return Text;
}

// Each run of Sectors (ascending) that could not be read exactly, by its time in the track that
// starts at Start and its LSNs: "0:01.00-0:01.01 (675-676)".
std::vector<std::string> SuspiciousRuns(const std::vector<int32_t>& Sectors, int32_t Start) {
  std::vector<std::string> Runs;
  // Each pass extends Last over consecutive sectors. Sectors {675, 676, 680} with Start 600 give
  // "0:01.00-0:01.01 (675-676)" and then "0:01.05 (680)".
  for (size_t First = 0; First < Sectors.size();) {
    size_t Last = First;
    while (Last + 1 < Sectors.size() && Sectors[Last + 1] == Sectors[Last] + 1)
      ++Last;
    std::string Run = TrackTime(Sectors[First] - Start);
    if (Last > First)
      Run += "-" + TrackTime(Sectors[Last] - Start);
    Run += " (" + std::to_string(Sectors[First]);
    if (Last > First)
      Run += "-" + std::to_string(Sectors[Last]);
    Runs.push_back(Run + ")");
    First = Last + 1;
  }
  return Runs;
}

// Track 0, the audio before track 1, has no place in either database: they hold the audio
// tracks of the table.
disc::TCtdbResult HiddenTrackCtdbResult() {
  disc::TCtdbResult Result;
  Result.Reason = "the CUETools database holds the audio tracks only, not the audio before "
                  "track 1";
  return Result;
}

std::string Hex8(uint32_t Value) {
  char Text[16];
  // Zero-padded to eight digits: 0xABC gives "00000ABC".
  std::snprintf(Text, sizeof Text, "%08X", Value);
  return Text;
}

} // namespace

void TBatchVerification::TChecksumObserver::SetPlace(bool First, bool Last) {
  // Opened reads these flags, so they must be set before the run opens.
  FFirst = First;
  FLast = Last;
}

std::optional<TBatchVerification::TChecksumObserver::TRun>
TBatchVerification::TChecksumObserver::Take() {
  std::lock_guard Guard(FLock);
  // An empty queue gives none; runs come out in the order they closed.
  if (FDone.empty())
    return std::nullopt;
  TRun Run = std::move(FDone.front());
  FDone.pop_front();
  return Run;
}

std::optional<TBatchVerification::TChecksumObserver::TRun>
TBatchVerification::TChecksumObserver::Peek() {
  std::lock_guard Guard(FLock);
  // The front is copied and left queued, so a pass can be judged without consuming its run.
  return FDone.empty() ? std::nullopt : std::optional(FDone.front());
}

void TBatchVerification::TChecksumObserver::Opened(int64_t Size) {
  FSize = Size;
  // The length is passed in four-byte samples, along with whether this is the disc's first or last
  // audio track.
  FSummer.emplace(static_cast<uint64_t>(Size / 4), FFirst, FLast);
}

void TBatchVerification::TChecksumObserver::Passed(std::span<const uint8_t> Bytes) {
  if (FSummer)
    FSummer->Add(Bytes);
}

void TBatchVerification::TChecksumObserver::Closed() {
  if (!FSummer)
    return;
  // A Closed without a summer adds nothing; resetting the summer makes a repeated Closed a no-op.
  TRun Run{FSize, FSummer->Result()};
  FSummer.reset();
  std::lock_guard Guard(FLock);
  FDone.push_back(std::move(Run));
}

TBatchVerification::TBatchVerification(TCDIn& Source, TTapInput& Tap, std::string Folder,
                                       const std::vector<int32_t>& Tracks, bool SecureOnly)
    : FSource(Source), FTap(Tap), FFolder(std::move(Folder)), FDrive(Source.DriveIdentity()),
      FAskDriveList(!FDrive.empty() && Source.ReadOffset().second == osUnknown),
      FOffsetSource(FDrive.empty() ? osUnknown : Source.ReadOffset().second),
      FMayBurst(!FDrive.empty() && !SecureOnly && Source.ReadModeFor(rmBurst) == rmBurst) {
  // The tap gets its source and the segmenting observer before any run opens.
  FTap.SetSource(&Source);
  FTap.AddObserver(&FSegments);
  FLog.Date = Now();
  FLog.Drive = DriveOf(Source, !FDrive.empty());
  // The log says why burst reading is not used on this drive.
  if (!FDrive.empty() && !FMayBurst)
    FLog.Drive.ReadMode += SecureOnly ? ", as asked" : ", as the settings ask";
  const std::vector<TTocEntry> Entries = Source.TableOfContents();
  FLog.Toc = ServicesToc(Entries);
  FLog.Drive.Firmware = Source.DriveRevision();
  const TCDLibraryVersions Versions = Source.LibraryVersions();
  FLog.CdioVersion = Versions.Cdio;
  FLog.ParanoiaVersion = Versions.Paranoia;
  FLayout = Source.DiscLayout();
  // FDrive is empty for an image source.
  if (FDrive.empty()) {
    // An image's cue sheet gives its layout without a read.
    TCDDiscLayout Layout = Source.SearchDiscLayout();
    LayoutFound(Layout);
  } else {
    // A drive's subchannel is searched for pregaps, index points and flags while the databases
    // are asked. Closing stops it within one command.
    FLayoutTask = std::make_unique<TBackgroundTask>(
        std::function<TCDDiscLayout(const std::atomic<bool>&)>(
            [&Source, Abort = &FLayoutAbort](const std::atomic<bool>&) {
              return Source.SearchDiscLayout(Abort);
            }),
        std::function<void(TCDDiscLayout&)>(
            [this](TCDDiscLayout& Layout) { LayoutFound(Layout); }));
  }
  const disc::TAccurateRipId Id = disc::AccurateRipId(FLog.Toc);
  // With no audio track, nothing is looked up: FTask stays null, so Ready does not wait for an
  // answer.
  if (Id.AudioTracks == 0) {
    FLog.AccurateRip = "not asked: the disc has no audio track";
    return;
  }
  // The demo disc is ours, not a pressing: nobody is asked about it, and its tracks say so.
  if (const std::optional<platform::TDriveInfo> Drive = SelectedDrive(Source);
      Drive && Drive->Demo) {
    // The demo disc gets a Failed lookup without asking, and FCtdb stays null.
    FLookup = disc::TArLookup{disc::TArLookupStatus::Failed, {}, "the demo disc is not looked up"};
    FLog.AccurateRip = "not asked: the demo disc is not looked up";
    FLog.Ctdb = FLog.AccurateRip;
    return;
  }
  // Repair needs the whole disc: every audio track in the batch.
  bool Whole = true;
  // Whole holds only if every audio track's number is in Tracks: audio tracks 1 to 10 with Tracks
  // {1…9} give false.
  for (const size_t Index : disc::AudioTracks(FLog.Toc))
    Whole = Whole &&
            std::find(Tracks.begin(), Tracks.end(), FLog.Toc.Tracks[Index].Number) != Tracks.end();
  FCtdb = std::make_unique<TBatchCtdb>(FLog.Toc, Whole);
  // The segmenting wrapper splits an image's one run into one run per track for the CTDB sums.
  FCtdbSegments = std::make_unique<TSegmentedObserver>(*FCtdb);
  FTap.AddObserver(FCtdbSegments.get());
  FTask = std::make_unique<TBackgroundTask>(
      std::function<TAnswers(const std::atomic<bool>&)>(
          [Id, Toc = FLog.Toc, AskDriveList = FAskDriveList](const std::atomic<bool>& Cancel) {
            // All at once, so that a drive's first track waits one time-out at most.
            std::future<disc::TDriveOffsetsLookup> Drives;
            // The drive list and the CTDB run on std::async while AccurateRip is asked on this
            // thread. The drive-list future stays invalid unless it was asked for.
            if (AskDriveList)
              Drives = std::async(std::launch::async, [&Cancel] {
                return disc::LookupDriveOffsets(&Cancel, LookupTimeout);
              });
            std::future<disc::TCtdbLookup> Ctdb = std::async(
                std::launch::async, [&] { return disc::LookupCtdb(Toc, &Cancel, LookupTimeout); });
            TAnswers Answers{disc::LookupAccurateRip(Id, &Cancel, LookupTimeout), std::nullopt,
                             Ctdb.get()};
            if (Drives.valid())
              Answers.Drives = Drives.get();
            return Answers;
          }),
      std::function<void(TAnswers&)>([this](TAnswers& Answers) { Answered(Answers); }));
}

TBatchVerification::~TBatchVerification() {
  // The abort flag is set before the layout task is awaited, so a running search stops instead of
  // holding the reset. The observers are removed last.
  std::atomic_ref(FLayoutAbort).store(1);
  FLayoutTask.reset();
  FTask.reset();
  FTap.RemoveObserver(&FSegments);
  FTap.RemoveObserver(FCtdbSegments.get());
}

void TBatchVerification::WhenReady(std::function<void()> Start) {
  FOnReady = std::move(Start);
  StartWhenReady();
}

bool TBatchVerification::Ready() const {
  // Ready needs the layout, and also the lookup, but only when the drive list or burst planning
  // depends on it and a lookup task exists. An image is therefore ready once its layout is found.
  return FLayoutKnown && (!(FAskDriveList || FMayBurst) || !FTask || FLookup);
}

void TBatchVerification::StartWhenReady() {
  if (Ready())
    if (std::function<void()> Start = std::exchange(FOnReady, nullptr))
      Start();
}

void TBatchVerification::SetDeemphasised() {
  FRunning.Deemphasised = true;
  for (disc::TLogTrack& Track : FImage)
    Track.Deemphasised = Track.PreEmphasis;
}

void TBatchVerification::SetWriter(const batch::TWriterMember& Member) {
  FLog.Format = Member.Format;
  FLog.EncoderSettings = Member.Settings;
}

void TBatchVerification::LayoutFound(TCDDiscLayout& Layout) {
  // A search stopped or failed leaves what the table gives.
  if (!Layout.Tracks.empty())
    FLayout = std::move(Layout);
  FLayoutKnown = true;
  FLog.IndexSource = IndexSourceText(FLayout);
  // Sectors read by the search are logged only for a subchannel layout.
  if (FLayout.Source == lsSubchannel)
    FLog.IndexSearchSectors = FLayout.SectorsRead;
  StartWhenReady();
}

bool TBatchVerification::PreEmphasis(int32_t Track) const {
  for (const TCDTrackLayout& Known : FLayout.Tracks)
    if (Known.Track == Track)
      return Known.PreEmphasis;
  // A track the layout lacks counts as not pre-emphasised.
  return false;
}

disc::TLogTrack TBatchVerification::Entry(int32_t Track, std::string File,
                                          const disc::TDiscMetadata& Disc,
                                          const std::string& Title) const {
  const disc::TTrackMetadata Known = disc::TrackMetadata(Disc, Track);
  disc::TLogTrack Entry;
  Entry.Number = static_cast<uint8_t>(Track);
  Entry.File = std::move(File);
  Entry.Title = disc::SafeText(Title);
  Entry.Artist = Known.Artist;
  Entry.Isrc = Known.Isrc;
  std::tie(Entry.Start, Entry.End) = Range(Track);
  for (const TCDTrackLayout& Place : FLayout.Tracks)
    if (Place.Track == Track) {
      // Indexes count as known unless the layout came from the TOC alone. A negative pregap means
      // unknown and leaves the entry's default.
      Entry.IndexesKnown = FLayout.Source != lsToc;
      if (Place.Pregap >= 0)
        Entry.Pregap = Place.Pregap;
      for (const platform::TTrackIndex& Index : Place.Indexes)
        Entry.Indexes.push_back(Index.Lsn);
      Entry.PreEmphasis = Place.PreEmphasis;
    }
  return Entry;
}

std::pair<bool, bool> TBatchVerification::Place(int32_t Track) const {
  const std::vector<size_t> Audio = disc::AudioTracks(FLog.Toc);
  const auto IsTrack = [&](size_t Index) { return FLog.Toc.Tracks[Index].Number == Track; };
  // Audio tracks 1 to 12 give {true, false} for track 1 and {false, true} for track 12; a disc
  // with one audio track gives {true, true}.
  return {!Audio.empty() && IsTrack(Audio.front()), !Audio.empty() && IsTrack(Audio.back())};
}

std::pair<int32_t, int32_t> TBatchVerification::Range(int32_t Track) const {
  const std::vector<disc::TTrack>& Tracks = FLog.Toc.Tracks;
  if (Track == 0)
    return {0, Tracks.empty() ? 0 : Tracks.front().Lsn};
  for (size_t I = 0; I < Tracks.size(); ++I)
    if (Tracks[I].Number == Track)
      return {Tracks[I].Lsn, disc::TrackEnd(FLog.Toc, I)};
  return {0, 0};
}

void TBatchVerification::StartImage(const std::vector<int32_t>& Tracks, std::string File,
                                    const disc::TDiscMetadata& Disc,
                                    const std::vector<std::string>& Titles) {
  KeepDisc(Disc);
  FImage.clear();
  std::vector<int64_t> Lengths;
  for (size_t I = 0; I < Tracks.size(); ++I) {
    // Missing titles become empty.
    FImage.push_back(Entry(Tracks[I], File, Disc, I < Titles.size() ? Titles[I] : ""));
    Lengths.push_back(int64_t{FImage.back().End - FImage.back().Start} * CD_SECTOR_BYTES);
  }
  // Tracks must not be empty: the front row becomes the running entry.
  FRunning = FImage.front();
  SegmentImage();
  if (FCtdb)
    FCtdbSegments->SetSegments(Lengths,
                               [Ctdb = FCtdb.get(), Tracks](size_t I) { Ctdb->SetPlace(Tracks[I]); });
  // One run cannot be read again track by track: it is read securely at once.
  if (FMayBurst) {
    // An image is read as one secure run and never reread track by track.
    FSource.SetReadMode(rmSecure);
    FLog.Drive.ReadMode = std::string(SecureText) + ", the disc as one image";
  }
}

void TBatchVerification::SegmentImage() {
  std::vector<int64_t> Lengths;
  std::vector<std::pair<bool, bool>> Places;
  for (const disc::TLogTrack& Entry : FImage) {
    Lengths.push_back(int64_t{Entry.End - Entry.Start} * CD_SECTOR_BYTES);
    Places.push_back(Place(Entry.Number));
  }
  // The tap shows the checksums each track's part of the run as a run of its own.
  FSegments.SetSegments(Lengths, [this, Places](size_t I) {
    FObserver.SetPlace(Places[I].first, Places[I].second);
  });
}

disc::TCueSheet TBatchVerification::ImageSheet() const {
  disc::TRipLog Log = FLog;
  Log.Tracks = FImage;
  // The log's rows are replaced by the image's rows, and the sheet is built as an image.
  return BatchCueSheet(Log, FLayout, FFolder, true);
}

int32_t TBatchVerification::ImageStart() const {
  return FImage.empty() ? 0 : FImage.front().Start;
}

int32_t TBatchVerification::ImageSectors() const {
  return FImage.empty() ? 0 : FImage.back().End - FImage.front().Start;
}

size_t TBatchVerification::ImageTrackAt(int64_t At) const {
  size_t Track = 0;
  // At counts sectors from the image start. With starts 0, 1000 and 2500, At 1200 gives index 1
  // and At 2500 gives index 2.
  while (Track + 1 < FImage.size() && FImage[Track + 1].Start - ImageStart() <= At)
    ++Track;
  return Track;
}

void TBatchVerification::ImageDone(const std::string& Error, const TCDRipReport& Rip) {
  KeepReadOffset(Rip);
  for (disc::TLogTrack Track : FImage) {
    Track.Error = Error;
    // End is reset to Start, so a track the run never reached gets an empty range.
    Track.End = Track.Start;
    // Runs are taken one per image row, in the order the segmenting observer closed them.
    if (std::optional<TChecksumObserver::TRun> Run = FObserver.Take()) {
      Track.End = Track.Start + static_cast<int32_t>(Run->Bytes / CD_SECTOR_BYTES);
      Track.Checksums = std::move(Run->Checksums);
    }
    std::vector<int32_t> Suspicious;
    for (const int32_t Sector : Rip.SuspiciousSectors)
      if (Sector >= Track.Start && Sector < Track.End)
        Suspicious.push_back(Sector);
    Track.Suspicious = SuspiciousRuns(Suspicious, Track.Start);
    Track.SuspiciousSectors = Suspicious.size();
    Track.ReadMode = TTrackPasses().ReadText(Rip.ReadMode);
    // The drive's work is the run's: each track takes its share.
    Track.SectorsDelivered = Track.End - Track.Start;
    if (Rip.SectorsDelivered > 0)
      Track.SectorsRead = Rip.SectorsRead * Track.SectorsDelivered / Rip.SectorsDelivered;
    disc::TLogTrack* Entry = Logged(Track.Number);
    if (Entry)
      *Entry = std::move(Track);
    else
      FLog.Tracks.push_back(std::move(Track));
  }
  if (!FLog.Tracks.empty())
    FLog.Tracks.front().CacheErrors = Rip.CacheErrors;
  if (FCtdb)
    FCtdb->TakeRun();
  // Before any answer there are no verdicts; each whole row shows its proof as still being asked.
  if (FLookup)
    Reverify();
  else
    for (const disc::TLogTrack& Track : FLog.Tracks)
      if (Track.Error.empty())
        ShowProof(Track);
  WriteFiles();
}

void TBatchVerification::KeepDisc(const disc::TDiscMetadata& Disc) {
  FLog.Album = Disc.Title;
  FLog.Artist = Disc.Artist;
  FLog.Catalog = Disc.Catalog;
  FLog.Barcode = Disc.Barcode;
}

void TBatchVerification::StartTrack(int32_t Track, std::string File,
                                    const disc::TDiscMetadata& Disc, const std::string& Title) {
  KeepDisc(Disc);
  FRunning = Entry(Track, std::move(File), Disc, Title);
  FImage.clear();
  FSegments.SetSegments({}, nullptr);
  const auto [First, Last] = Place(Track);
  FObserver.SetPlace(First, Last);
  if (FCtdb) {
    FCtdbSegments->SetSegments({}, nullptr);
    FCtdb->SetPlace(Track);
  }
  // Plans are set only for burst-capable drives.
  if (!FMayBurst)
    return;
  // A plan is chosen only on a track's first pass; FSecureNow forces secure reading.
  if (FPasses.Done() == 0)
    FPasses.Start(FSecureNow ? TTrackPasses::TPlan::Secure : Plan());
  FSource.SetReadMode(FPasses.Mode());
}

TTrackPasses::TPlan TBatchVerification::Plan() {
  std::string Why;
  if (Provable(Why)) {
    FLog.Drive.ReadMode =
        FCtdb && FCtdb->MayRepair()
            ? "each track once at full speed; where no database proves it, repaired from the "
              "CUETools database, else read again securely"
            : "each track once at full speed, again securely where no database proves it";
    return TTrackPasses::TPlan::Proven;
  }
  // Reached only when Provable failed. An AccurateRip answer that lacks the disc still allows a
  // test-and-copy plan, whatever else was missing.
  if (FLookup && FLookup->Status == disc::TArLookupStatus::Unknown) {
    FLog.Drive.ReadMode = "each track twice at full speed, a test and a copy, again securely "
                          "where the two differ";
    return TTrackPasses::TPlan::TestAndCopy;
  }
  FLog.Drive.ReadMode = std::string(SecureText) + ": " + Why;
  return TTrackPasses::TPlan::Secure;
}

bool TBatchVerification::CtdbKnowsTheDisc() const {
  return FCtdb && FCtdb->Lookup() && FCtdb->Lookup()->Status == disc::TCtdbLookupStatus::Found;
}

bool TBatchVerification::Proven(const disc::TLogTrack& Track) {
  // A Repaired verdict from the CUETools database proves a track too.
  return (Track.AccurateRip && Track.AccurateRip->Verdict == disc::TArVerdict::Accurate) ||
         (Track.Ctdb && (Track.Ctdb->Verdict == disc::TCtdbVerdict::Accurate ||
                         Track.Ctdb->Verdict == disc::TCtdbVerdict::Repaired));
}

bool TBatchVerification::Provable(std::string& Why) {
  const bool Known = CtdbKnowsTheDisc();
  // Checks run in order and the first failure names the reason. A disc the CTDB knows skips both
  // AccurateRip checks but still needs a known offset.
  if (!Known && (!FLookup || FLookup->Status == disc::TArLookupStatus::Failed)) {
    Why = "AccurateRip could not be asked";
    return false;
  }
  if (!Known && FLookup->Status == disc::TArLookupStatus::Unknown) {
    Why = "AccurateRip does not know the disc";
    return false;
  }
  if (FSource.ReadOffset().second == osUnknown) {
    Why = "the drive's read offset is unknown";
    return false;
  }
  return true;
}

bool TBatchVerification::ReadAgain(const std::string& Error, const TCDRipReport& Rip) {
  // Only an error-free burst pass, after an answer has come, may be read again.
  if (!Error.empty() || Rip.ReadMode != rmBurst || !FLookup)
    return false;
  disc::TLogTrack Track = FRunning;
  // The run is peeked at, not taken, so it stays queued for TrackDone unless this pass is read
  // again.
  if (std::optional<TChecksumObserver::TRun> Run = FObserver.Peek())
    Track.Checksums = std::move(Run->Checksums);
  Track.AccurateRip = Verdict(Track);
  if (FCtdb) {
    FCtdb->TakeRun();
    Track.Ctdb = FCtdb->TrackResult(Track.Number);
  }
  // A repair from the CUETools database after the batch comes before reading again; it cannot
  // repair the audio before track 1.
  const bool Deferred = !Proven(Track) && Track.Number != 0 && FCtdb && FCtdb->MayRepair();
  if (Deferred)
    FDeferred.push_back(Track.Number);
  // A true result means the track is read again. A pass without checksums gives a copy CRC of 0.
  if (!FPasses.Passed(Track.Checksums ? Track.Checksums->CopyCrc : 0, Rip.SectorsRead,
                      Proven(Track) || Deferred))
    return false;
  // The discarded pass's run is dropped, so the next pass's run is at the front.
  FObserver.Take();
  return true;
}

void TBatchVerification::TrackDone(const std::string& Error, const TCDRipReport& Rip) {
  disc::TLogTrack Track = FRunning;
  Track.Error = Error;
  Track.Suspicious = SuspiciousRuns(Rip.SuspiciousSectors, Rip.FirstSector);
  Track.SuspiciousSectors = Rip.SuspiciousSectors.size();
  Track.ReadMode = FPasses.ReadText(Rip.ReadMode);
  // Sectors read by earlier passes of this track are added in before FPasses is reset for the next
  // track.
  Track.SectorsRead = Rip.SectorsRead + FPasses.EarlierSectorsRead();
  Track.TestCrc = FPasses.TestCrc();
  FPasses = TTrackPasses();
  Track.SectorsDelivered = Rip.SectorsDelivered;
  Track.CacheErrors = Rip.CacheErrors;
  KeepReadOffset(Rip);
  Track.End = Track.Start;
  if (std::optional<TChecksumObserver::TRun> Run = FObserver.Take()) {
    // The range is what the source delivered, as the log keeps what was read.
    Track.End = Track.Start + static_cast<int32_t>(Run->Bytes / CD_SECTOR_BYTES);
    Track.Checksums = std::move(Run->Checksums);
  }
  if (FCtdb)
    FCtdb->TakeRun();
  if (Track.Number == 0) {
    // Track 0 gets fixed verdicts, since neither database holds it.
    Track.AccurateRip = disc::BeforeTrack1();
    if (FCtdb)
      Track.Ctdb = HiddenTrackCtdbResult();
  }
  // A track read again at the end of the batch takes its first entry's place.
  disc::TLogTrack* Entry = Logged(Track.Number);
  if (Entry)
    *Entry = std::move(Track);
  else
    Entry = &FLog.Tracks.emplace_back(std::move(Track));
  if (FLookup)
    Reverify();
  else if (Entry->Error.empty())
    ShowProof(*Entry);
  WriteFiles();
}

void TBatchVerification::KeepReadOffset(const TCDRipReport& Rip) {
  if (Rip.ReadMode == rmDirect)
    return;
  FLog.Drive.Offset = Rip.ReadOffset;
  FLog.Drive.OffsetSource = OffsetSourceText(Rip.OffsetSource);
  FOffsetSource = Rip.OffsetSource;
}

disc::TLogTrack* TBatchVerification::Logged(int32_t Track) {
  for (disc::TLogTrack& Entry : FLog.Tracks)
    if (Entry.Number == Track)
      return &Entry;
  return nullptr;
}

void TBatchVerification::Repair(std::function<void()> Done) {
  // FCtdb must exist here.
  FCtdb->Repair([this, Done = std::move(Done)] {
    Reverify();
    WriteFiles();
    Done();
  });
}

std::vector<int32_t> TBatchVerification::TracksToRewrite() const {
  return FCtdb ? FCtdb->RepairedTracks() : std::vector<int32_t>();
}

std::vector<int32_t> TBatchVerification::TracksToReadAgain() const {
  // When the repair gives tracks to rewrite, nothing is read again. Otherwise deferred tracks that
  // are whole but still unproven are returned.
  if (!TracksToRewrite().empty())
    return {};
  std::vector<int32_t> Tracks;
  for (const int32_t Track : FDeferred)
    for (const disc::TLogTrack& Entry : FLog.Tracks)
      if (Entry.Number == Track && Entry.Error.empty() && !Proven(Entry))
        Tracks.push_back(Track);
  return Tracks;
}

void TBatchVerification::StartRewrite(int32_t Track, TRepairedInput& Input) {
  const disc::TLogTrack* Logged = this->Logged(Track);
  // A track with no log row starts from an empty entry.
  FRunning = Logged ? *Logged : disc::TLogTrack();
  FCtdbSegments->SetSegments({}, nullptr);
  // Rewritten bytes are not summed again for the CTDB.
  FCtdb->SetPlace(std::nullopt);
  if (!FImage.empty()) {
    // The whole image is written again, its tracks summed one by one as when it was read.
    SegmentImage();
    int64_t Bytes = 0;
    for (const disc::TLogTrack& Entry : FImage)
      Bytes += FCtdb->TrackBytes(Entry.Number);
    // The reader starts at the first image track and lets At grow across the whole image. Since
    // ReadRepairedTrack offsets only from that track's start, it reads on through the later
    // tracks.
    Input.SetTrack(
        [this, First = FImage.front().Number](int64_t At, std::span<uint8_t> Out) {
          return FCtdb->ReadRepairedTrack(First, At, Out);
        },
        Bytes);
    return;
  }
  FSegments.SetSegments({}, nullptr);
  const auto [First, Last] = Place(Track);
  FObserver.SetPlace(First, Last);
  Input.SetTrack(
      [this, Track](int64_t At, std::span<uint8_t> Out) {
        return FCtdb->ReadRepairedTrack(Track, At, Out);
      },
      FCtdb->TrackBytes(Track));
}

void TBatchVerification::Rewritten(const std::string& Error) {
  // The tracks are the image's rows, or else the running track alone.
  std::vector<uint8_t> Numbers;
  for (const disc::TLogTrack& Entry : FImage)
    Numbers.push_back(Entry.Number);
  if (Numbers.empty())
    Numbers.push_back(FRunning.Number);
  for (const uint8_t Number : Numbers) {
    // One queued run is taken for every track, even one with no log row, so the queue stays
    // aligned.
    std::optional<TChecksumObserver::TRun> Run = FObserver.Take();
    disc::TLogTrack* Entry = Logged(Number);
    if (!Entry)
      continue;
    Entry->Error = Error;
    if (Run)
      Entry->Checksums = std::move(Run->Checksums);
    // The file holds the repaired audio now, which the database's disc CRC proves; the log still
    // lists what the drive could not read exactly.
    if (Error.empty())
      Entry->SuspiciousSectors = 0;
  }
}

void TBatchVerification::RepairDone() {
  bool Written = true;
  // The repair is marked applied only when every rewritten track was written without error; the
  // kept audio is released either way.
  for (const int32_t Track : TracksToRewrite())
    if (const disc::TLogTrack* Entry = Logged(Track))
      Written = Written && Entry->Error.empty();
  if (Written)
    FCtdb->RepairApplied();
  FCtdb->Release();
  Reverify();
  // Every row of an image ended again with it: each shows its proof again.
  for (const disc::TLogTrack& Entry : FImage)
    if (const disc::TLogTrack* Track = Logged(Entry.Number); Track && Track->Error.empty())
      ShowProof(*Track);
  WriteFiles();
}

void TBatchVerification::Finish() {
  FLog.Finished = true;
  DetectOffset();
  WriteFiles();
}

void TBatchVerification::Reverify() {
  const std::optional<disc::TCtdbVerification> Ctdb = FCtdb ? FCtdb->Verify() : std::nullopt;
  const std::vector<size_t> Audio = disc::AudioTracks(FLog.Toc);
  if (FCtdb)
    FLog.CtdbNotes = FCtdb->Notes();
  for (disc::TLogTrack& Track : FLog.Tracks) {
    if (!Track.Error.empty())
      continue;
    disc::TArResult Result = Verdict(Track);
    std::optional<disc::TCtdbResult> CtdbResult;
    // A row is matched to its CTDB result by its number among the disc's audio tracks.
    for (size_t I = 0; Ctdb && I < Audio.size() && I < Ctdb->Tracks.size(); ++I)
      if (FLog.Toc.Tracks[Audio[I]].Number == Track.Number)
        CtdbResult = Ctdb->Tracks[I];
    if (Track.Number == 0 && FCtdb)
      CtdbResult = HiddenTrackCtdbResult();
    const auto Text = [](const auto& Verdict) { return Verdict ? Verdict->Text() : ""; };
    // Comparing the verdict texts decides whether a row shows its proof again.
    const bool Changed = !Track.AccurateRip || Track.AccurateRip->Text() != Result.Text() ||
                         Text(Track.Ctdb) != Text(CtdbResult);
    Track.AccurateRip = std::move(Result);
    Track.Ctdb = std::move(CtdbResult);
    // The track just ripped shows its proof even when its verdict is as before.
    if (Changed || &Track == &FLog.Tracks.back())
      ShowProof(Track);
  }
}

void TBatchVerification::Answered(TAnswers& Answers) {
  if (Answers.Drives)
    KeepListedOffset(*Answers.Drives);
  FLookup = std::move(Answers.Disc);
  FLog.AccurateRip = disc::LookupText(*FLookup);
  if (FCtdb && Answers.Ctdb) {
    FCtdb->Answered(std::move(*Answers.Ctdb));
    FLog.Ctdb = FCtdb->LookupText();
  }
  for (disc::TLogTrack& Track : FLog.Tracks)
    Track.AccurateRip.reset();
  Reverify();
  DetectOffset();
  WriteFiles();
  // The answer may release the first track held by WhenReady.
  StartWhenReady();
}

// The drive's offset in AccurateRip's list goes into the library's settings, which it reads at
// every rip: below the user's own key and an offset found on two discs.
void TBatchVerification::KeepListedOffset(const disc::TDriveOffsetsLookup& Drives) {
  if (!Drives.Entries) {
    FLog.OffsetNotes.push_back("AccurateRip's list of drives could not be asked: " + Drives.Reason);
    return;
  }
  const std::optional<int32_t> Offset = disc::FindDriveOffset(*Drives.Entries, FDrive);
  if (!Offset) {
    FLog.OffsetNotes.push_back("AccurateRip's list of drives does not know " + FDrive);
    return;
  }
  const std::string Settings = CDRipSettingsFile();
  const std::string Text = disc::OffsetText(*Offset);
  try {
    // The setting is written only when its stored text differs.
    if (platform::TIniReader(Settings).ReadString("AccurateRipOffsets", FDrive, "") != Text)
      TIniFile(Settings).WriteString("AccurateRipOffsets", FDrive, Text);
  } catch (const std::exception& Error) {
    FLog.OffsetNotes.push_back("AccurateRip's list of drives gives " + Text +
                               " samples, which could not be kept: " + Error.what());
    return;
  }
  // The offset is read again, since the source may now take it from the list.
  const auto [Used, From] = FSource.ReadOffset();
  FLog.Drive.Offset = Used;
  FLog.Drive.OffsetSource = OffsetSourceText(From);
}

disc::TArResult TBatchVerification::Verdict(const disc::TLogTrack& Track) const {
  if (Track.Number == 0)
    return disc::BeforeTrack1();
  if (!Track.Checksums) {
    disc::TArResult Result;
    Result.Reason = "the track's bytes were not seen";
    return Result;
  }
  std::optional<size_t> Index;
  for (size_t I = 0; I < FLog.Toc.Tracks.size(); ++I)
    if (FLog.Toc.Tracks[I].Number == Track.Number)
      Index = I;
  // Index stays empty for a track the TOC lacks. The callback supplies other tracks' checksums
  // only from whole rows that have them.
  return disc::VerifyRippedTrack(*FLookup, FLog.Toc, Index, *Track.Checksums,
                                 FOffsetSource != osUnknown,
                                 [this](size_t Other) -> const disc::TTrackChecksums* {
                                   for (const disc::TLogTrack& Ripped : FLog.Tracks)
                                     if (Ripped.Number == FLog.Toc.Tracks[Other].Number &&
                                         Ripped.Error.empty() && Ripped.Checksums)
                                       return &*Ripped.Checksums;
                                   return nullptr;
                                 });
}

TTrackProof TBatchVerification::Proof(const disc::TLogTrack& Track) const {
  TTrackProof Proof;
  if (!Track.Suspicious.empty()) {
    Proof.Hint = "Not read exactly (time in the track, LSN):";
    for (const std::string& Run : Track.Suspicious)
      Proof.Hint += "\n" + Run;
    Proof.Hint += "\n";
  }
  if (Track.CacheErrors > 0)
    Proof.Hint += "Drive cache: " + disc::CacheErrorText(Track.CacheErrors) + "\n";
  Proof.Hint += Track.AccurateRip ? Track.AccurateRip->Text() : "AccurateRip: being asked";
  if (FCtdb)
    Proof.Hint += "\n" + (Track.Ctdb ? Track.Ctdb->Text() : "CUETools database: being asked");
  // Either database proves a track; a track one says differs, and none proves, is marked so.
  const bool Differs =
      (Track.AccurateRip && Track.AccurateRip->Verdict == disc::TArVerdict::NotAccurate) ||
      (Track.Ctdb && Track.Ctdb->Verdict == disc::TCtdbVerdict::Differs);
  // Proven wins over differs; a track with neither keeps the default mark.
  if (Proven(Track))
    Proof.Mark = TProofMark::Accurate;
  else if (Differs)
    Proof.Mark = TProofMark::NotAccurate;
  if (Track.Checksums) {
    const disc::TTrackChecksums& Sums = *Track.Checksums;
    Proof.Hint += "\nCopy CRC " + Hex8(Sums.CopyCrc);
    // The AccurateRip CRCs are shown only for checksums marked Whole.
    if (Sums.Whole)
      Proof.Hint += "\nAccurateRip CRCs v1 " + Hex8(Sums.ArV1) + ", v2 " + Hex8(Sums.ArV2);
    char Peak[32];
    std::snprintf(Peak, sizeof Peak, "\nPeak level %.1f %%", Sums.PeakPercent());
    Proof.Hint += Peak;
  }
  return Proof;
}

void TBatchVerification::ShowProof(const disc::TLogTrack& Track) {
  if (FOnProof)
    FOnProof(Track.Number, Proof(Track));
}

// A disc the database knows whose tracks all differ was most likely read at another offset:
// the tracks' sector-450 CRCs find it. A drive whose offset is known has it: what matches
// elsewhere is another pressing.
void TBatchVerification::DetectOffset() {
  // Detection runs once, only after Finish, on a disc AccurateRip found, and only while the offset
  // is unknown.
  if (!FLog.Finished || !FLookup || FLookup->Status != disc::TArLookupStatus::Found || FDetected ||
      FOffsetSource != osUnknown)
    return;
  FDetected = true;
  std::vector<disc::TTrackForOffset> Tracks;
  for (const disc::TLogTrack& Track : FLog.Tracks) {
    if (!Track.Error.empty() || !Track.AccurateRip || !Track.Checksums)
      continue;
    if (Track.AccurateRip->Verdict == disc::TArVerdict::Accurate)
      return;
    for (size_t I = 0; I < FLog.Toc.Tracks.size(); ++I)
      if (FLog.Toc.Tracks[I].Number == Track.Number)
        Tracks.push_back({disc::DatabaseSlot(FLog.Toc, I), &*Track.Checksums});
  }
  const std::optional<disc::TDetectedOffset> Found = disc::DetectOffset(FLookup->Pressings, Tracks);
  if (!Found || Found->Offset == 0)
    return;
  // The found shift is relative to the offset used: used 6 and found 30 give 36.
  const int32_t Offset = FLog.Drive.Offset + Found->Offset;
  FLog.OffsetNotes.push_back("Read offset found by AccurateRip: " + disc::OffsetText(Offset) +
                             " samples (" + std::to_string(Found->Tracks) +
                             " tracks match at it; this rip used " +
                             disc::OffsetText(FLog.Drive.Offset) + ")");
  if (!FDrive.empty())
    KeepDetectedOffset(Offset);
}

// One disc may be a pressing that others read shifted: the offset is the drive's once a second
// disc agrees.
void TBatchVerification::KeepDetectedOffset(int32_t Offset) {
  try {
    const bool Kept = disc::RememberDetectedOffset(CDRipSettingsFile(), FDrive, Offset,
                                                   disc::AccurateRipId(FLog.Toc).Text());
    // The first disc only records the offset; it is kept once another disc agrees.
    if (!Kept) {
      FLog.OffsetNotes.push_back("It becomes this drive's offset once another disc agrees");
      return;
    }
    const auto [Used, From] = FSource.ReadOffset();
    FLog.OffsetNotes.push_back(
        From == osDetected
            ? "Another disc agreed: the drive's rips are read at it from now on"
            : "Another disc agreed, but the settings' own offset for this drive goes first");
  } catch (const std::exception& Error) {
    FLog.OffsetNotes.push_back(std::string("It could not be kept: ") + Error.what());
  }
}

void TBatchVerification::WriteFiles() {
  // The cue sheet is built as an image whenever an image is running.
  WriteBatchFiles(FFolder, FLog, BatchCueSheet(FLog, FLayout, FFolder, !FImage.empty()));
}
