#pragma once

#include "audio/core/ACS_Classes.h"
#include "platform/DriveRegistry.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// A time on a disc: 75 frames (sectors of 2352 bytes) per second.
struct TDiscTime {
  uint8_t Minutes = 0;
  uint8_t Seconds = 0;
  uint8_t Frames = 0;
};

// A track's length and kind.
struct TTrackInfo {
  uint8_t Minutes = 0;
  uint8_t Seconds = 0;
  uint8_t Frames = 0;
  uint8_t IsData = 0;
};

// One entry of the disc's table of contents.
struct TTocEntry {
  uint8_t Track = 0; // 0xAA for the lead-out
  int32_t Start = 0; // the first sector (INDEX 01)
  bool IsData = false;
  int32_t Pregap = -1; // INDEX 00 when the disc tells of a pregap, else -1
};

struct TDiscPosition {
  int32_t Track = 0; // from 1
  TDiscTime Time;
};

enum TDriveState { drNotReady = 0, drReady = 1, drPlaying = 2, drPaused = 3 };

inline constexpr uint32_t CD_SECTOR_BYTES = 2352;
inline constexpr uint32_t CD_SECTORS_PER_SECOND = 75;

// Sector count of a disc time.
uint32_t DiscTimeSectors(const TDiscTime& Time);
// A sector count as a track length: minutes, seconds within the minute, frames within the second.
TTrackInfo SectorsToTrackInfo(uint32_t Sectors, bool IsData);

// rmDirect: a disc image, read as stored; rmSecure: a drive, read through paranoia; rmBurst: a
// drive, each sector read once at full speed, its bytes proven by nothing but their checksums.
enum TReadMode { rmDirect = 0, rmSecure = 1, rmBurst = 2 };
// Where a drive's read offset came from: none (offset 0), the user's key in the library's
// settings, an offset AccurateRip found on two discs, or AccurateRip's list of drives.
enum TOffsetSource { osUnknown = 0, osSettings = 1, osDetected = 2, osAccurateRip = 3 };

// How a rip read the disc and what it found, for the window and a rip log.
struct TCDRipReport {
  // The drive's "VENDOR MODEL", the key of its read offset in [ReadOffsets] of the library's
  // settings file; empty for a disc image.
  std::string Drive;
  TReadMode ReadMode = rmDirect;
  // The read offset in samples that the rip corrected, and where it came from: a key of the
  // library's settings file, or osUnknown when it had none for the drive (the offset is then 0).
  int32_t ReadOffset = 0;
  TOffsetSource OffsetSource = osUnknown;
  // The range ripped, [FirstSector, EndSector), as LSNs.
  int32_t FirstSector = 0;
  int32_t EndSector = 0;
  // The LSNs that could not be read exactly (failed, or never read alike twice where paranoia
  // could not verify), ascending; the rip holds the best data read there.
  std::vector<int32_t> SuspiciousSectors;
  // The sectors of every command the drive was given, each try counted, and sectors of the
  // range delivered.
  int64_t SectorsRead = 0;
  int64_t SectorsDelivered = 0;
  // Re-reads the drive answered from its cache where they had to come from the disc: the
  // drive's cache was not defeated there.
  int32_t CacheErrors = 0;
};

// A track's place on the disc beyond its start, and its control bits (CDRIP_CONTROL_*).
struct TCDTrackLayout {
  uint8_t Track = 0;
  int32_t Start = 0;                          // INDEX 01
  int32_t Pregap = -1;                        // INDEX 00; -1 when it has none (or not known)
  std::vector<platform::TTrackIndex> Indexes; // INDEX 02 and up, ascending
  int32_t TocControl = 0;                     // the table's bits (an image's: its FLAGS)
  int32_t QControl = -1;                      // its Q subchannel's; -1 when not read
  bool PreEmphasis = false;                   // the table or the subchannel says it
  bool CopyPermitted = false;
};

// Where a layout came from: the table alone, an image's cue sheet, a drive's Q subchannel.
enum TLayoutSource { lsToc = 0, lsCueSheet = 1, lsSubchannel = 2 };

struct TCDDiscLayout {
  TLayoutSource Source = lsToc;
  std::vector<TCDTrackLayout> Tracks; // one per track of the table
  // What the search of the subchannel cost: its commands, each of one sector, those that
  // failed, and the points it could not place.
  int32_t Commands = 0;
  int64_t SectorsRead = 0;
  int32_t FailedCommands = 0;
  int32_t Unresolved = 0;
};

// What the audio before track 1 holds: none (track 1 starts the disc), digital silence,
// near-silence (no sample beyond +/-32, below -60 dBFS: a pregap as pressing plants leave it),
// a hidden track, or unknown (a sector could not be read, the scan was stopped, or the library
// cannot tell).
enum THiddenAudio { haNone = 0, haSilence = 1, haNearSilence = 2, haAudio = 3, haUnreadable = 4 };

