#pragma once

// The CD ripping library: the drives of the process's drive registry, their tables of contents,
// and exact reading of a sector range as 16-bit little-endian stereo PCM. Physical and
// simulated drives are read securely through paranoia (see the block on secure reading
// below), disc images as stored. Sectors are LSNs (the first track normally at 0) of 2352
// bytes. Every call is thread-safe: the table and status calls of the user interface do not
// wait for a chunk being ripped by a worker.
//
// Settings, in the file given to CR_Init, section [CD-ROM]:
//   nActive       the drive selected at start (default 0)
//   nReadSectors  sectors per chunk, 1 to 75 (default 75, one second of audio)
//   nReadAhead    KiB of a drive's chunks read ahead while the caller works on the last one,
//                 0 to 4096 (default 2048); 0 reads each chunk when it is asked for
// Other keys and sections are left to the program that writes the file.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CDRIP_EXPORT __attribute__((visibility("default")))

// One entry of the table of contents, returned by value. Entry n - 1 is track n; the entry
// at index CR_GetNumTocEntries() is the lead-out (track number 0xAA).
typedef struct {
  uint32_t dwStartSector;
  uint8_t btFlag; // CDRIP_TOC_AUDIO or CDRIP_TOC_DATA
  uint8_t btTrackNumber;
} TOCENTRY;

#ifdef __cplusplus
static_assert(sizeof(TOCENTRY) == 8, "TOCENTRY is passed by value with natural alignment");
#else
_Static_assert(sizeof(TOCENTRY) == 8, "TOCENTRY is passed by value with natural alignment");
#endif

#define CDRIP_TOC_AUDIO 0x10
#define CDRIP_TOC_DATA 0x14
#define CDRIP_LEADOUT_TRACK 0xAA

// The most bytes one CR_RipChunk delivers: one second of audio.
#define CDRIP_MAX_CHUNK_BYTES 176400

// Results: 0 is success.
enum {
  CDRIP_OK = 0,
  CDRIP_ERR_NULL_POINTER = 1,     // a pointer argument was null
  CDRIP_ERR_NO_DRIVE = 2,         // no drive at that index (or no drives at all)
  CDRIP_ERR_NO_DISC = 3,          // no disc, the tray is open, or the image does not open
  CDRIP_ERR_RANGE = 4,            // a range outside the disc, inverted, or over a data track
  CDRIP_ERR_BUFFER_TOO_SMALL = 5, // the buffer cannot hold one sector
  CDRIP_ERR_NOT_OPEN = 6,         // CR_RipChunk without an open ripper
  CDRIP_ERR_ABORTED = 7,          // the abort flag was set
  CDRIP_ERR_READ = 8,             // the drive or the image could not be read
  CDRIP_ERR_MEDIUM_CHANGED = 9,   // the disc was taken out, changed or removed during the rip
  CDRIP_ERR_EJECT = 10,           // the drive did not open or close its tray
  CDRIP_ERR_NOT_SUPPORTED = 11,   // an entry point this library does not offer
  CDRIP_ERR_INTERNAL = 12,        // an unexpected failure, such as memory running out
};

// Reads the settings; a missing file leaves the defaults. Forgets the kept table.
CDRIP_EXPORT int32_t CR_Init(const char* iniPath);
// Ends any rip and forgets the kept table.
CDRIP_EXPORT int32_t CR_DeInit(void);

CDRIP_EXPORT int32_t CR_GetNumCDROM(void);
// Selects the drive of later calls, from 0.
CDRIP_EXPORT int32_t CR_SetActiveCDROM(int32_t index);
// Fills a record of 364 bytes: the drive's name, NUL-terminated within its first 255 bytes,
// then zeros.
CDRIP_EXPORT int32_t CR_GetCDROMParameters(void* record364);

// Reads the table of contents, kept while the medium has not changed.
CDRIP_EXPORT int32_t CR_ReadToc(void);
// The tracks of the last table read; 0 after a failed CR_ReadToc.
CDRIP_EXPORT int32_t CR_GetNumTocEntries(void);
// An index outside 0 to CR_GetNumTocEntries() gives an entry of zeros.
CDRIP_EXPORT TOCENTRY CR_GetTocEntry(int32_t index);
// Writes 0 to *state when a disc is present, 1 otherwise.
CDRIP_EXPORT int32_t CR_IsMediaLoaded(int32_t* state);
// Non-zero while the drive plays audio.
CDRIP_EXPORT int32_t CR_IsAudioPlaying(void);
// Non-zero opens the tray, 0 closes it.
CDRIP_EXPORT int32_t CR_EjectCD(int32_t eject);

