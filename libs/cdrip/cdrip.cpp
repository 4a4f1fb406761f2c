/*
 * Exposes the ripping library's C entry points over one process-wide TLibrary. That state holds
 * the settings read from an INI file, the selected drive and its disc, the cached table, the rip,
 * the disc text and the kept layout search. The working entry points run their bodies through
 * TState::Guarded, each with a fallback result of its own. Table calls read what CR_ReadToc
 * stored. A rip goes through CR_OpenRipper, then CR_RipChunk until Bytes is 0 or an error, then
 * CR_CloseRipper, which keeps the report. Four locks split the work: StateLock for settings and
 * the table, RipLock for the rip (taken before StateLock), ScanLock for searches and scans, and
 * TextLock for disc text. Slow reads use disc handles of their own, opened outside StateLock.
 */
#include "libs/cdrip/cdrip.h"

#include "libs/LibraryState.h"
#include "libs/cdrip/HiddenTrack.h"
#include "libs/cdrip/ReadAhead.h"
#include "libs/cdrip/Ripper.h"
#include "libs/cdrip/SubchannelSearch.h"
#include "platform/DriveRegistry.h"
#include "platform/IniReader.h"

#include <cdio/paranoia/paranoia.h>
#include <cdio/version.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

namespace {

// Whole sectors that fit in CDRIP_MAX_CHUNK_BYTES, rounded down; this is both the default and the
// ceiling of nReadSectors.
constexpr int32_t MaxChunkSectors = CDRIP_MAX_CHUNK_BYTES / platform::CDSectorBytes;
// The size of the record that CR_GetCDROMParameters clears; only its first NameBytes hold the
// drive's name.
constexpr size_t ParametersBytes = 364;
constexpr size_t NameBytes = 255;
constexpr int32_t DefaultRetries = 20;
// Read-ahead in KiB, which CR_Init turns into bytes: 2048 KiB is 2,097,152 bytes. Below one chunk,
// and so at 0, every chunk is read on the caller's thread.
constexpr int64_t DefaultReadAheadKiB = 2048, MaxReadAheadKiB = 4096;
// A second of samples either way is far beyond any drive's offset.
constexpr int64_t MaxOffset = 44100;

// What CR_SearchDiscLayout found on the disc a drive had when the library's serial was Serial,
// its tracks starting at Starts.
struct TKeptLayout {
  // Compared with DiscSerial, so a search of a disc that has since been replaced is not shown.
  int32_t Serial = 0;
  // The track starts of the search's own table, which KeptLayout compares with CR_ReadToc's table.
  std::vector<int32_t> Starts;
  cdrip::TLayoutSearch Search;
};

struct TLibrary {
  // The calls of the user interface: settings, the selected drive, the kept table.
  std::mutex StateLock;
  // Guarded by StateLock.
  std::string SettingsFile;
  // An index into platform::CDDrives(), resolved on each use; an index past a list that has shrunk
  // means no drive.
  int32_t Active = 0;
  int32_t ChunkSectors = MaxChunkSectors;
  int32_t Retries = DefaultRetries;
  int64_t ReadAheadBytes = DefaultReadAheadKiB * 1024;
  int32_t ReadMode = CDRIP_READ_SECURE;  // what CR_SetReadMode asked for drives
  std::unique_ptr<platform::TDisc> Disc; // opened again only when its medium changed
  std::optional<platform::TDiscToc> Toc; // as the last CR_ReadToc found it
  int32_t DiscSerial = 0;                // counts the discs opened
  std::optional<TKeptLayout> Layout;     // the last search of a drive's disc

  // Serialises the searches of the disc and the scans of its audio before track 1, which read
  // through handles of their own and take StateLock only to start and to keep what they found.
  std::mutex ScanLock;

  // The calls of the ripping worker. Taken before StateLock where both are needed; the table
  // and status calls never take it, so they do not wait for a chunk being read.
  std::mutex RipLock;
  // Guarded by RipLock: the rip, the last rip's report once it is closed, and why the last
  // opening failed. The rip's read thread takes neither lock.
  std::unique_ptr<cdrip::TReadAhead> Ripper;
  // Set by CR_CloseRipper and cleared by CR_OpenRipper, so the report outlives the rip until the
  // next one opens.
  cdrip::TRipReport LastReport;
  // What TRipper::Open left in its Error; CR_GetErrorText returns it.
  std::string OpenError;