struct TCDHiddenTrack {
  int32_t FirstSector = 0, EndSector = 0; // [0, track 1's INDEX 01)
  THiddenAudio Kind = haNone;
  int32_t Peak = 0;        // the largest sample magnitude read
  int32_t FirstSound = -1; // the first sector beyond near-silence; -1
  int32_t FirstUnreadable = -1;
  int32_t SectorsScanned = 0; // sectors of the range read
  int64_t SectorsRead = 0;    // sectors of the drive's commands
  std::string Error;          // why the scan ended early; empty when it went through
};

struct TCDLibraryVersions {
  std::string Cdio, Paranoia; // "2.1.0"; empty from a library that cannot tell
};

// Reads a range of tracks of an audio CD through the ripping library, as 16-bit stereo PCM at
// 44100 Hz, and answers what the window asks about the drives and the disc.
//
// The stream hooks run on the worker of the output pulling from it; every other operation runs
// on the user-interface thread, also while a rip is in progress.
class TCDIn : public TAuInput {
public:
  // Raises "cdrip.dll could not be loaded." when the library is missing.
  explicit TCDIn(TComponent* AOwner);
  ~TCDIn() override;

  int32_t GetBPS() override { return 16; }
  int32_t GetCh() override { return 2; }
  int32_t GetSR() override { return 44100; }
  int32_t GetTotalTime() override;
  int64_t GetTotalSamples() override;

  int32_t DrivesCount();
  int32_t CurrentDrive() const { return FCurrentDrive; }
  // Ignored unless 0 <= Value < DrivesCount.
  void SetCurrentDrive(int32_t Value);
  std::string DriveName();
  TDriveState Status();
  // -1 when the table of contents cannot be read.
  int32_t TracksCount();
  TTrackInfo Tracks(int32_t Track);
  // The tracks' entries, then the lead-out's, as one reading of the table; empty when it cannot
  // be read.
  std::vector<TTocEntry> TableOfContents();

  // Track 0 is the audio before track 1 (Tracks(0), and a range from it), when there is any.
  int32_t StartTrack() const;
  void SetStartTrack(int32_t Value);
  int32_t EndTrack() const;
  void SetEndTrack(int32_t Value);

  void Eject();
  void CloseTray();

  // The selected drive's "VENDOR MODEL" (the key of its read offset); empty for a disc image
  // or a library that cannot tell.
  std::string DriveIdentity();
  // The read offset the next rip of the selected drive corrects, and where it comes from;
  // {0, osUnknown} for a disc image or a library that cannot tell.
  std::pair<int32_t, TOffsetSource> ReadOffset();
  // How the next rips of a drive read it: rmSecure (the default) or rmBurst. Idle only.
  void SetReadMode(TReadMode Value);
  // How the next rip of the selected drive would read it with Wish set: Wish, but rmDirect for
  // a disc image and rmSecure where the library's settings force it.
  TReadMode ReadModeFor(TReadMode Wish);
  // Changes whenever TracksCount finds another disc than before (or the same one put in
  // again), even one swapped between two calls; 0 from a library that cannot tell.
  int32_t DiscSerial();
  // The report of the last rip, complete once it has ended (after the output's OnDone); empty
  // before the first rip. Any thread.
  TCDRipReport LastRip() const;
  // Asks a rip that waits on the drive to end: the chunk being read fails at the drive's next
  // read. Any thread; the next Init forgets it.
  void Interrupt() override;

  static constexpr uint32_t RipBufferSize = 44100 * 4;

  // The sectors before track 1, [0, its INDEX 01), which hold its pregap or a hidden track; 0
  // when track 1 starts the disc or is a data track. From the table: nothing is read.
  int32_t HiddenSectors();
  // Reads the audio before track 1 and says what it holds, stopping at the first sound, at a
  // sector that cannot be read, or when *Abort (a word the caller owns and sets with an atomic
  // store from any thread) is set, within one command of the drive. A drive takes a few
  // seconds: call it off the user-interface thread (it may run on any thread, not during a rip
  // of the same input).
  TCDHiddenTrack ScanHiddenTrack(int32_t* Abort = nullptr);
  // Searches the disc's Q subchannel for its pregaps, index points and control bits (a drive:
  // a few seconds, so off the user-interface thread; an image answers from its cue sheet), as
  // ScanHiddenTrack is stopped, then answers as DiscLayout. A search stopped keeps nothing.
  TCDDiscLayout SearchDiscLayout(int32_t* Abort = nullptr);
  // What the library knows of the disc's layout: the last search of this disc, else the table
  // (pregaps and index points of an image's cue sheet, none of a drive's). TableOfContents
  // gives the same pregaps.
  TCDDiscLayout DiscLayout();
  // The selected drive's firmware revision; empty for a disc image or a library that cannot tell.
  std::string DriveRevision();
  // The versions of libcdio and paranoia that the library runs with.
  TCDLibraryVersions LibraryVersions();