// The INDEX 00 of track entry index (from 0) when the disc tells of a pregap before its INDEX 01
// (an image's cue sheet, a drive's Q subchannel once searched: CR_SearchDiscLayout; 0 for a
// first track after LSN 0), else -1.
CDRIP_EXPORT int32_t CR_GetTrackPregap(int32_t index);

// Prepares reading of the sectors from startSector up to, not including, endSector of the
// active drive. *bufferSize gives the bytes the caller's buffer holds and receives the most
// that one chunk will deliver. A range that is not wholly audio of the disc opens nothing.
CDRIP_EXPORT int32_t CR_OpenRipper(int32_t* bufferSize, int32_t startSector, int32_t endSector);
// Places the next sectors in buffer and their byte count in *numBytes: 0 when the range is
// exhausted, and 0 with an error result when reading failed (the buffer holds no audio then,
// and every later chunk fails too). A non-zero *abort gives 0 bytes and CDRIP_ERR_ABORTED.
// A drive is read ahead of the chunks asked for (nReadAhead), on a thread of the rip: the abort
// word of the latest call is watched by that thread until CR_CloseRipper, so it must live until
// then. Once it is set, the drive is read no further until a call finds it clear; a read it
// ended fails the rip at that chunk.
CDRIP_EXPORT int32_t CR_RipChunk(uint8_t* buffer, int32_t* numBytes, int32_t* abort);
CDRIP_EXPORT int32_t CR_CloseRipper(void);

// ---- Secure reading of drives, read offsets, sessions ----
//
// A physical or simulated drive is read through paranoia, which reads every part of the range
// at least twice and compares. A sector that fails is tried again, alone, one drive command a
// try, and a part paranoia cannot verify is read again, up to a budget; then the rip goes on
// with the best data read (silence for a sector that never read, and for no other), and the
// sector is suspicious. A sector is exact when two reads of the drive gave the bytes handed
// out; a drive's cache found answering such re-reads is flushed before them. The rip corrects
// the drive's read offset: a drive with offset +N delivers, for sector s, the audio that
// begins N samples before s, so the range is read N samples later, and the samples only a
// read of the lead-in or lead-out (or of a data track, or of the gap between sessions) could
// give are silence. Setting the abort word of CR_RipChunk from another thread (an atomic
// store) ends a chunk within the drive command under way, and so does CR_CloseRipper the
// reading ahead.
//
// Settings, in the file given to CR_Init:
//   [CD-ROM] nReadRetries     the reads of a sector that fails (drive commands, the failed
//                             command of several sectors it was found in counting as the
//                             first), or of a part paranoia cannot verify, before it is given
//                             up (default 20; paranoia counts its re-reads in fives)
//   [ReadOffsets] VENDOR MODEL=+N
//                             the read offset in samples of the drive that reports that vendor
//                             and model (CR_GetDriveIdentity), as the user gives it
//   [DetectedOffsets] VENDOR MODEL=+N
//                             the offset AccurateRip found on two discs read in that drive
//   [AccurateRipOffsets] VENDOR MODEL=+N
//                             the offset of that model in AccurateRip's list of drives
//                             The three are read again at every CR_OpenRipper, in this order,
//                             the first key found giving the offset; a drive without a key is
//                             read with offset 0.
//
//   [CD-ROM] bSecureOnly      1 reads every drive securely, whatever CR_SetReadMode asked
//                             (default 0); read again at every CR_OpenRipper
//
// On a disc of two sessions (an Enhanced CD: audio, then data) the last audio track ends with
// its session, 11400 sectors before the data track.

// CR_OpenRipper: paranoia cannot read the drive; CR_GetErrorText says why.
enum { CDRIP_ERR_DRIVE = 13 };