  // What CR_ReadDiscText found; no other lock is taken while holding it.
  std::mutex TextLock;
  std::optional<platform::TDiscText> Text; // guarded by TextLock
};

using TState = libs::TLibraryState<TLibrary>;

TLibrary& Library() {
  return TState::Get();
}

// Under StateLock.
std::optional<platform::TDriveInfo> ActiveDrive() {
  // The list is asked of the platform on each call, so a drive added or removed shifts what Active
  // names.
  std::vector<platform::TDriveInfo> Drives = platform::CDDrives();
  const int32_t Active = Library().Active;
  if (Active < 0 || static_cast<size_t>(Active) >= Drives.size())
    return std::nullopt;
  return Drives[static_cast<size_t>(Active)];
}

// Under StateLock.
platform::TDisc* CurrentDisc() {
  std::unique_ptr<platform::TDisc>& Disc = Library().Disc;
  const std::optional<platform::TDriveInfo> Drive = ActiveDrive();
  // The handle is dropped when there is no drive, when the drive has another letter, or when the
  // handle reports that its medium changed.
  if (Disc && (!Drive || Disc->Letter() != Drive->Letter || Disc->Changed()))
    Disc.reset();
  if (!Disc && Drive) {
    Disc = platform::OpenDisc(Drive->Letter);
    // Only successful opens are counted, so each disc handle gets a serial of its own. Example:
    // after a swap, Changed() is true, the handle reopens and DiscSerial goes from 3 to 4, so a
    // layout kept under 3 is no longer shown.
    Library().DiscSerial += Disc ? 1 : 0;
  }
  return Disc.get();
}

// Where a drive's read offset may stand, the user's own first.
constexpr std::pair<const char*, int32_t> OffsetSections[] = {
    {"ReadOffsets", CDRIP_OFFSET_SETTINGS},
    {"DetectedOffsets", CDRIP_OFFSET_DETECTED},
    {"AccurateRipOffsets", CDRIP_OFFSET_ACCURATERIP}};

// Under StateLock: the read offset of a drive, from the settings file as it is now.
std::pair<int32_t, int32_t> ReadOffsetOf(const std::string& Identity) {
  // With no identity there is nothing to look up, and the settings file is not opened.
  if (Identity.empty())
    return {0, CDRIP_OFFSET_UNKNOWN};
  // Read afresh on each call, so an edit to the file takes effect at the next rip.
  const platform::TIniReader Settings(Library().SettingsFile);
  for (const auto& [Section, Source] : OffsetSections) {
    // INT64_MIN marks a missing key and fails the range test, as does a value beyond a second;
    // either way the next section is tried. Example: no key in ReadOffsets and 6 in
    // DetectedOffsets give {6, CDRIP_OFFSET_DETECTED}.
    const int64_t Offset = Settings.ReadInteger(Section, Identity, INT64_MIN);
    if (Offset >= -MaxOffset && Offset <= MaxOffset)
      return {static_cast<int32_t>(Offset), Source};
  }
  return {0, CDRIP_OFFSET_UNKNOWN};
}

// Under StateLock: how the next rip of Drive reads it, with the settings file as it is now.
int32_t ReadModeOf(const platform::TDriveInfo& Drive) {
  // A disc image reads as stored, whatever mode was asked.
  if (Drive.Virtual && !Drive.Simulated)
    return CDRIP_READ_DIRECT;
  const platform::TIniReader Settings(Library().SettingsFile);
  // bSecureOnly overrides a burst asked for through CR_SetReadMode.
  if (Settings.ReadInteger("CD-ROM", "bSecureOnly", 0) != 0)
    return CDRIP_READ_SECURE;
  return Library().ReadMode;
}

// Under StateLock: how a rip of Drive reads it, with the settings file as it is now.
cdrip::TReadSettings RipSettingsOf(const platform::TDriveInfo& Drive) {
  cdrip::TReadSettings Settings;
  std::tie(Settings.Offset, Settings.OffsetSource) = ReadOffsetOf(Drive.Identity);
  Settings.Mode = ReadModeOf(Drive);
  Settings.Retries = Library().Retries;
  Settings.Drive = Drive.Identity;
  return Settings;
}

// Text into a caller's buffer of Size bytes, cut to fit.
int32_t CopyText(const std::string& Text, char* Buffer, int32_t Size) {
  // Nothing is written to a null or empty buffer.
  if (!Buffer || Size < 1)
    return CDRIP_ERR_NULL_POINTER;
  // At most Size - 1 bytes are copied, leaving room for the terminator. Example: Size 5 and a
  // 7-character text give its first 4 characters.
  const size_t Length = Text.copy(Buffer, static_cast<size_t>(Size) - 1);
  Buffer[Length] = '\0';
  return CDRIP_OK;
}

// Under StateLock: what the last search found, when it was of the disc of the table.
const cdrip::TLayoutSearch* KeptLayout() {
  const TLibrary& L = Library();
  // The kept search is used only when it is of the disc now open and has the same track starts; a
  // different serial or different starts means the table describes another disc.
  if (!L.Layout || !L.Toc || L.Layout->Serial != L.DiscSerial ||
      !std::ranges::equal(L.Layout->Starts, L.Toc->Tracks, {}, {}, &platform::TTocTrack::Lsn))
    return nullptr;
  return &L.Layout->Search;
}

// Under StateLock: track entry Index of the table, with what a search found of it.
int32_t TrackLayout(int32_t Index, CDRIPTRACKLAYOUT& Layout) {
  // Cleared first so that an error leaves an empty layout.
  Layout = CDRIPTRACKLAYOUT{};
  const TLibrary& L = Library();
  if (!L.Toc)
    return CDRIP_ERR_NO_DISC;
  if (Index < 0 || static_cast<size_t>(Index) >= L.Toc->Tracks.size())
    return CDRIP_ERR_RANGE;
  const platform::TTocTrack& Track = L.Toc->Tracks[static_cast<size_t>(Index)];
  Layout.nStartSector = Track.Lsn;
  Layout.nTocControl = Track.Control;
  Layout.nQControl = -1;
  // The table's own pregap, which stands when no search is kept.
  Layout.nPregap = Track.Pregap;
  // The audio before the first track is its pregap, whatever the table says.
  if (Index == 0 && Track.Audio && Track.Lsn > 0)
    Layout.nPregap = 0;
  std::vector<platform::TTrackIndex> Indexes = Track.Indexes;
  // A kept search replaces the pregap, Q control and indexes as a whole, so a pregap the search
  // did not find reads -1 even when the table has one.
  if (const cdrip::TLayoutSearch* Kept = KeptLayout()) {
    const cdrip::TTrackLayout& Found = Kept->Tracks[static_cast<size_t>(Index)];
    Layout.nPregap = Found.Pregap;
    Layout.nQControl = Found.QControl;
    Indexes = Found.Indexes;
  }
  // Indexes beyond CDRIP_MAX_INDEXES are dropped.
  Layout.nIndexes = static_cast<int32_t>(std::min<size_t>(Indexes.size(), CDRIP_MAX_INDEXES));
  for (int32_t I = 0; I < Layout.nIndexes; ++I) {
    Layout.nIndexSector[I] = Indexes[static_cast<size_t>(I)].Lsn;
    Layout.btIndexNumber[I] = Indexes[static_cast<size_t>(I)].Number;
  }
  // A flag is set when either the table's control or the Q's control has it; the max turns an
  // unread Q control of -1 into no bits.
  const int32_t Control = Layout.nTocControl | std::max(Layout.nQControl, 0);
  Layout.bPreEmphasis = (Control & CDRIP_CONTROL_PREEMPHASIS) != 0;
  Layout.bCopyPermitted = (Control & CDRIP_CONTROL_COPY_PERMITTED) != 0;
  return CDRIP_OK;
}

// The first word of a library's version text, "2.1.0 x86_64-pc-linux-gnu".
std::string VersionOf(const char* Text) {
  // A null text gives an empty version; without a space, find returns npos and the whole text is
  // kept.
  const std::string Version = Text ? Text : "";
  return Version.substr(0, Version.find(' '));
}

// A text of the active drive into a caller's buffer; empty without a drive.
int32_t CopyDriveText(std::string platform::TDriveInfo::*Field, char* Buffer, int32_t Size) {
  TLibrary& L = Library();
  const std::lock_guard Guard(L.StateLock);
  const std::optional<platform::TDriveInfo> Drive = ActiveDrive();
  // A buffer error is reported before a missing drive; with valid arguments an empty text is still
  // written, so the buffer is terminated.
  if (const int32_t Result = CopyText(Drive ? (*Drive).*Field : "", Buffer, Size))
    return Result;
  return Drive ? CDRIP_OK : CDRIP_ERR_NO_DRIVE;
}

// Under RipLock: the report of the open rip, or of the last one.
const cdrip::TRipReport& CurrentReport() {
  TLibrary& L = Library();
  return L.Ripper ? L.Ripper->Report() : L.LastReport;
}

} // namespace