  // The disc's CD-Text, catalogue number and ISRCs, one entry per track of the table, for the
  // window's lookups. A physical drive reads them from the disc for a few seconds: call it off
  // the user-interface thread (it may run on any thread). Nothing when there is no disc.
  platform::TDiscText DiscText();

protected:
  void InitInternal() override;
  void FlushInternal() override;
  void GetDataInternal(const uint8_t*& Buffer, uint32_t& Bytes) override;

private:
  // The library works on one active drive; it is chosen when the outermost level is taken.
  void AcquireDrive();
  void ReleaseDrive();
  class TDriveLock;

  // The first sector of a position and the first one after the range, from the library's TOC.
  struct TSectorRange {
    int64_t Start = 0;
    int64_t End = 0;
  };
  TSectorRange RangeSectors();
  // The start and end positions, read together.
  std::pair<TDiscPosition, TDiscPosition> Positions() const;
  int64_t RangeBytes();
  void RaiseIfBusy() const;

  // The first sector after the audio of the track of TOC entry Index.
  int64_t TrackEnd(int32_t Index);
  // A text of the selected drive from an entry point of our library; empty without it.
  std::string DriveText(int32_t (*Get)(char*, int32_t));
  void FetchReport();

  // Guards the depth; the worker and the user-interface thread both change it.
  std::mutex FDriveLock;
  int32_t FDriveLockDepth = 0;
  std::atomic<int32_t> FCurrentDrive{0};

  // Guards the range; written on the user-interface thread while idle, read by the worker.
  mutable std::mutex FRangeLock;
  int32_t FStartTrack = 0;
  int32_t FEndTrack = 0;
  TDiscPosition FStartPos;
  TDiscPosition FEndPos;

  // Set on the user-interface thread while idle, read by the worker as a rip opens.
  std::atomic<TReadMode> FReadMode{rmSecure};
  // Worker while ripping; read by the user-interface thread for the totals.
  std::atomic<int64_t> FOpenRangeSize{0};
  // Worker only, between Init and Flush.
  int32_t FBufSize = 0;
  std::array<uint8_t, RipBufferSize> RipBuffer{};
  // The abort word of every chunk, read by the library while the worker rips and set by
  // Interrupt on another thread: accessed atomically only.
  int32_t FAbortWord = 0;
  // Written by the worker as a rip ends, read by any thread.
  mutable std::mutex FReportLock;
  TCDRipReport FLastRip;
};

// Plays tracks of a CD on the drive through the media control interface's "cdaudio" device
// and reads the CD-audio input's volume. Runs on the user-interface thread only.
class TCDPlayer : public TComponent {
public:
  explicit TCDPlayer(TComponent* AOwner);
  ~TCDPlayer() override;

  int32_t DrivesCount() const { return static_cast<int32_t>(FDriveLetters.size()); }
  int32_t CurrentDrive() const { return FCurrentDrive; }
  // Ignored unless 0 <= Value < DrivesCount.
  void SetCurrentDrive(int32_t Value);

  // 0 when the drive is not ready.
  int32_t TracksCount();
  TTrackInfo Tracks(int32_t Track);
  // Plays the track to the start of the next one (or the end of the disc) and returns at once.
  void Play(int32_t Track);
  void Stop();
  TDiscPosition Position();
  TDriveState Status();

  uint16_t LVolume();
  void SetLVolume(uint16_t Value);
  uint16_t RVolume();
  void SetRVolume(uint16_t Value);

  // The nesting of the open bracket: 0 between operations, when the device is closed.
  int32_t OpenDepth() const { return FOpenDepth; }

private:
  void OpenDevice();
  void CloseDevice();
  // Closes the device whatever the nesting, so that an error leaves it closed.
  void ForceCloseDevice();
  TDiscTime TrackStart(int32_t Track);
  void SetTimeFormat(uint32_t Format);
  // A status query; false when the device refuses it.
  bool TryStatus(uint32_t Item, uintptr_t& Result, int32_t Track = 0);
  // The result of a status query; 0 when the query fails.
  uintptr_t QueryStatus(uint32_t Item, int32_t Track = 0);
  // Replaces the 16 bits at Shift of the CD-audio input's volume.
  void SetVolumeBits(uint16_t Value, uint32_t Shift);
  uint16_t VolumeBits(uint32_t Shift);

  int32_t FOpenDepth = 0;
  int32_t FCurrentDrive = 0;
  uint32_t FDeviceId = 0;
  int32_t FAuxDevice = -1;
  std::string FDriveLetters;
};
