/*
 * Reads a CD two ways: TCDIn drives a ripping library to list, inspect and rip a drive's audio,
 * and TCDPlayer plays tracks and sets the volume through the system's MCI and aux audio calls.
 * Every TCDIn query holds a nesting drive lock, whose outermost level makes the current drive the
 * library's active one. A rip runs in a fixed order: InitInternal checks the range and opens the
 * library's ripper over its sectors, GetDataInternal hands out the chunks read, and FlushInternal
 * stores the library's report and closes. The range comes from the start and end positions that
 * the track setters write under FRangeLock, and RangeSectors turns them into sectors. TCDPlayer
 * wraps each device query in a counted OpenDevice/CloseDevice bracket, so nested queries share one
 * open device.
 */
#include "audio/cd/ACS_CDROM.h"

#include "audio/cd/CDRip.h"
#include "platform/DriveRegistry.h"
#include "platform/Mci.h"
#include "runtime/Rounding.h"

#include <algorithm>
#include <cstring>

// Calls an entry point of the ripping library, refusing one the library lacks.
#define CDRIP(Name) RequireEntry(CDRip().Name, #Name)

namespace {

// A table entry whose flag equals this is an audio track; any other flag counts as data.
constexpr int32_t AudioTrackFlag = 0x10;
// The record that CR_GetCDROMParameters fills; DriveName reads the name from at most its first
// DriveNameBytes bytes.
constexpr size_t DriveParametersBytes = 364;
constexpr size_t DriveNameBytes = 255;

// An unknown mode code falls back to rmDirect.
TReadMode ReadModeOf(int32_t Mode) {
  switch (Mode) {
  case CDRIP_READ_SECURE:
    return rmSecure;
  case CDRIP_READ_BURST:
    return rmBurst;
  default:
    return rmDirect;
  }
}

// The text that Get, an entry point of ours given a buffer, writes; empty when it fails.
template <class TGet> std::string EntryText(TGet Get) {
  // The buffer starts zeroed, and strnlen below stops at its end, so a text with no terminator
  // still gives at most 64 characters.
  std::array<char, 64> Text{};
  if (Get(Text.data(), static_cast<int32_t>(Text.size())) != CDRIP_OK)
    return {};
  return std::string(Text.data(), strnlen(Text.data(), Text.size()));
}

// Any code other than the three known sources becomes osUnknown.
TOffsetSource OffsetSourceOf(int32_t Source) {
  switch (Source) {
  case CDRIP_OFFSET_SETTINGS:
    return osSettings;
  case CDRIP_OFFSET_DETECTED:
    return osDetected;
  case CDRIP_OFFSET_ACCURATERIP:
    return osAccurateRip;
  default:
    return osUnknown;
  }
}

} // namespace

// With the standard 75 sectors a second, 2:03.10 gives (2*60 + 3) * 75 + 10 = 9235 sectors.
uint32_t DiscTimeSectors(const TDiscTime& Time) {
  return (Time.Minutes * 60u + Time.Seconds) * CD_SECTORS_PER_SECOND + Time.Frames;
}

// The inverse of DiscTimeSectors: 9235 sectors give 2 minutes, 123 % 60 = 3 seconds and 10 frames.
TTrackInfo SectorsToTrackInfo(uint32_t Sectors, bool IsData) {
  TTrackInfo Info;
  Info.Minutes = static_cast<uint8_t>(Sectors / (60 * CD_SECTORS_PER_SECOND));
  Info.Seconds = static_cast<uint8_t>(Sectors / CD_SECTORS_PER_SECOND % 60);
  Info.Frames = static_cast<uint8_t>(Sectors % CD_SECTORS_PER_SECOND);
  Info.IsData = IsData;
  return Info;
}

// One level of the drive lock for the length of a scope.
class TCDIn::TDriveLock {
public:
  // The level is released in the destructor, so it is dropped even when the scope is left by an
  // exception; copying is deleted so that one level is never released twice.
  explicit TDriveLock(TCDIn& Owner) : FOwner(Owner) { FOwner.AcquireDrive(); }
  ~TDriveLock() { FOwner.ReleaseDrive(); }
  TDriveLock(const TDriveLock&) = delete;
  TDriveLock& operator=(const TDriveLock&) = delete;

private:
  TCDIn& FOwner;
};

// The library is loaded here and the constructor raises without it, so the CDRIP calls only have
// to check single entry points.
TCDIn::TCDIn(TComponent* AOwner) : TAuInput(AOwner) {
  LoadRipLibrary();
  if (!CDRipLoaded())
    throw EAuException("cdrip.dll could not be loaded.");
}

TCDIn::~TCDIn() {
  if (CDRip().CR_DeInit)
    CDRip().CR_DeInit();
}