#define CDRIP_READ_DIRECT 0        // a disc image, read as stored
#define CDRIP_READ_SECURE 1        // a drive, through paranoia
#define CDRIP_READ_BURST 2         // a drive, each sector read once at full speed
#define CDRIP_OFFSET_UNKNOWN 0     // no key for the drive: offset 0
#define CDRIP_OFFSET_SETTINGS 1    // the drive's key in [ReadOffsets]
#define CDRIP_OFFSET_DETECTED 2    // its key in [DetectedOffsets]
#define CDRIP_OFFSET_ACCURATERIP 3 // its key in [AccurateRipOffsets]

typedef struct {
  char szDrive[64];      // "VENDOR MODEL"; empty for a disc image
  int32_t nReadMode;     // CDRIP_READ_*
  int32_t nReadOffset;   // in samples, as corrected
  int32_t nOffsetSource; // CDRIP_OFFSET_*
  int32_t nStartSector;  // the range of CR_OpenRipper
  int32_t nEndSector;
  int32_t nSuspicious;       // suspicious sectors so far (CR_GetSuspiciousSector)
  int64_t nSectorsRead;      // the sectors of every command the drive was given, each try
                             // counted
  int64_t nSectorsDelivered; // sectors of the range handed out
  int32_t nCacheErrors;      // re-reads the drive answered from its cache in place of the disc
} CDRIPREPORT;

// The active drive's "VENDOR MODEL" as it reports them, into text (size bytes, NUL-terminated,
// cut to fit); empty for a disc image.
CDRIP_EXPORT int32_t CR_GetDriveIdentity(char* text, int32_t size);
// The read offset that the next rip of the active drive corrects, and its CDRIP_OFFSET_ source.
CDRIP_EXPORT int32_t CR_GetReadOffset(int32_t* offset, int32_t* source);
// The open rip's report so far, or the last rip's until the next CR_OpenRipper. It waits for a
// chunk being read: call it between chunks (the CD input does so on its worker).
CDRIP_EXPORT int32_t CR_GetRipReport(CDRIPREPORT* report);
// That rip's suspicious sector at index, from 0, in ascending order; -1 outside.
CDRIP_EXPORT int32_t CR_GetSuspiciousSector(int32_t index);
// The first sector after the audio of the track of entry index of the last table read: the
// next entry's start, or for the last track before the last session the end of its session;
// 0 outside the table.
CDRIP_EXPORT int32_t CR_GetTrackEnd(int32_t index);
// Why the last CR_OpenRipper failed with CDRIP_ERR_DRIVE, as the drive said it, into text
// (size bytes, NUL-terminated); empty otherwise.
CDRIP_EXPORT int32_t CR_GetErrorText(char* text, int32_t size);
// How later rips of a drive read it: CDRIP_READ_SECURE (the default), or CDRIP_READ_BURST, which
// reads each sector once, in order, at the drive's full speed, without paranoia's comparisons.
// A burst rip still corrects the offset and tries a sector that fails again; a sector that never
// reads is silence and suspicious. Nothing in it proves the bytes exact: a caller that reads in
// bursts proves them otherwise (AccurateRip) and reads again securely what it cannot prove.
CDRIP_EXPORT int32_t CR_SetReadMode(int32_t mode);
// The mode the next rip of the active drive reads in: CDRIP_READ_DIRECT for a disc image,
// CDRIP_READ_SECURE when bSecureOnly forces it.
CDRIP_EXPORT int32_t CR_GetReadMode(int32_t* mode);
// A number that changes whenever CR_ReadToc finds a disc other than the last one it read (or
// the same disc put in again), even one swapped between two calls.
CDRIP_EXPORT int32_t CR_GetDiscSerial(void);