extern "C" {

int32_t CR_Init(const char* iniPath) {
  return TState::Guarded(CDRIP_ERR_INTERNAL, [&]() -> int32_t {
    TLibrary& L = Library();
    // Checked before any state is touched, so a null path leaves the previous settings.
    if (!iniPath)
      return CDRIP_ERR_NULL_POINTER;
    // The file is read before StateLock is taken.
    const platform::TIniReader Settings(iniPath);
    const std::lock_guard Guard(L.StateLock);
    L.SettingsFile = iniPath;
    // Each value is clamped to its range rather than refused. Example: nReadAhead 10000 gives 4096
    // KiB, and nReadSectors 0 gives one sector.
    L.Active = static_cast<int32_t>(
        std::clamp<int64_t>(Settings.ReadInteger("CD-ROM", "nActive", 0), 0, INT32_MAX));
    L.ChunkSectors = static_cast<int32_t>(std::clamp<int64_t>(
        Settings.ReadInteger("CD-ROM", "nReadSectors", MaxChunkSectors), 1, MaxChunkSectors));
    L.Retries = static_cast<int32_t>(std::clamp<int64_t>(
        Settings.ReadInteger("CD-ROM", "nReadRetries", DefaultRetries), 1, 1000000));
    L.ReadAheadBytes = 1024 * std::clamp<int64_t>(
                                  Settings.ReadInteger("CD-ROM", "nReadAhead", DefaultReadAheadKiB),
                                  0, MaxReadAheadKiB);
    // Init restores the secure mode and drops a burst asked for earlier.
    L.ReadMode = CDRIP_READ_SECURE;
    // The next CR_ReadToc opens the disc again and advances DiscSerial, which is not reset here,
    // so a layout kept before Init no longer matches.
    L.Disc.reset();
    L.Toc.reset();
    return CDRIP_OK;
  });
}

int32_t CR_DeInit(void) {
  return TState::Guarded(CDRIP_ERR_INTERNAL, []() -> int32_t {
    TLibrary& L = Library();
    // RipLock is taken before StateLock, the library's lock order; destroying the rip ends its
    // read thread before the disc state is dropped.
    const std::lock_guard RipGuard(L.RipLock);
    L.Ripper.reset();
    const std::lock_guard Guard(L.StateLock);
    L.Disc.reset();
    L.Toc.reset();
    return CDRIP_OK;
  });
}

int32_t CR_GetNumCDROM(void) {
  return TState::Guarded(0, [] { return static_cast<int32_t>(platform::CDDrives().size()); });
}

int32_t CR_SetActiveCDROM(int32_t index) {
  return TState::Guarded(CDRIP_ERR_INTERNAL, [&]() -> int32_t {
    TLibrary& L = Library();
    // Checked against the drive list as it is now, outside StateLock.
    if (index < 0 || static_cast<size_t>(index) >= platform::CDDrives().size())
      return CDRIP_ERR_NO_DRIVE;
    const std::lock_guard Guard(L.StateLock);
    // Selecting the drive already active keeps its disc handle and table.
    if (index != L.Active) {
      L.Active = index;
      L.Disc.reset();
      L.Toc.reset();
    }
    return CDRIP_OK;
  });
}

int32_t CR_GetCDROMParameters(void* record364) {
  return TState::Guarded(CDRIP_ERR_INTERNAL, [&]() -> int32_t {
    TLibrary& L = Library();
    if (!record364)
      return CDRIP_ERR_NULL_POINTER;
    char* Record = static_cast<char*>(record364);
    // Cleared before any check, so a missing drive still leaves a zeroed record.
    std::memset(Record, 0, ParametersBytes);
    const std::lock_guard Guard(L.StateLock);
    const std::optional<platform::TDriveInfo> Drive = ActiveDrive();
    if (!Drive)
      return CDRIP_ERR_NO_DRIVE;
    // At most NameBytes - 1 bytes are copied, so a zero byte always follows the name.
    Drive->Name.copy(Record, NameBytes - 1);
    return CDRIP_OK;
  });
}

int32_t CR_ReadToc(void) {
  return TState::Guarded(CDRIP_ERR_INTERNAL, []() -> int32_t {
    TLibrary& L = Library();
    const std::lock_guard Guard(L.StateLock);
    // Cleared first, so with no disc the table calls find no table and answer with their empty
    // values.
    L.Toc.reset();
    const platform::TDisc* Current = CurrentDisc();
    if (!Current)
      return CDRIP_ERR_NO_DISC;
    // The optional holds a table of its own, which stays as read even when the handle is reopened.
    L.Toc = Current->Toc();
    return CDRIP_OK;
  });
}

int32_t CR_GetNumTocEntries(void) {
  return TState::Guarded(0, [] {
    TLibrary& L = Library();
    const std::lock_guard Guard(L.StateLock);
    return L.Toc ? static_cast<int32_t>(L.Toc->Tracks.size()) : 0;
  });
}

TOCENTRY CR_GetTocEntry(int32_t index) {
  return TState::Guarded(TOCENTRY{}, [&] {
    TLibrary& L = Library();
    const std::lock_guard Guard(L.StateLock);
    // An index equal to the track count is the lead-out entry. Example: with 12 tracks, 0 to 11
    // are tracks and 12 is the lead-out; 13, or no table, gives an empty entry.
    if (!L.Toc || index < 0 || static_cast<size_t>(index) > L.Toc->Tracks.size())
      return TOCENTRY{};
    if (static_cast<size_t>(index) == L.Toc->Tracks.size())
      return TOCENTRY{static_cast<uint32_t>(L.Toc->LeadOut), CDRIP_TOC_AUDIO, CDRIP_LEADOUT_TRACK};
    const platform::TTocTrack& Track = L.Toc->Tracks[static_cast<size_t>(index)];
    return TOCENTRY{static_cast<uint32_t>(Track.Lsn),
                    static_cast<uint8_t>(Track.Audio ? CDRIP_TOC_AUDIO : CDRIP_TOC_DATA),
                    Track.Number};
  });
}

int32_t CR_GetTrackPregap(int32_t index) {
  return TState::Guarded(-1, [&] {
    TLibrary& L = Library();
    const std::lock_guard Guard(L.StateLock);
    CDRIPTRACKLAYOUT Layout;
    // -1 for any error as well as for a track without a pregap.
    return TrackLayout(index, Layout) == CDRIP_OK ? Layout.nPregap : -1;
  });
}

int32_t CR_IsMediaLoaded(int32_t* state) {
  return TState::Guarded(CDRIP_ERR_INTERNAL, [&]() -> int32_t {
    TLibrary& L = Library();
    if (!state)
      return CDRIP_ERR_NULL_POINTER;
    // The state is 0 when a disc is loaded and 1 when none is; asking reopens the handle if the
    // medium changed.
    const std::lock_guard Guard(L.StateLock);
    *state = CurrentDisc() ? 0 : 1;
    return CDRIP_OK;
  });
}

int32_t CR_IsAudioPlaying(void) {
  return TState::Guarded(0, []() -> int32_t {
    TLibrary& L = Library();
    const std::lock_guard Guard(L.StateLock);
    const std::optional<platform::TDriveInfo> Drive = ActiveDrive();
    // False when no drive is active.
    return Drive && platform::DrivePlaying(Drive->Letter);
  });
}

int32_t CR_EjectCD(int32_t eject) {
  return TState::Guarded(CDRIP_ERR_INTERNAL, [&]() -> int32_t {
    TLibrary& L = Library();
    const std::lock_guard Guard(L.StateLock);
    const std::optional<platform::TDriveInfo> Drive = ActiveDrive();
    if (!Drive)
      return CDRIP_ERR_NO_DRIVE;
    // Any non-zero eject is passed on as true.
    return platform::EjectDrive(Drive->Letter, eject != 0) ? CDRIP_OK : CDRIP_ERR_EJECT;
  });
}

int32_t CR_OpenRipper(int32_t* bufferSize, int32_t startSector, int32_t endSector) {
  return TState::Guarded(CDRIP_ERR_INTERNAL, [&]() -> int32_t {
    TLibrary& L = Library();
    if (!bufferSize)
      return CDRIP_ERR_NULL_POINTER;
    const std::lock_guard RipGuard(L.RipLock);
    // Any open rip is ended first and its report dropped, so a failed open leaves an empty report
    // and its reason in OpenError.
    L.Ripper.reset();
    L.LastReport = {};
    L.OpenError.clear();
    std::optional<platform::TDriveInfo> Drive;
    int32_t Sectors;
    int64_t AheadBytes;
    cdrip::TReadSettings Settings;
    {
      // Only what the rip needs is copied under StateLock; the disc is opened and checked after
      // the lock is released.
      const std::lock_guard Guard(L.StateLock);
      Drive = ActiveDrive();
      // The chunk is the whole sectors of the caller's buffer, capped by the settings. Example: a
      // 100000-byte buffer holds 42 sectors (98,784 bytes), and with nReadSectors 26 the chunk is
      // 26 sectors.
      Sectors = std::min(L.ChunkSectors, *bufferSize / platform::CDSectorBytes);
      if (Drive)
        Settings = RipSettingsOf(*Drive);
      AheadBytes = L.ReadAheadBytes;
    }
    if (!Drive)
      return CDRIP_ERR_NO_DRIVE;
    // A buffer smaller than one sector, including one with a negative size, cannot take a chunk.
    if (Sectors < 1)
      return CDRIP_ERR_BUFFER_TOO_SMALL;
    // A handle of the rip's own, so that table reads meanwhile need not wait for a chunk.
    std::unique_ptr<platform::TDisc> RipDisc = platform::OpenDisc(Drive->Letter);
    if (!RipDisc)
      return CDRIP_ERR_NO_DISC;
    // The range is checked against the rip handle's own table, which is the disc actually to be
    // read.
    if (const int32_t Error = cdrip::TRipper::CheckRange(RipDisc->Toc(), startSector, endSector))
      return Error;
    std::unique_ptr<cdrip::TRipper> Ripper =
        cdrip::TRipper::Open(std::move(RipDisc), startSector, endSector,
                             static_cast<uint32_t>(Sectors), Settings, L.OpenError);
    // When Open returns null, its reason is in OpenError.
    if (!Ripper)
      return CDRIP_ERR_DRIVE;
    // An image reads from the page cache as fast as it is copied: a thread buys nothing there.
    if (Ripper->Report().Mode == CDRIP_READ_DIRECT)
      AheadBytes = 0;
    // bufferSize is then set to each chunk's size in bytes, which may be less than the caller
    // offered.
    L.Ripper = std::make_unique<cdrip::TReadAhead>(std::move(Ripper), AheadBytes);
    *bufferSize = Sectors * platform::CDSectorBytes;
    return CDRIP_OK;
  });
}

int32_t CR_RipChunk(uint8_t* buffer, int32_t* numBytes, int32_t* abort) {
  return TState::Guarded(CDRIP_ERR_INTERNAL, [&]() -> int32_t {
    TLibrary& L = Library();
    if (numBytes)
      *numBytes = 0;
    // numBytes is cleared first where it can be, so every error reports no bytes.
    if (!buffer || !numBytes || !abort)
      return CDRIP_ERR_NULL_POINTER;
    const std::lock_guard RipGuard(L.RipLock);
    if (!L.Ripper)
      return CDRIP_ERR_NOT_OPEN;
    // A set abort word ends the call before any read; the relaxed atomic load lets another thread
    // set the word.
    if (__atomic_load_n(abort, __ATOMIC_RELAXED))
      return CDRIP_ERR_ABORTED;
    // The read-ahead keeps the abort pointer and its read thread watches it until the rip is
    // closed or reopened, so the word must stay valid that long.
    return L.Ripper->ReadChunk(buffer, *numBytes, abort);
  });
}

int32_t CR_CloseRipper(void) {
  return TState::Guarded(CDRIP_ERR_INTERNAL, []() -> int32_t {
    TLibrary& L = Library();
    const std::lock_guard RipGuard(L.RipLock);
    // The report is copied before the rip is destroyed, so CR_GetRipReport and
    // CR_GetSuspiciousSector still answer; closing with no rip open keeps the previous report.
    if (L.Ripper)
      L.LastReport = L.Ripper->Report();
    L.Ripper.reset();
    return CDRIP_OK;
  });
}

int32_t CR_GetDriveIdentity(char* text, int32_t size) {
  return TState::Guarded(CDRIP_ERR_INTERNAL, [&] {
    return CopyDriveText(&platform::TDriveInfo::Identity, text, size);
  });
}

int32_t CR_GetReadOffset(int32_t* offset, int32_t* source) {
  return TState::Guarded(CDRIP_ERR_INTERNAL, [&]() -> int32_t {
    TLibrary& L = Library();
    if (!offset || !source)
      return CDRIP_ERR_NULL_POINTER;
    const std::lock_guard Guard(L.StateLock);
    const std::optional<platform::TDriveInfo> Drive = ActiveDrive();
    // Without a drive, the unknown offset is still written and CDRIP_ERR_NO_DRIVE is returned.
    std::tie(*offset, *source) = ReadOffsetOf(Drive ? Drive->Identity : "");
    return Drive ? CDRIP_OK : CDRIP_ERR_NO_DRIVE;
  });
}

int32_t CR_SetReadMode(int32_t mode) {
  return TState::Guarded(CDRIP_ERR_INTERNAL, [&]() -> int32_t {
    // Direct reading cannot be asked for here: ReadModeOf chooses it for disc images.
    if (mode != CDRIP_READ_SECURE && mode != CDRIP_READ_BURST)
      return CDRIP_ERR_RANGE;
    TLibrary& L = Library();
    const std::lock_guard Guard(L.StateLock);
    L.ReadMode = mode;
    return CDRIP_OK;
  });
}

int32_t CR_GetReadMode(int32_t* mode) {
  return TState::Guarded(CDRIP_ERR_INTERNAL, [&]() -> int32_t {
    TLibrary& L = Library();
    if (!mode)
      return CDRIP_ERR_NULL_POINTER;
    const std::lock_guard Guard(L.StateLock);
    // Reports the mode the next rip would use, which bSecureOnly or a disc image can make differ
    // from the mode set.
    const std::optional<platform::TDriveInfo> Drive = ActiveDrive();
    if (!Drive)
      return CDRIP_ERR_NO_DRIVE;
    *mode = ReadModeOf(*Drive);
    return CDRIP_OK;
  });
}

int32_t CR_GetRipReport(CDRIPREPORT* report) {
  return TState::Guarded(CDRIP_ERR_INTERNAL, [&]() -> int32_t {
    TLibrary& L = Library();
    if (!report)
      return CDRIP_ERR_NULL_POINTER;
    const std::lock_guard RipGuard(L.RipLock);
    // An open rip's report counts only the chunks handed out so far.
    const cdrip::TRipReport& Report = CurrentReport();
    *report = CDRIPREPORT{};
    // szDrive is an array, so its size is at least 1 and CopyText's result is not needed.
    CopyText(Report.Drive, report->szDrive, sizeof report->szDrive);
    report->nReadMode = Report.Mode;
    report->nReadOffset = Report.Offset;
    report->nOffsetSource = Report.OffsetSource;
    report->nStartSector = Report.Start;
    report->nEndSector = Report.End;
    // nSuspicious is the count that CR_GetSuspiciousSector indexes.
    report->nSuspicious = static_cast<int32_t>(Report.Suspicious.size());
    report->nSectorsRead = static_cast<int64_t>(Report.SectorsRead);
    report->nSectorsDelivered = static_cast<int64_t>(Report.SectorsDelivered);
    report->nCacheErrors = static_cast<int32_t>(Report.CacheErrors);
    return CDRIP_OK;
  });
}

int32_t CR_GetSuspiciousSector(int32_t index) {
  return TState::Guarded(-1, [&]() -> int32_t {
    TLibrary& L = Library();
    const std::lock_guard RipGuard(L.RipLock);
    const std::vector<int32_t>& Sectors = CurrentReport().Suspicious;
    // -1 for an index outside the report's list.
    if (index < 0 || static_cast<size_t>(index) >= Sectors.size())
      return -1;
    return Sectors[static_cast<size_t>(index)];
  });
}

int32_t CR_GetTrackEnd(int32_t index) {
  return TState::Guarded(0, [&]() -> int32_t {
    TLibrary& L = Library();
    const std::lock_guard Guard(L.StateLock);
    if (!L.Toc || index < 0 || static_cast<size_t>(index) >= L.Toc->Tracks.size())
      return 0;
    return L.Toc->TrackEnd(static_cast<size_t>(index));
  });
}

int32_t CR_GetDiscSerial(void) {
  return TState::Guarded(0, [] {
    TLibrary& L = Library();
    const std::lock_guard Guard(L.StateLock);
    return L.DiscSerial;
  });
}

int32_t CR_GetErrorText(char* text, int32_t size) {
  return TState::Guarded(CDRIP_ERR_INTERNAL, [&]() -> int32_t {
    TLibrary& L = Library();
    const std::lock_guard RipGuard(L.RipLock);
    // Read under RipLock, since CR_OpenRipper writes OpenError under it.
    return CopyText(L.OpenError, text, size);
  });
}

// Each use expands to an entry point that takes no arguments and returns CDRIP_ERR_NOT_SUPPORTED
// without touching the library's state.
#define CDRIP_NOT_SUPPORTED(Name)                                                                  \
  int32_t Name(void) {                                                                             \
    return CDRIP_ERR_NOT_SUPPORTED;                                                                \
  }

CDRIP_NOT_SUPPORTED(CR_GetCDRipVersion)
CDRIP_NOT_SUPPORTED(CR_GetActiveCDROM)
CDRIP_NOT_SUPPORTED(CR_SelectCDROMType)
CDRIP_NOT_SUPPORTED(CR_GetCDROMType)
CDRIP_NOT_SUPPORTED(CR_SetCDROMParameters)
CDRIP_NOT_SUPPORTED(CR_GetPercentCompleted)
CDRIP_NOT_SUPPORTED(CR_GetPeakValue)
CDRIP_NOT_SUPPORTED(CR_GetNumberOfJitterErrors)
CDRIP_NOT_SUPPORTED(CR_GetJitterPosition)
CDRIP_NOT_SUPPORTED(CR_LoadSettings)
CDRIP_NOT_SUPPORTED(CR_SaveSettings)
CDRIP_NOT_SUPPORTED(CR_NormalizeChunk)
CDRIP_NOT_SUPPORTED(CR_ReadCDText)
CDRIP_NOT_SUPPORTED(CR_IsUnitReady)
CDRIP_NOT_SUPPORTED(CR_PlayTrack)
CDRIP_NOT_SUPPORTED(CR_StopPlayTrack)
CDRIP_NOT_SUPPORTED(CR_PauseCD)
CDRIP_NOT_SUPPORTED(CR_GetCDStatusInfo)
CDRIP_NOT_SUPPORTED(CR_LockCD)
CDRIP_NOT_SUPPORTED(CR_GetSubChannelTrackInfo)
CDRIP_NOT_SUPPORTED(CR_GetPlayPosition)
CDRIP_NOT_SUPPORTED(CR_SetPlayPosition)
CDRIP_NOT_SUPPORTED(CR_PlaySection)
CDRIP_NOT_SUPPORTED(CR_GetLastJitterErrorPosition)
CDRIP_NOT_SUPPORTED(CR_GetCurrentRipSector)
CDRIP_NOT_SUPPORTED(CR_SetTransportLayer)
CDRIP_NOT_SUPPORTED(CR_GetTransportLayer)
CDRIP_NOT_SUPPORTED(CR_ScanForC2Errors)

} // extern "C"