// Only the outermost level selects the drive; nested levels reuse the active one. The mutex guards
// only the depth count and is not held while the caller works.
void TCDIn::AcquireDrive() {
  std::lock_guard Guard(FDriveLock);
  if (FDriveLockDepth == 0)
    CDRIP(CR_SetActiveCDROM)(FCurrentDrive);
  ++FDriveLockDepth;
}

// The depth never goes below zero.
void TCDIn::ReleaseDrive() {
  std::lock_guard Guard(FDriveLock);
  if (FDriveLockDepth > 0)
    --FDriveLockDepth;
}

int32_t TCDIn::DrivesCount() {
  TDriveLock Lock(*this);
  return CDRIP(CR_GetNumCDROM)();
}

// A value outside 0..Count-1 is ignored: with 2 drives, 2 leaves the current drive as it was.
void TCDIn::SetCurrentDrive(int32_t Value) {
  TDriveLock Lock(*this);
  const int32_t Count = CDRIP(CR_GetNumCDROM)();
  if (Value >= 0 && Value <= Count - 1)
    FCurrentDrive = Value;
}

std::string TCDIn::DriveName() {
  TDriveLock Lock(*this);
  std::array<char, DriveParametersBytes> Record{};
  CDRIP(CR_GetCDROMParameters)(Record.data());
  return std::string(Record.data(), strnlen(Record.data(), DriveNameBytes));
}

// A nonzero media state reads as not ready, whatever the play flag says; the lock is dropped
// before the mapping.
TDriveState TCDIn::Status() {
  int32_t State = 0;
  int32_t Playing = 0;
  {
    TDriveLock Lock(*this);
    CDRIP(CR_IsMediaLoaded)(&State);
    Playing = CDRIP(CR_IsAudioPlaying)();
  }
  if (State != 0)
    return drNotReady;
  return Playing != 0 ? drPlaying : drReady;
}

// Gives -1 when the table cannot be read, otherwise the library's entry count.
int32_t TCDIn::TracksCount() {
  TDriveLock Lock(*this);
  if (CDRIP(CR_ReadToc)() != 0)
    return -1;
  return CDRIP(CR_GetNumTocEntries)();
}

// Track 0 is the audio before track 1 and exists only when track 1 starts after sector 0;
// otherwise it fails the range check below and raises.
TTrackInfo TCDIn::Tracks(int32_t Track) {
  if (Track == 0)
    if (const int32_t Hidden = HiddenSectors(); Hidden > 0)
      return SectorsToTrackInfo(static_cast<uint32_t>(Hidden), false);
  const int32_t Count = TracksCount();
  if (Track < 1 || Track > Count)
    throw EAuException("Track out of range.");
  TDriveLock Lock(*this);
  const TOCENTRY First = CDRIP(CR_GetTocEntry)(Track - 1);
  // TrackEnd can give the end of the session rather than the next entry's start.
  const int64_t End = TrackEnd(Track - 1);
  // A table whose next entry lies before this one gives an empty track, not a huge one.
  const uint32_t Sectors =
      End > First.dwStartSector ? static_cast<uint32_t>(End - First.dwStartSector) : 0;
  return SectorsToTrackInfo(Sectors, First.btFlag != AudioTrackFlag);
}

// Gives Count + 1 entries: the one after the last track marks where that track ends, and it is
// never data and has pregap -1, as does a track when the library lacks the pregap entry.
std::vector<TTocEntry> TCDIn::TableOfContents() {
  TDriveLock Lock(*this);
  if (CDRIP(CR_ReadToc)() != 0)
    return {};
  const int32_t Count = CDRIP(CR_GetNumTocEntries)();
  std::vector<TTocEntry> Entries;
  for (int32_t Index = 0; Index <= Count; ++Index) {
    const TOCENTRY Entry = CDRIP(CR_GetTocEntry)(Index);
    const bool Track = Index < Count;
    Entries.push_back({Entry.btTrackNumber, static_cast<int32_t>(Entry.dwStartSector),
                       Track && Entry.btFlag != AudioTrackFlag,
                       Track && CDRip().CR_GetTrackPregap ? CDRip().CR_GetTrackPregap(Index) : -1});
  }
  return Entries;
}

// Gives 0 when the table is unreadable or empty, or when the first track is data.
int32_t TCDIn::HiddenSectors() {
  TDriveLock Lock(*this);
  if (CDRIP(CR_ReadToc)() != 0 || CDRIP(CR_GetNumTocEntries)() < 1)
    return 0;
  const TOCENTRY First = CDRIP(CR_GetTocEntry)(0);
  return First.btFlag == AudioTrackFlag ? static_cast<int32_t>(First.dwStartSector) : 0;
}