// Exported for loaders that look them up; each returns CDRIP_ERR_NOT_SUPPORTED.
CDRIP_EXPORT int32_t CR_GetCDRipVersion(void);
CDRIP_EXPORT int32_t CR_GetActiveCDROM(void);
CDRIP_EXPORT int32_t CR_SelectCDROMType(void);
CDRIP_EXPORT int32_t CR_GetCDROMType(void);
CDRIP_EXPORT int32_t CR_SetCDROMParameters(void);
CDRIP_EXPORT int32_t CR_GetPercentCompleted(void);
CDRIP_EXPORT int32_t CR_GetPeakValue(void);
CDRIP_EXPORT int32_t CR_GetNumberOfJitterErrors(void);
CDRIP_EXPORT int32_t CR_GetJitterPosition(void);
CDRIP_EXPORT int32_t CR_LoadSettings(void);
CDRIP_EXPORT int32_t CR_SaveSettings(void);
CDRIP_EXPORT int32_t CR_NormalizeChunk(void);
CDRIP_EXPORT int32_t CR_ReadCDText(void);
CDRIP_EXPORT int32_t CR_IsUnitReady(void);
CDRIP_EXPORT int32_t CR_PlayTrack(void);
CDRIP_EXPORT int32_t CR_StopPlayTrack(void);
CDRIP_EXPORT int32_t CR_PauseCD(void);
CDRIP_EXPORT int32_t CR_GetCDStatusInfo(void);
CDRIP_EXPORT int32_t CR_LockCD(void);
CDRIP_EXPORT int32_t CR_GetSubChannelTrackInfo(void);
CDRIP_EXPORT int32_t CR_GetPlayPosition(void);
CDRIP_EXPORT int32_t CR_SetPlayPosition(void);
CDRIP_EXPORT int32_t CR_PlaySection(void);
CDRIP_EXPORT int32_t CR_GetLastJitterErrorPosition(void);
CDRIP_EXPORT int32_t CR_GetCurrentRipSector(void);
CDRIP_EXPORT int32_t CR_SetTransportLayer(void);
CDRIP_EXPORT int32_t CR_GetTransportLayer(void);
CDRIP_EXPORT int32_t CR_ScanForC2Errors(void);

// What the disc says of itself: CD-Text, the media catalogue number and the tracks' ISRCs.
// CR_ReadDiscText reads them from the active drive's disc through a handle of its own, so that
// no other call waits for it; a physical drive reads the disc for a few seconds, so call it
// off the user interface's thread. The getters answer from what it found: a track is counted
// from 1 as CR_GetTocEntry's index + 1, and track 0 is the disc. Texts are UTF-8, cut to fit
// the buffer without splitting a character, and empty where the disc has none.
#define CDRIP_TEXT_TITLE 0
#define CDRIP_TEXT_PERFORMER 1
#define CDRIP_TEXT_SONGWRITER 2
CDRIP_EXPORT int32_t CR_ReadDiscText(void);
CDRIP_EXPORT int32_t CR_GetDiscText(int32_t track, int32_t field, char* buffer, int32_t bufferSize);
// 13 digits and a NUL.
CDRIP_EXPORT int32_t CR_GetMediaCatalogNumber(char* buffer14);
// 12 characters and a NUL.
CDRIP_EXPORT int32_t CR_GetTrackISRC(int32_t track, char* buffer13);

// ---- What the disc keeps besides its tracks: pregaps, index points, control bits ----
//
// A drive's table of contents gives each track's start (INDEX 01) and control bits; its
// pregaps (INDEX 00) and index points (INDEX 02 and up) are only in the Q subchannel, and some
// discs set pre-emphasis there only. CR_SearchDiscLayout finds them on a physical or simulated
// drive with a search of a few single-sector reads around each track's start and end (a few
// seconds a disc), not a read of the disc; an image's cue sheet gives them directly. What it
// found is kept for that disc: CR_GetTrackLayout and CR_GetTrackPregap answer from it until
// the disc changes, and from the table before.

// The control bits of a track, in the table and in the Q subchannel.
#define CDRIP_CONTROL_PREEMPHASIS 0x1 // 50/15 us pre-emphasis: play it de-emphasised
#define CDRIP_CONTROL_COPY_PERMITTED 0x2
#define CDRIP_CONTROL_DATA 0x4
#define CDRIP_CONTROL_FOUR_CHANNEL 0x8

// Where the layout came from.
#define CDRIP_LAYOUT_TOC 0        // the table alone: not searched, or no subchannel was given
#define CDRIP_LAYOUT_CUESHEET 1   // an image's cue sheet (INDEX, PREGAP and FLAGS lines)
#define CDRIP_LAYOUT_SUBCHANNEL 2 // the drive's Q subchannel, searched

// INDEX 02 to 99.
#define CDRIP_MAX_INDEXES 98

