#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Generated CUE/BIN disc images: one BIN file of raw 2352-byte sectors and the CUE sheet that
// names its tracks.
namespace tools {

inline constexpr uint32_t SectorBytes = 2352;
inline constexpr uint32_t SectorsPerSecond = 75;

// One track of a generated disc.
struct TTrackSpec {
  bool Data = false;    // a MODE1/2352 data track (blank sectors) instead of audio
  uint32_t Sectors = 0; // from this track's INDEX 01 to the next track's INDEX 00 (or lead-out)
  // Sectors of INDEX 00 before INDEX 01, stored in the image: digital silence before an audio
  // track, blank MODE1 sectors before a data track. As on a disc, they lie in the range of the
  // track before.
  uint32_t Pregap = 0;
  // Where the audio from INDEX 01 on comes from (ignored for data tracks):
  //   "sine HZ [AMPLITUDE]"  amplitude 0..1 (default 0.5), the right channel a little ahead
  //   "chord SEED"           a few soft chords, the seed choosing key and progression
  //   "silence"
  //   "noise SEED"           white noise at half of full scale
  //   "pattern SEED"         every byte from FillPattern
  //   "quiet SEED"           near-silence: zero but for a few samples of +1 or -1, as the
  //                          gaps that pressing plants leave
  //   "wav FILE"             16-bit stereo 44100 Hz PCM, cut or padded with silence to Sectors
  std::string Source = "sine 440";
  // Where the pregap's audio comes from, as Source (audio tracks only). Before track 1, audio
  // other than silence is a hidden track, which a disc holds from sector 0 to track 1's INDEX 01.
  std::string PregapSource = "silence";
  // INDEX 02, 03 ... of the track: sectors from its INDEX 01, ascending, inside the track.
  std::vector<uint32_t> Indexes = {};
  // The track's flags in its control bits: FLAGS PRE (audio only) and FLAGS DCP.
  bool PreEmphasis = false, CopyPermitted = false;

  bool operator==(const TTrackSpec&) const = default;
};

// Where every track ended up in the image, counted in sectors from the start of the BIN file
// (which is LSN 0 of the disc).
struct TDiscLayout {
  std::string CueFile, BinFile;
  std::vector<uint32_t> Starts; // INDEX 01 of each track
  // INDEX 02, 03 ... of each track.
  std::vector<std::vector<uint32_t>> Indexes;
  uint32_t LeadOut = 0; // sectors in the BIN file
};

// What a generated disc says of itself: its cue sheet's CATALOG, and the TITLE, PERFORMER,
// SONGWRITER and ISRC lines that libcdio reads as CD-Text, in UTF-8. Empty fields are left out.
struct TCueText {
  struct TEntry {
    std::string Title, Performer, Songwriter;
    std::string Isrc; // tracks only
    bool operator==(const TEntry&) const = default;
  };
  std::string Catalog; // 13 digits
  TEntry Album;
  std::vector<TEntry> Tracks; // from the first track; tracks beyond have none
  bool operator==(const TCueText&) const = default;
};

// Writes CueFile and a BIN file beside it (same name, ".bin"). Throws std::runtime_error with
// a clear text when a spec is invalid or a file cannot be written; every spec and WAV file is
// checked before either file is made. The disc may hold at most 99 tracks, and its lead-out
// must start by 99:59:74 on the disc, which counts the 2 seconds before track 1: so at most
// 99:57:74 (449849 sectors) of tracks and gaps.
TDiscLayout WriteDiscImage(const std::vector<TTrackSpec>& Tracks, const std::string& CueFile,
                           const TCueText& Text = {});

// Parses the text form of a disc: one track per line, "#" starts a comment to the end of the
// line, blank lines are skipped:
//   audio SECTORS [pregap=N] [index=A,B...] [flags=PRE,DCP] SOURCE...
//   data SECTORS [pregap=N] [flags=DCP]
// SECTORS, N, A, B are a count of sectors or a time MM:SS:FF (75 sectors a second); index=
// gives INDEX 02, 03 ... from the track's INDEX 01. An Enhanced CD is a data track last with
// the 11400 sectors between the sessions as its pregap (pregap=02:32:00). A line
// "pregap N SOURCE..." gives the next track (audio) a pregap of N sectors of that audio: before
// the first track, the audio before track 1 (a hidden track, or "quiet SEED"). Before the
// first track, lines "catalog DIGITS", "title TEXT",
// "performer TEXT" and "songwriter TEXT" give the disc's text; after a track, "title",
// "performer", "songwriter" and "isrc CODE" give that track's. TEXT may be quoted ("#" then
// belongs to it). The texts go to CueText. Throws std::runtime_error naming the line on a
// syntax error.
std::vector<TTrackSpec> ParseDiscDescription(std::string_view Text, TCueText* CueText = nullptr);

// The bytes of "pattern SEED" from byte Offset of the track (counted from INDEX 01) on. Any
// range can be made on its own, so that a test can check any part of a track.
void FillPattern(uint64_t Seed, uint64_t Offset, std::span<uint8_t> Bytes);

} // namespace tools