// With no audio before track 1 the result keeps EndSector 0 and its default kind; once there is
// some, a missing scan entry, a library error or a class outside haNone..haUnreadable all give
// haUnreadable. Abort is the word the library polls to stop.
TCDHiddenTrack TCDIn::ScanHiddenTrack(int32_t* Abort) {
  TDriveLock Lock(*this);
  TCDHiddenTrack Hidden;
  Hidden.EndSector = HiddenSectors();
  if (Hidden.EndSector == 0)
    return Hidden;
  Hidden.Kind = haUnreadable;
  const auto Scan = CDRip().CR_ScanHiddenTrack;
  if (!Scan)
    return Hidden;
  CDRIPHIDDEN Raw{};
  if (const int32_t Result = Scan(&Raw, Abort); Result != CDRIP_OK)
    Hidden.Error = CDRipErrorText(Result);
  // The raw fields are copied even when the scan failed, so the counts show how far it got.
  Hidden.FirstSector = Raw.nStartSector;
  Hidden.EndSector = Raw.nEndSector;
  Hidden.Kind = Hidden.Error.empty() && Raw.nClass >= haNone && Raw.nClass <= haUnreadable
                    ? static_cast<THiddenAudio>(Raw.nClass)
                    : haUnreadable;
  Hidden.Peak = Raw.nPeak;
  Hidden.FirstSound = Raw.nFirstSound;
  Hidden.FirstUnreadable = Raw.nFirstUnreadable;
  Hidden.SectorsScanned = Raw.nSectorsScanned;
  Hidden.SectorsRead = Raw.nSectorsRead;
  return Hidden;
}

// The lock spans the search and the read, so both reach the same active drive.
TCDDiscLayout TCDIn::SearchDiscLayout(int32_t* Abort) {
  TDriveLock Lock(*this);
  if (const auto Search = CDRip().CR_SearchDiscLayout)
    Search(Abort);
  return DiscLayout();
}

// One layout per track: the table's last entry only bounds the final track. The table's start,
// pregap and data flag are used unless the library gives a layout for that index.
TCDDiscLayout TCDIn::DiscLayout() {
  TDriveLock Lock(*this);
  TCDDiscLayout Layout;
  const std::vector<TTocEntry> Toc = TableOfContents();
  const auto GetLayout = CDRip().CR_GetTrackLayout;
  for (size_t I = 0; I + 1 < Toc.size(); ++I) {
    TCDTrackLayout Track{
        Toc[I].Track, Toc[I].Start, Toc[I].Pregap, {}, Toc[I].IsData ? CDRIP_CONTROL_DATA : 0};
    CDRIPTRACKLAYOUT Raw{};
    if (GetLayout && GetLayout(static_cast<int32_t>(I), &Raw) == CDRIP_OK) {
      Track.Pregap = Raw.nPregap;
      Track.TocControl = Raw.nTocControl;
      Track.QControl = Raw.nQControl;
      Track.PreEmphasis = Raw.bPreEmphasis != 0;
      Track.CopyPermitted = Raw.bCopyPermitted != 0;
      // The count is clamped to 0..CDRIP_MAX_INDEXES so that the fixed index arrays are never read
      // past their end.
      for (int32_t N = 0; N < std::clamp(Raw.nIndexes, 0, CDRIP_MAX_INDEXES); ++N)
        Track.Indexes.push_back({Raw.btIndexNumber[N], Raw.nIndexSector[N]});
    }
    Layout.Tracks.push_back(std::move(Track));
  }
  CDRIPLAYOUTREPORT Report{};
  if (const auto GetReport = CDRip().CR_GetLayoutReport;
      GetReport && GetReport(&Report) == CDRIP_OK) {
    // A source outside 0..2 is clamped onto the nearest end.
    Layout.Source = static_cast<TLayoutSource>(std::clamp(Report.nSource, 0, 2));
    Layout.Commands = Report.nCommands;
    Layout.SectorsRead = Report.nSectorsRead;
    Layout.FailedCommands = Report.nFailedCommands;
    Layout.Unresolved = Report.nUnresolved;
  }
  return Layout;
}

std::string TCDIn::DriveRevision() {
  return DriveText(CDRip().CR_GetDriveRevision);
}

// A missing entry gives an empty text without touching the drive.
std::string TCDIn::DriveText(int32_t (*Get)(char*, int32_t)) {
  if (!Get)
    return {};
  TDriveLock Lock(*this);
  return EntryText(Get);
}

// Both versions are empty when the library lacks the version entry; otherwise each is read on its
// own and is empty when its read fails.
TCDLibraryVersions TCDIn::LibraryVersions() {
  const auto Version = CDRip().CR_GetLibraryVersion;
  if (!Version)
    return {};
  const auto Of = [&](int32_t Library) {
    return EntryText([&](char* Text, int32_t Size) { return Version(Library, Text, Size); });
  };
  return {Of(CDRIP_LIBRARY_CDIO), Of(CDRIP_LIBRARY_PARANOIA)};
}

int64_t TCDIn::TrackEnd(int32_t Index) {
  // On an Enhanced CD the last audio track ends with its session, before the next entry.
  if (const auto End = CDRip().CR_GetTrackEnd)
    if (const int32_t Sector = End(Index); Sector > 0)
      return Sector;
  // Otherwise the track ends where the next entry starts; for the last track that is the entry
  // after it, the one TableOfContents appends.
  return CDRIP(CR_GetTocEntry)(Index + 1).dwStartSector;
}