typedef struct {
  int32_t nStartSector; // INDEX 01
  int32_t nPregap;      // INDEX 00; -1 when the track has none (or it is not known)
  int32_t nTocControl;  // CDRIP_CONTROL_ bits of the table (of an image: its FLAGS)
  int32_t nQControl;    // CDRIP_CONTROL_ bits of the track's Q subchannel; -1 when not read
  int32_t bPreEmphasis; // 1 when either says pre-emphasis
  int32_t bCopyPermitted;
  int32_t nIndexes;                         // INDEX 02 and up: how many follow
  int32_t nIndexSector[CDRIP_MAX_INDEXES];  // ascending
  uint8_t btIndexNumber[CDRIP_MAX_INDEXES]; // 2 to 99, ascending (a disc may skip one)
} CDRIPTRACKLAYOUT;

typedef struct {
  int32_t nSource;         // CDRIP_LAYOUT_*
  int32_t nCommands;       // the drive commands of the search, each of one sector
  int64_t nSectorsRead;    // their sectors
  int32_t nFailedCommands; // commands the drive failed (counted in nCommands)
  int32_t nUnresolved;     // points not found where no Q could be read: a pregap or index
                           // there may be missing
} CDRIPLAYOUTREPORT;

// Searches the active drive's disc through a handle of its own; abort (may be null) is read
// before every command, and a non-zero one ends the search with CDRIP_ERR_ABORTED. A physical
// drive takes a few seconds: call it off the user interface's thread. An image answers at once.
CDRIP_EXPORT int32_t CR_SearchDiscLayout(int32_t* abort);
// The last search's costs; a report of zeros with CDRIP_LAYOUT_TOC (or CUESHEET for an image)
// when the disc was not searched.
CDRIP_EXPORT int32_t CR_GetLayoutReport(CDRIPLAYOUTREPORT* report);
// Track entry index (from 0) of the last table read (CR_ReadToc).
CDRIP_EXPORT int32_t CR_GetTrackLayout(int32_t index, CDRIPTRACKLAYOUT* layout);

// ---- The audio before track 1 ----
//
// When track 1 starts after LSN 0, [0, its INDEX 01) is its pregap, as CR_GetTrackPregap says
// (0), and may hold a hidden track; CR_OpenRipper reads it as any range. CR_ScanHiddenTrack
// reads it (a drive securely, offset corrected; an image as stored) and classes it, stopping at
// the first sound, at the first sector that cannot be read, or at the abort. Near-silence, as
// pressing plants leave, has no sample beyond +/-CDRIP_NEAR_SILENCE_PEAK (below -60 dBFS).
#define CDRIP_NEAR_SILENCE_PEAK 32
#define CDRIP_HIDDEN_NONE 0         // track 1 starts at LSN 0 (or is a data track)
#define CDRIP_HIDDEN_SILENCE 1      // digital silence: every sample 0
#define CDRIP_HIDDEN_NEAR_SILENCE 2 // no sample beyond CDRIP_NEAR_SILENCE_PEAK
#define CDRIP_HIDDEN_AUDIO 3        // a hidden track
#define CDRIP_HIDDEN_UNREADABLE 4   // a sector could not be read before the class was known

typedef struct {
  int32_t nStartSector;     // 0
  int32_t nEndSector;       // track 1's INDEX 01; nStartSector when there is no such audio
  int32_t nClass;           // CDRIP_HIDDEN_*
  int32_t nPeak;            // the largest sample magnitude read, 0 to 32768
  int32_t nFirstSound;      // the first sector with a sample beyond the bound; -1
  int32_t nFirstUnreadable; // the sector that could not be read; -1
  int32_t nSectorsScanned;  // sectors of the range read
  int64_t nSectorsRead;     // sectors of the drive's commands, each try counted
} CDRIPHIDDEN;

// CDRIP_OK with the class, or an error (CDRIP_ERR_ABORTED, CDRIP_ERR_NO_DISC, ...) with what
// was found before it. Through a handle of its own: call it off the user interface's thread.
CDRIP_EXPORT int32_t CR_ScanHiddenTrack(CDRIPHIDDEN* result, int32_t* abort);

// ---- For the rip log ----

// The active drive's firmware revision as its INQUIRY reports it; empty for a disc image.
CDRIP_EXPORT int32_t CR_GetDriveRevision(char* text, int32_t size);
#define CDRIP_LIBRARY_CDIO 0
#define CDRIP_LIBRARY_PARANOIA 1
// The version of libcdio or of libcdio-paranoia this library runs with, "2.1.0".
CDRIP_EXPORT int32_t CR_GetLibraryVersion(int32_t library, char* text, int32_t size);

#ifdef __cplusplus
}
#endif