// What the disc says of itself.

namespace {

// Copies Text into a buffer of Size bytes, cut to fit without splitting a character.
void PutText(const std::string& Text, char* Buffer, size_t Size) {
  // Size - 1 leaves room for the terminator; every caller passes a Size of at least 1.
  size_t Length = std::min(Text.size(), Size - 1);
  // A cut inside the text that lands on a UTF-8 continuation byte (10xxxxxx) moves back to that
  // character's first byte. Example: "Café" is 5 bytes; with Size 5, Length 4 falls on the second
  // byte of é, so "Caf" is kept.
  while (Length > 0 && Length < Text.size() &&
         (static_cast<unsigned char>(Text[Length]) & 0xC0) == 0x80)
    --Length;
  Text.copy(Buffer, Length);
  Buffer[Length] = '\0';
}

// Runs Answer on the text CR_ReadDiscText found, under its lock.
template <typename TAnswer> int32_t WithText(TAnswer Answer) {
  TLibrary& L = Library();
  const std::lock_guard Guard(L.TextLock);
  // No text has been read yet, or the last read failed.
  if (!L.Text)
    return CDRIP_ERR_NO_DISC;
  return Answer(*L.Text);
}

} // namespace

extern "C" {

int32_t CR_ReadDiscText(void) {
  return TState::Guarded(CDRIP_ERR_INTERNAL, []() -> int32_t {
    TLibrary& L = Library();
    std::optional<platform::TDriveInfo> Drive;
    {
      // The drive is taken under StateLock and the lock is released; the slow read then uses a
      // handle of its own.
      const std::lock_guard Guard(L.StateLock);
      Drive = ActiveDrive();
    }
    {
      const std::lock_guard Guard(L.TextLock);
      // The old text is dropped before reading, so a failure leaves none.
      L.Text.reset();
    }
    if (!Drive)
      return CDRIP_ERR_NO_DRIVE;
    const std::unique_ptr<platform::TDisc> Disc = platform::OpenDisc(Drive->Letter);
    if (!Disc)
      return CDRIP_ERR_NO_DISC;
    platform::TDiscText Text = Disc->ReadText();
    const std::lock_guard Guard(L.TextLock);
    // The text is stored only once it has been read, so TextLock is held just for the swap.
    L.Text = std::move(Text);
    return CDRIP_OK;
  });
}

int32_t CR_GetDiscText(int32_t track, int32_t field, char* buffer, int32_t bufferSize) {
  return TState::Guarded(CDRIP_ERR_INTERNAL, [&]() -> int32_t {
    if (!buffer || bufferSize < 1)
      return CDRIP_ERR_NULL_POINTER;
    // Emptied first, so every later error leaves an empty string.
    buffer[0] = '\0';
    return WithText([&](const platform::TDiscText& Text) -> int32_t {
      // Track 0 is the album and 1 up to the track count are the tracks; field picks title,
      // performer or songwriter, in that order.
      if (track < 0 || static_cast<size_t>(track) > Text.Tracks.size() || field < 0 ||
          field > CDRIP_TEXT_SONGWRITER)
        return CDRIP_ERR_RANGE;
      const platform::TDiscTextEntry& Entry =
          track == 0 ? Text.Album : Text.Tracks[static_cast<size_t>(track - 1)];
      const std::string* Fields[] = {&Entry.Title, &Entry.Performer, &Entry.Songwriter};
      PutText(*Fields[field], buffer, static_cast<size_t>(bufferSize));
      return CDRIP_OK;
    });
  });
}

int32_t CR_GetMediaCatalogNumber(char* buffer14) {
  return TState::Guarded(CDRIP_ERR_INTERNAL, [&]() -> int32_t {
    if (!buffer14)
      return CDRIP_ERR_NULL_POINTER;
    buffer14[0] = '\0';
    return WithText([&](const platform::TDiscText& Text) -> int32_t {
      // A catalogue number's 13 digits and a terminator.
      PutText(Text.Catalog, buffer14, 14);
      return CDRIP_OK;
    });
  });
}

int32_t CR_GetTrackISRC(int32_t track, char* buffer13) {
  return TState::Guarded(CDRIP_ERR_INTERNAL, [&]() -> int32_t {
    if (!buffer13)
      return CDRIP_ERR_NULL_POINTER;
    buffer13[0] = '\0';
    return WithText([&](const platform::TDiscText& Text) -> int32_t {
      if (track < 1 || static_cast<size_t>(track) > Text.Tracks.size())
        return CDRIP_ERR_RANGE;
      // An ISRC's 12 characters and a terminator.
      PutText(Text.Tracks[static_cast<size_t>(track - 1)].Isrc, buffer13, 13);
      return CDRIP_OK;
    });
  });
}

} // extern "C"