platform::TDiscText TCDIn::DiscText() {
  TDriveLock Lock(*this);
  platform::TDiscText Text;
  // An unreadable text gives an empty album, catalog and track list.
  if (CDRIP(CR_ReadDiscText)() != 0)
    return Text;
  const auto Field = [](int32_t Track, int32_t Kind) {
    std::array<char, 1024> Buffer{};
    CDRIP(CR_GetDiscText)(Track, Kind, Buffer.data(), static_cast<int32_t>(Buffer.size()));
    // The string stops at the first NUL in the 1024-byte buffer.
    return std::string(Buffer.data());
  };
  const auto Entry = [&](int32_t Track) {
    platform::TDiscTextEntry Result{Field(Track, CDRIP_TEXT_TITLE),
                                    Field(Track, CDRIP_TEXT_PERFORMER),
                                    Field(Track, CDRIP_TEXT_SONGWRITER), ""};
    if (Track > 0) {
      // Room for a 12-character ISRC and its terminator.
      std::array<char, 13> Isrc{};
      CDRIP(CR_GetTrackISRC)(Track, Isrc.data());
      Result.Isrc = Isrc.data();
    }
    return Result;
  };
  Text.Album = Entry(0);
  // Room for a 13-digit catalog number and its terminator.
  std::array<char, 14> Catalog{};
  CDRIP(CR_GetMediaCatalogNumber)(Catalog.data());
  Text.Catalog = Catalog.data();
  // As many tracks as the text has: CR_GetDiscText refuses the first beyond them.
  for (int32_t Track = 1; Track <= 99; ++Track) {
    // A one-byte buffer is enough to learn whether the track has a title entry at all.
    std::array<char, 1> Probe{};
    if (CDRIP(CR_GetDiscText)(Track, CDRIP_TEXT_TITLE, Probe.data(), 1) != 0)
      break;
    Text.Tracks.push_back(Entry(Track));
  }
  return Text;
}

// The track range is read on the worker thread through Positions, hence the lock on every access.
int32_t TCDIn::StartTrack() const {
  std::lock_guard Guard(FRangeLock);
  return FStartTrack;
}

// A new start track also moves the start position to that track's first sector; it raises during a
// rip.
void TCDIn::SetStartTrack(int32_t Value) {
  RaiseIfBusy();
  std::lock_guard Guard(FRangeLock);
  FStartTrack = Value;
  FStartPos = {Value, {}};
}

int32_t TCDIn::EndTrack() const {
  std::lock_guard Guard(FRangeLock);
  return FEndTrack;
}

// The end position is the start of the track after Value: end track 5 gives {6, 0:00.00}, which
// RangeSectors turns into the end of track 5.
void TCDIn::SetEndTrack(int32_t Value) {
  RaiseIfBusy();
  std::lock_guard Guard(FRangeLock);
  FEndTrack = Value;
  FEndPos = {Value + 1, {}};
}

// -1 opens the tray and CloseTray passes 0; ejecting during a rip raises.
void TCDIn::Eject() {
  RaiseIfBusy();
  CDRIP(CR_EjectCD)(-1);
}

void TCDIn::CloseTray() {
  CDRIP(CR_EjectCD)(0);
}

std::string TCDIn::DriveIdentity() {
  return DriveText(CDRip().CR_GetDriveIdentity);
}

// A missing entry or a failed query gives offset 0 with an unknown source.
std::pair<int32_t, TOffsetSource> TCDIn::ReadOffset() {
  const auto GetOffset = CDRip().CR_GetReadOffset;
  if (!GetOffset)
    return {0, osUnknown};
  TDriveLock Lock(*this);
  int32_t Offset = 0, Source = CDRIP_OFFSET_UNKNOWN;
  if (GetOffset(&Offset, &Source) != CDRIP_OK)
    return {0, osUnknown};
  return {Offset, OffsetSourceOf(Source)};
}

// Only burst is kept as asked; every other mode, rmDirect included, is stored as secure.
void TCDIn::SetReadMode(TReadMode Value) {
  RaiseIfBusy();
  FReadMode = Value == rmBurst ? rmBurst : rmSecure;
}

// Sets the wished mode and reads back what the library took, so rmBurst may come back as another
// mode; missing entries or a failure give rmSecure.
TReadMode TCDIn::ReadModeFor(TReadMode Wish) {
  const auto Set = CDRip().CR_SetReadMode;
  const auto Get = CDRip().CR_GetReadMode;
  if (!Set || !Get)
    return rmSecure;
  // The library's mode is set again before every rip, so asking leaves nothing behind.
  TDriveLock Lock(*this);
  int32_t Mode = CDRIP_READ_SECURE;
  if (Set(Wish == rmBurst ? CDRIP_READ_BURST : CDRIP_READ_SECURE) != CDRIP_OK ||
      Get(&Mode) != CDRIP_OK)
    return rmSecure;
  return ReadModeOf(Mode);
}

