#pragma once

#include "platform/Subchannel.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// libcdio's handle type (CdIo_t), declared here so that users need not include libcdio.
struct _CdIo;

// The process's CD drives in place of drive letters: the physical drives in libcdio's order,
// then the disc images named under [Images] in <AppDataFolder()>/tavrune/drives.ini (Image1,
// Image2, ...), then the simulated drives of its [Simulated] section (SimulatedDrive.h),
// lettered from D. With none of them, the demo disc: $TAVRUNE_DEMO_DISC when set (for tests),
// else <ProgramFolder()>../share/tavrune/demo.cue, when that file exists. The list is read
// again whenever drives.ini (or the demo disc) changes. Every function is thread-safe.
namespace platform {

// What GetDriveTypeA tells of a root: our letters are CD-ROM drives, others have no root.
inline constexpr uint32_t DRIVE_NO_ROOT_DIR = 1;
inline constexpr uint32_t DRIVE_CDROM = 5;

inline constexpr int32_t CDSectorBytes = 2352;

// Sectors between the sessions of a disc: the first session's lead-out (90 s), the second's
// lead-in (60 s) and the pregap of its first track (2 s).
inline constexpr int32_t SessionGapSectors = (90 + 60 + 2) * 75;

struct TDriveInfo {
  char Letter = 0;
  std::string Name;     // for the user: "D: album", "E: HL-DT-ST DVDRAM GH24NSD1"
  std::string Path;     // the device or the image file
  std::string Identity; // "VENDOR MODEL" as the drive reports them; empty for an image
  std::string Revision; // the drive's firmware revision as it reports it; empty for an image
  bool Virtual = false; // no device: an image, read as stored, or a simulated drive
  bool Simulated = false;
  bool Demo = false; // the demo disc, mounted when there is no other drive
};

// An index point of a track after its INDEX 01.
struct TTrackIndex {
  uint8_t Number = 0; // 2 to 99
  int32_t Lsn = 0;
  bool operator==(const TTrackIndex&) const = default;
};

struct TTocTrack {
  uint8_t Number = 0;
  int32_t Lsn = 0; // the track's first sector (INDEX 01)
  bool Audio = true;
  // INDEX 00 when the track has a pregap before INDEX 01 and the disc tells it (an image's cue
  // sheet does, a drive's table does not); -1 otherwise.
  int32_t Pregap = -1;
  // INDEX 02 and up, ascending, where the disc tells them (an image's cue sheet).
  std::vector<TTrackIndex> Indexes = {};
  // The track's control bits (ControlPreEmphasis, ...) as the table gives them; an image's come
  // from its cue sheet's FLAGS.
  uint8_t Control = 0;
};

struct TDiscToc {
  uint8_t FirstTrack = 1;
  std::vector<TTocTrack> Tracks; // at least one, in ascending order of sector
  int32_t LeadOut = 0;           // the first sector after the last track
  // The first sector of the last session's first track on a disc of several sessions (an
  // Enhanced CD: audio, then data); 0 on a disc of one session.
  int32_t LastSession = 0;

  // The first sector after track I's audio (I from 0): the next track's start, or for the last
  // track before the last session, the end of its session.
  int32_t TrackEnd(size_t I) const;
  // Whether a drive reads Lsn as audio: on the disc, in an audio track, not between sessions.
  bool AudioSector(int32_t Lsn) const;
};

// What a disc says of itself: its CD-Text (UTF-8), its media catalogue number and the ISRCs
// of its tracks. Empty texts where it has none.
struct TDiscTextEntry {
  std::string Title, Performer, Songwriter;
  std::string Isrc; // a track's: 12 characters, country, owner, year and number
};
struct TDiscText {
  TDiscTextEntry Album;
  std::vector<TDiscTextEntry> Tracks; // one per track of the table of contents, in its order
  std::string Catalog;                // 13 digits
};

struct TCdIoDeleter {
  void operator()(_CdIo* Handle) const;
};
using TCdIoPtr = std::unique_ptr<_CdIo, TCdIoDeleter>;

// The disc in a drive, read through a libcdio handle of its own, so that a rip and the
// user interface's queries do not wait on each other. One thread uses it at a time.
class TDisc {
public:
  struct TState;
  explicit TDisc(std::unique_ptr<TState> State);
  ~TDisc();
  TDisc(const TDisc&) = delete;
  TDisc& operator=(const TDisc&) = delete;

  char Letter() const;
  bool Virtual() const;
  bool Simulated() const;
  const TDiscToc& Toc() const;
  // For reading a physical drive through paranoia.
  _CdIo* Handle() const;

  // True, and from then on, once the medium is not the one read: another disc, an image file
  // changed or gone, the tray opened (even if closed again), or the drive left the list. A
  // drive's own media-changed flag is cleared by whoever asks it first, so it is asked in one
  // place and every disc of the drive sees the answer.
  bool Changed();
  // Reads Count sectors of 2352 bytes from Lsn. False when they are not all before the
  // lead-out, the read fails or the medium changed; the buffer then holds no audio.
  bool ReadAudioSectors(int32_t Lsn, uint32_t Count, void* Buffer);
  // A simulated drive's read, as the drive delivers (TSimulatedDrive::Read): the sectors read
  // from Lsn on, -1 when the first is refused. -1 on any other drive.
  long ReadSimulatedSectors(int32_t Lsn, long Count, void* Buffer);
  // One command of a drive: READ CD of the sector Lsn with its subchannel, of which Out gets
  // the SubchannelBytes(Format) bytes. False (errno set) when the drive refuses or fails it, and
  // on a disc image, which has no subchannel: its cue sheet tells what the subchannel would.
  bool ReadSubchannel(int32_t Lsn, TSubchannelFormat Format, uint8_t* Out);
  // The disc's CD-Text, catalogue number and ISRCs. A physical drive reads them from the disc,
  // which takes a few seconds.
  TDiscText ReadText();

private:
  std::unique_ptr<TState> FState;
};

std::vector<TDriveInfo> CDDrives();
// The stand-in of GetDriveTypeA for the root "<Letter>:\".
uint32_t GetDriveType(char Letter);
// Null when there is no disc: no such drive, tray open, or an image that does not open.
std::unique_ptr<TDisc> OpenDisc(char Letter);
// Opens (Eject) or closes the tray. A virtual drive's disc is out while its tray is open, in
// this process only. False when there is no such drive or the drive refused.
bool EjectDrive(char Letter, bool Eject);
// Set by the play engine while it plays from the drive.
void SetDrivePlaying(char Letter, bool Playing);
bool DrivePlaying(char Letter);

} // namespace platform