// What the disc keeps besides its tracks, the audio before track 1, and what the log names.

extern "C" {

int32_t CR_SearchDiscLayout(int32_t* abort) {
  return TState::Guarded(CDRIP_ERR_INTERNAL, [&]() -> int32_t {
    TLibrary& L = Library();
    // ScanLock is held for the whole search, so searches and hidden-track scans never overlap;
    // StateLock is taken only at the start and the end.
    const std::lock_guard Scan(L.ScanLock);
    std::optional<platform::TDriveInfo> Drive;
    int32_t Serial = 0;
    {
      const std::lock_guard Guard(L.StateLock);
      Drive = ActiveDrive();
      // The serial of the disc now in the drive, which the search is of.
      if (Drive && !CurrentDisc())
        return CDRIP_ERR_NO_DISC;
      // CurrentDisc may have reopened the disc and advanced the serial; the search is filed under
      // the serial as it stands after that.
      Serial = L.DiscSerial;
    }
    if (!Drive)
      return CDRIP_ERR_NO_DRIVE;
    // An image's cue sheet has told it all.
    if (Drive->Virtual && !Drive->Simulated)
      return CDRIP_OK;
    // A handle of the search's own, so table calls made meanwhile are not held up.
    const std::unique_ptr<platform::TDisc> Disc = platform::OpenDisc(Drive->Letter);
    if (!Disc)
      return CDRIP_ERR_NO_DISC;
    // The starts come from the search handle's table, which is the table the search is of.
    TKeptLayout Kept{Serial, {}, {}};
    for (const platform::TTocTrack& Track : Disc->Toc().Tracks)
      Kept.Starts.push_back(Track.Lsn);
    // An abort, a changed medium or any other error keeps nothing and leaves the previous layout
    // in place.
    if (const int32_t Result = cdrip::SearchLayout(*Disc, {abort, nullptr}, Kept.Search))
      return Result;
    const std::lock_guard Guard(L.StateLock);
    L.Layout = std::move(Kept);
    return CDRIP_OK;
  });
}

int32_t CR_GetLayoutReport(CDRIPLAYOUTREPORT* report) {
  return TState::Guarded(CDRIP_ERR_INTERNAL, [&]() -> int32_t {
    if (!report)
      return CDRIP_ERR_NULL_POINTER;
    *report = CDRIPLAYOUTREPORT{};
    TLibrary& L = Library();
    const std::lock_guard Guard(L.StateLock);
    const std::optional<platform::TDriveInfo> Drive = ActiveDrive();
    if (!Drive)
      return CDRIP_ERR_NO_DRIVE;
    // A disc image's layout comes from its cue sheet, with no commands counted.
    if (Drive->Virtual && !Drive->Simulated) {
      report->nSource = CDRIP_LAYOUT_CUESHEET;
      return CDRIP_OK;
    }
    report->nSource = CDRIP_LAYOUT_TOC;
    // Without a matching kept search, the report names the table as the source, with zero counts.
    if (const cdrip::TLayoutSearch* Kept = KeptLayout()) {
      report->nSource = Kept->Subchannel ? CDRIP_LAYOUT_SUBCHANNEL : CDRIP_LAYOUT_TOC;
      report->nCommands = static_cast<int32_t>(Kept->Commands);
      // Each command reads one sector, so the sector count is the command count.
      report->nSectorsRead = Kept->Commands;
      report->nFailedCommands = static_cast<int32_t>(Kept->FailedCommands);
      report->nUnresolved = static_cast<int32_t>(Kept->Unresolved);
    }
    return CDRIP_OK;
  });
}

int32_t CR_GetTrackLayout(int32_t index, CDRIPTRACKLAYOUT* layout) {
  return TState::Guarded(CDRIP_ERR_INTERNAL, [&]() -> int32_t {
    if (!layout)
      return CDRIP_ERR_NULL_POINTER;
    const std::lock_guard Guard(Library().StateLock);
    return TrackLayout(index, *layout);
  });
}

int32_t CR_ScanHiddenTrack(CDRIPHIDDEN* result, int32_t* abort) {
  return TState::Guarded(CDRIP_ERR_INTERNAL, [&]() -> int32_t {
    if (!result)
      return CDRIP_ERR_NULL_POINTER;
    *result = CDRIPHIDDEN{};
    // Set before anything can fail, so an error reports no sound and no unreadable sector found.
    result->nFirstSound = result->nFirstUnreadable = -1;
    TLibrary& L = Library();
    const std::lock_guard Scan(L.ScanLock);
    std::optional<platform::TDriveInfo> Drive;
    cdrip::TReadSettings Settings;
    {
      const std::lock_guard Guard(L.StateLock);
      // Settings are taken under StateLock as for a rip, and the scan runs after the lock is
      // released.
      Drive = ActiveDrive();
      if (Drive)
        Settings = RipSettingsOf(*Drive);
    }
    if (!Drive)
      return CDRIP_ERR_NO_DRIVE;
    std::unique_ptr<platform::TDisc> Disc = platform::OpenDisc(Drive->Letter);
    if (!Disc)
      return CDRIP_ERR_NO_DISC;
    cdrip::THiddenScan Found;
    // The disc handle passes to the scan, and the result is filled from Found even when the scan
    // fails.
    const int32_t Result =
        cdrip::ScanHiddenTrack(std::move(Disc), Settings, {abort, nullptr}, Found);
    *result = CDRIPHIDDEN{Found.Start,          Found.End,
                          Found.Class,          Found.Peak,
                          Found.FirstSound,     Found.FirstUnreadable,
                          Found.SectorsScanned, static_cast<int64_t>(Found.SectorsRead)};
    return Result;
  });
}

int32_t CR_GetDriveRevision(char* text, int32_t size) {
  return TState::Guarded(CDRIP_ERR_INTERNAL, [&] {
    return CopyDriveText(&platform::TDriveInfo::Revision, text, size);
  });
}

int32_t CR_GetLibraryVersion(int32_t library, char* text, int32_t size) {
  return TState::Guarded(CDRIP_ERR_INTERNAL, [&]() -> int32_t {
    // Any other library empties the caller's buffer where it can and returns CDRIP_ERR_RANGE.
    if (library != CDRIP_LIBRARY_CDIO && library != CDRIP_LIBRARY_PARANOIA) {
      CopyText("", text, size);
      return CDRIP_ERR_RANGE;
    }
    // The version text of libcdio or of libcdio-paranoia, cut to its first word.
    return CopyText(
        VersionOf(library == CDRIP_LIBRARY_CDIO ? cdio_version_string : cdio_paranoia_version()),
        text, size);
  });
}

} // extern "C"