// 0 when the library cannot give a serial.
int32_t TCDIn::DiscSerial() {
  const auto Serial = CDRip().CR_GetDiscSerial;
  return Serial ? Serial() : 0;
}

TCDRipReport TCDIn::LastRip() const {
  std::lock_guard Guard(FReportLock);
  return FLastRip;
}

// The library gets this word's address in CR_RipChunk and can stop the read; InitInternal clears
// it for the next rip.
void TCDIn::Interrupt() {
  std::atomic_ref(FAbortWord).store(1, std::memory_order_relaxed);
}

// Worker, while the rip is open: what the library found.
void TCDIn::FetchReport() {
  // A missing or failing report entry leaves an empty report, which still replaces the last one.
  TCDRipReport Report;
  CDRIPREPORT Raw{};
  if (const auto GetReport = CDRip().CR_GetRipReport; GetReport && GetReport(&Raw) == CDRIP_OK) {
    Report.Drive = std::string(Raw.szDrive, strnlen(Raw.szDrive, sizeof Raw.szDrive));
    Report.ReadMode = ReadModeOf(Raw.nReadMode);
    Report.ReadOffset = Raw.nReadOffset;
    Report.OffsetSource = OffsetSourceOf(Raw.nOffsetSource);
    Report.FirstSector = Raw.nStartSector;
    Report.EndSector = Raw.nEndSector;
    Report.SectorsRead = Raw.nSectorsRead;
    Report.SectorsDelivered = Raw.nSectorsDelivered;
    Report.CacheErrors = Raw.nCacheErrors;
    // Suspicious sectors are listed only when the library has the entry for them.
    for (int32_t I = 0; CDRip().CR_GetSuspiciousSector && I < Raw.nSuspicious; ++I)
      Report.SuspiciousSectors.push_back(CDRip().CR_GetSuspiciousSector(I));
  }
  // Stored under the lock, so LastRip on another thread sees either the old report or the whole
  // new one.
  std::lock_guard Guard(FReportLock);
  FLastRip = std::move(Report);
}

void TCDIn::RaiseIfBusy() const {
  if (Busy())
    throw EAuException("The component is busy");
}

std::pair<TDiscPosition, TDiscPosition> TCDIn::Positions() const {
  std::lock_guard Guard(FRangeLock);
  return {FStartPos, FEndPos};
}

TCDIn::TSectorRange TCDIn::RangeSectors() {
  // Start track 0 begins at sector 0. An end at the start of a track, track 2 or later, becomes
  // TrackEnd of the track before it: tracks 3..5 end at {6, 0}, so TrackEnd(4), the end of track
  // 5. An end of {1, 0} (end track 0) goes to Sector and stops where track 1 starts.
  const auto [Start, End] = Positions();
  // Track 0, the audio before track 1, starts the disc.
  const auto Sector = [](const TDiscPosition& Position) {
    const int64_t Start =
        Position.Track < 1 ? 0 : int64_t{CDRIP(CR_GetTocEntry)(Position.Track - 1).dwStartSector};
    return Start + DiscTimeSectors(Position.Time);
  };
  // A range of whole tracks ends with the audio of its last track.
  if (End.Track >= 2 && DiscTimeSectors(End.Time) == 0)
    return {Sector(Start), TrackEnd(End.Track - 2)};
  return {Sector(Start), Sector(End)};
}

// The exact byte count of the range: the sectors from its start up to the first one after it.
int64_t TCDIn::RangeBytes() {
  // During a rip the size fixed at open is given, so the table is not read again while the ripper
  // runs.
  if (Busy())
    return FOpenRangeSize;
  TDriveLock Lock(*this);
  // RangeSectors reads table entries without reading the table, so it is read first.
  CDRIP(CR_ReadToc)();
  const TSectorRange Range = RangeSectors();
  return (Range.End - Range.Start) * CD_SECTOR_BYTES;
}

// Four bytes per sample: two 16-bit channels.
int64_t TCDIn::GetTotalSamples() {
  return RangeBytes() / 4;
}

int32_t TCDIn::GetTotalTime() {
  // Rounded half to even: 66150 samples are 1.5 seconds and give 2; 22050 samples are 0.5 seconds
  // and give 0.
  return static_cast<int32_t>(RoundHalfEven(static_cast<long double>(GetTotalSamples()) / 44100));
}

void TCDIn::InitInternal() {
  RaiseIfBusy();
  // The abort word and the last report are cleared before any check, so a refused start still
  // leaves them reset.
  std::atomic_ref(FAbortWord).store(0, std::memory_order_relaxed);
  {
    std::lock_guard Guard(FReportLock);
    FLastRip = {};
  }
  if (Status() == drNotReady)
    throw EAuException("The drive is not ready");
  const auto [Start, End] = Positions();
  const int32_t Count = TracksCount();
  // Start track 0 passes only when there is audio before track 1; an end position of Count + 1 is
  // the end of the last track.
  if (Start.Track < 0 || Start.Track > Count || (Start.Track == 0 && HiddenSectors() == 0))
    throw EAuException("The start track out of range");
  if (Tracks(Start.Track).IsData)
    throw EAuException("Trying to rip a data track");
  if (End.Track < 1 || End.Track > Count + 1)
    throw EAuException("The end track out of range");

  // The size is set before Busy: once busy, RangeBytes gives FOpenRangeSize, which is only
  // computed below.
  SetStreamSize(RangeBytes());
  SetBusy(true);
  // The indices are 1-based and inclusive; a start past the end means an empty buffer, so the
  // first GetDataInternal reads a chunk.
  FBufStart = 1;
  FBufEnd = 0;
  SetStreamPosition(0);
  // This level is held for the whole rip and released in FlushInternal, or in the handler below
  // when opening fails.
  AcquireDrive();
  try {
    const TSectorRange Range = RangeSectors();
    FOpenRangeSize = (Range.End - Range.Start) * CD_SECTOR_BYTES;
    FBufSize = RipBufferSize;
    if (const auto SetMode = CDRip().CR_SetReadMode)
      SetMode(FReadMode == rmBurst ? CDRIP_READ_BURST : CDRIP_READ_SECURE);
    CDRIP(CR_OpenRipper)
    (&FBufSize, static_cast<int32_t>(Range.Start), static_cast<int32_t>(Range.End));
  } catch (...) {
    // A failed Init leaves the input idle.
    ReleaseDrive();
    SetBusy(false);
    SetStreamSize(0);
    throw;
  }
}

// Hands out at most Bytes from the current chunk: with 4000 bytes delivered and 3000 asked, bytes
// 1..3000 go out and FBufStart becomes 3001, so the next call gets the remaining 1000. A chunk of
// 0 bytes leaves FBufEnd at 0 and Available at 0, which the caller sees as the end.
void TCDIn::GetDataInternal(const uint8_t*& Buffer, uint32_t& Bytes) {
  if (!Busy())
    throw EAuException("The Stream is not opened");
  if (FBufStart > FBufEnd) {
    FBufStart = 1;
    int32_t Delivered = 0;
    const int32_t Result = CDRIP(CR_RipChunk)(RipBuffer.data(), &Delivered, &FAbortWord);
    // A failed read must not pass for the end of the track: the file would be cut short.
    if (Result != CDRIP_OK)
      throw EAuException(CDRipErrorText(Result));
    // A count beyond the buffer would hand out bytes that are not ours.
    FBufEnd = static_cast<uint32_t>(std::clamp<int32_t>(Delivered, 0, RipBufferSize));
  }
  const uint32_t Available = FBufEnd - FBufStart + 1;
  Bytes = std::min(Bytes, Available);
  Buffer = RipBuffer.data() + (FBufStart - 1);
  FBufStart += Bytes;
  AdvanceStreamPosition(Bytes);
}

void TCDIn::FlushInternal() {
  // Only a rip that Init opened holds a drive level and a reader to close.
  if (!Busy())
    return;
  // The report is fetched before the ripper is closed, since it describes the open rip.
  FetchReport();
  if (CDRip().CR_CloseRipper)
    CDRip().CR_CloseRipper();
  ReleaseDrive();
  SetBusy(false);
  SetStreamSize(0);
}

// ---- TCDPlayer

namespace {

// Every player shares this alias for its device.
constexpr const char* DeviceAlias = "cd2";
constexpr size_t MciErrorTextLength = 255;

// Stopped, seeking, open and recording all count as ready.
TDriveState StateOfMode(uintptr_t Mode) {
  switch (Mode) {
  case platform::MCI_MODE_NOT_READY:
    return drNotReady;
  case platform::MCI_MODE_PLAY:
    return drPlaying;
  case platform::MCI_MODE_PAUSE:
    return drPaused;
  default:
    return drReady;
  }
}

// MSF packed one byte each, minutes in the lowest.
uint32_t PackMsf(const TDiscTime& Time) {
  return Time.Minutes | Time.Seconds << 8 | Time.Frames << 16;
}

} // namespace

// The first aux device of CD audio technology gets the volume calls; when none is found FAuxDevice
// keeps its initial value. Every letter that reports a CD-ROM drive is kept, in order, and the
// current drive indexes this list.
TCDPlayer::TCDPlayer(TComponent* AOwner) : TComponent(AOwner) {
  const uint32_t AuxCount = platform::auxGetNumDevs();
  for (uint32_t Id = 0; Id < AuxCount; ++Id) {
    platform::AUXCAPSA Caps;
    if (platform::auxGetDevCapsA(Id, &Caps, sizeof(Caps)) == platform::MMSYSERR_NOERROR &&
        Caps.wTechnology == platform::AUXCAPS_CDAUDIO) {
      FAuxDevice = static_cast<int32_t>(Id);
      break;
    }
  }
  for (char Letter = 'A'; Letter <= 'Z'; ++Letter)
    if (platform::GetDriveType(Letter) == platform::DRIVE_CDROM)
      FDriveLetters += Letter;
}

// Closes as many times as the bracket is deep, so the device is closed once, at the last level.
TCDPlayer::~TCDPlayer() {
  while (FOpenDepth > 0)
    CloseDevice();
}

void TCDPlayer::SetCurrentDrive(int32_t Value) {
  if (Value >= 0 && Value < DrivesCount())
    FCurrentDrive = Value;
}

// Only the outermost open sends the MCI open command and sets the MSF time format; nested opens
// only count.
void TCDPlayer::OpenDevice() {
  if (FOpenDepth == 0) {
    // Without a drive the letter is NUL, which no device answers to.
    const char Letter = FDriveLetters.empty() ? '\0' : FDriveLetters[FCurrentDrive];
    std::string Command = "open ";
    Command += Letter;
    Command += "\\:";
    Command += " type cdaudio alias ";
    Command += DeviceAlias;
    Command += " shareable";
    if (platform::mciSendStringA(Command.c_str(), nullptr, 0, nullptr) != 0)
      throw EAuException("Cannot open MCI audiocd device");
    FDeviceId = platform::mciGetDeviceIDA(DeviceAlias);
    SetTimeFormat(platform::MCI_FORMAT_MSF);
  }
  ++FOpenDepth;
}

// The device is closed at depth 1, and also at 0.
void TCDPlayer::CloseDevice() {
  if (FOpenDepth <= 1) {
    platform::MCI_GENERIC_PARMS Params;
    platform::mciSendCommandA(FDeviceId, platform::MCI_CLOSE, 0, &Params);
  }
  // A close after a forced one must not leave the bracket below zero: the next open would
  // then not open the device.
  if (FOpenDepth > 0)
    --FOpenDepth;
}

// Closes the device whatever the depth and resets the count; the error paths below use it before
// raising.
void TCDPlayer::ForceCloseDevice() {
  platform::MCI_GENERIC_PARMS Params;
  platform::mciSendCommandA(FDeviceId, platform::MCI_CLOSE, 0, &Params);
  FOpenDepth = 0;
}

void TCDPlayer::SetTimeFormat(uint32_t Format) {
  platform::MCI_SET_PARMS Params;
  Params.dwTimeFormat = Format;
  platform::mciSendCommandA(FDeviceId, platform::MCI_SET, platform::MCI_SET_TIME_FORMAT, &Params);
}

// A nonzero Track asks about that track. A refused query gives false and leaves Result as it was.
bool TCDPlayer::TryStatus(uint32_t Item, uintptr_t& Result, int32_t Track) {
  platform::MCI_STATUS_PARMS Params;
  Params.dwItem = Item;
  uintptr_t Flags = platform::MCI_STATUS_ITEM;
  if (Track != 0) {
    Params.dwTrack = static_cast<uint32_t>(Track);
    Flags |= platform::MCI_TRACK;
  }
  if (platform::mciSendCommandA(FDeviceId, platform::MCI_STATUS, Flags, &Params) != 0)
    return false;
  Result = Params.dwReturn;
  return true;
}

// A refused query gives 0.
uintptr_t TCDPlayer::QueryStatus(uint32_t Item, int32_t Track) {
  uintptr_t Result = 0;
  TryStatus(Item, Result, Track);
  return Result;
}

TDriveState TCDPlayer::Status() {
  OpenDevice();
  // A query the device refuses leaves the drive counted as ready.
  TDriveState Result = drReady;
  uintptr_t Present = 0;
  uintptr_t Mode = 0;
  if (TryStatus(platform::MCI_STATUS_MEDIA_PRESENT, Present)) {
    if (Present == 0)
      Result = drNotReady;
    else if (TryStatus(platform::MCI_STATUS_MODE, Mode))
      Result = StateOfMode(Mode);
  }
  CloseDevice();
  return Result;
}

// With no disc the device is closed at any depth and 0 is given.
int32_t TCDPlayer::TracksCount() {
  OpenDevice();
  if (Status() == drNotReady) {
    ForceCloseDevice();
    return 0;
  }
  const auto Count = static_cast<int32_t>(QueryStatus(platform::MCI_STATUS_NUMBER_OF_TRACKS));
  CloseDevice();
  return Count;
}

// A track beyond the last gives the disc's length, so TrackStart(Count + 1) is where the last
// track ends. The packed value is unpacked minutes first, one byte each.
TDiscTime TCDPlayer::TrackStart(int32_t Track) {
  OpenDevice();
  const uintptr_t Packed = Track > TracksCount()
                               ? QueryStatus(platform::MCI_STATUS_LENGTH)
                               : QueryStatus(platform::MCI_STATUS_POSITION, Track);
  CloseDevice();
  TDiscTime Time;
  Time.Minutes = static_cast<uint8_t>(Packed);
  Time.Seconds = static_cast<uint8_t>(Packed >> 8);
  Time.Frames = static_cast<uint8_t>(Packed >> 16);
  return Time;
}

// No disc gives an empty info; the length is the next track's start minus this one's, or 0 when it
// does not come later, and a track whose type is not audio counts as data.
TTrackInfo TCDPlayer::Tracks(int32_t Track) {
  OpenDevice();
  if (Status() == drNotReady) {
    CloseDevice();
    return {};
  }
  if (Track < 1 || Track > TracksCount()) {
    ForceCloseDevice();
    throw EAuException("Track out of range.");
  }
  const uint32_t Start = DiscTimeSectors(TrackStart(Track));
  const uint32_t Next = DiscTimeSectors(TrackStart(Track + 1));
  const bool IsData =
      QueryStatus(platform::MCI_CDA_STATUS_TYPE_TRACK, Track) != platform::MCI_CDA_TRACK_AUDIO;
  CloseDevice();
  return SectorsToTrackInfo(Next > Start ? Next - Start : 0, IsData);
}

// Plays from the track's start up to the next track's start; an MCI error raises with the device's
// own error text.
void TCDPlayer::Play(int32_t Track) {
  OpenDevice();
  if (Status() == drNotReady) {
    ForceCloseDevice();
    throw EAuException("Device is not ready");
  }
  if (Tracks(Track).IsData) {
    ForceCloseDevice();
    throw EAuException("Trying to play a data track.");
  }
  platform::MCI_PLAY_PARMS Params;
  Params.dwFrom = PackMsf(TrackStart(Track));
  Params.dwTo = PackMsf(TrackStart(Track + 1));
  const platform::MCIERROR Error = platform::mciSendCommandA(
      FDeviceId, platform::MCI_PLAY, platform::MCI_FROM | platform::MCI_TO, &Params);
  if (Error != 0) {
    std::array<char, MciErrorTextLength> Text{};
    platform::mciGetErrorStringA(Error, Text.data(), static_cast<uint32_t>(Text.size()));
    ForceCloseDevice();
    throw EAuException(std::string(Text.data(), strnlen(Text.data(), Text.size())));
  }
  CloseDevice();
}

void TCDPlayer::Stop() {
  OpenDevice();
  platform::MCI_GENERIC_PARMS Params;
  platform::mciSendCommandA(FDeviceId, platform::MCI_STOP, 0, &Params);
  CloseDevice();
}

TDiscPosition TCDPlayer::Position() {
  OpenDevice();
  // The position is asked in TMSF so that it carries the track in its lowest byte; MSF is set back
  // afterwards for the other queries.
  SetTimeFormat(platform::MCI_FORMAT_TMSF);
  const uintptr_t Packed = QueryStatus(platform::MCI_STATUS_POSITION);
  TDiscPosition Result;
  Result.Track = static_cast<uint8_t>(Packed);
  Result.Time.Minutes = static_cast<uint8_t>(Packed >> 8);
  Result.Time.Seconds = static_cast<uint8_t>(Packed >> 16);
  Result.Time.Frames = static_cast<uint8_t>(Packed >> 24);
  SetTimeFormat(platform::MCI_FORMAT_MSF);
  CloseDevice();
  return Result;
}

// The low 16 bits of the aux volume are the left channel and the high 16 bits the right; with no
// aux device the volume reads as 0.
uint16_t TCDPlayer::VolumeBits(uint32_t Shift) {
  if (FAuxDevice < 0)
    return 0;
  uint32_t Volume = 0;
  platform::auxGetVolume(static_cast<uint32_t>(FAuxDevice), &Volume);
  return static_cast<uint16_t>(Volume >> Shift);
}

// Reads the current volume and replaces only the half at Shift: at Shift 16 the left channel is
// kept. With no aux device nothing is set.
void TCDPlayer::SetVolumeBits(uint16_t Value, uint32_t Shift) {
  if (FAuxDevice < 0)
    return;
  uint32_t Volume = 0;
  platform::auxGetVolume(static_cast<uint32_t>(FAuxDevice), &Volume);
  Volume = (Volume & ~(0xFFFFu << Shift)) | uint32_t{Value} << Shift;
  platform::auxSetVolume(static_cast<uint32_t>(FAuxDevice), Volume);
}

uint16_t TCDPlayer::LVolume() {
  return VolumeBits(0);
}

void TCDPlayer::SetLVolume(uint16_t Value) {
  SetVolumeBits(Value, 0);
}

uint16_t TCDPlayer::RVolume() {
  return VolumeBits(16);
}

void TCDPlayer::SetRVolume(uint16_t Value) {
  SetVolumeBits(Value, 16);
}
