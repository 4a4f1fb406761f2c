#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The cue sheet of a batch, from which the disc can be burnt again. Either one FILE per ripped
// track, beside the sheet, each file holding its track from INDEX 01 to the next track's INDEX
// 01, so that a track's pregap (INDEX 00) lies at the end of the file before; or one file that
// holds the whole rip (an image), every track and index point at its place in it.
namespace disc {

struct TCueTrack {
  uint8_t Number = 0;
  std::string File;              // the file's name in the sheet's folder
  bool Mp3 = false;              // the file's type: MP3, else WAVE (any other audio file)
  int32_t Start = 0, End = 0;    // the sectors of the disc the file holds: [Start, End)
  std::optional<int32_t> Pregap; // INDEX 00 on the disc, when the track has a pregap
  // INDEX 02, 03 ... on the disc, ascending, inside the track.
  std::vector<int32_t> Indexes;
  // The track's flags: FLAGS PRE, FLAGS DCP.
  bool PreEmphasis = false, CopyPermitted = false;
  // Known from the disc or a database; empty otherwise.
  std::string Title, Performer, Isrc;
};

// The file of a rip as one image.
struct TCueImage {
  std::string File;
  bool Mp3 = false;
  // The sector of the disc where the file begins: 0 when it holds the audio before the first
  // track, else the first track's INDEX 01.
  int32_t Start = 0;
};

struct TCueSheet {
  uint32_t FreedbId = 0;
  std::string Catalog, Title, Performer; // Catalog: an EAN-13 or a UPC-A
  std::vector<TCueTrack> Tracks;         // the ripped tracks, in the order of the disc
  // The audio before the first track kept in a file of its own (a hidden track), which holds
  // the disc from sector 0 to the first track's INDEX 01: the sheet makes it that track's INDEX
  // 00, as burning programs expect. Empty when it was not kept.
  std::string HiddenFile;
  bool HiddenMp3 = false;
  // The rip as one file, every track in it; the tracks' File and Mp3, and HiddenFile, are then
  // not used.
  std::optional<TCueImage> Image;
};

// A pregap is written only where a file holds it; the pregap of the first track from sector 0
// that no file holds is silence for a burner to write (PREGAP): the digital silence, or near
// silence, before track 1. Index points are written where a file holds them. Text a sheet
// cannot quote (double quotes, line breaks) is made safe, and a catalogue number or ISRC of the
// wrong form is left out.
std::string CueSheetText(const TCueSheet& Sheet);

// The disc's catalogue number as a sheet (and FLAC's CUESHEET block) holds it: an EAN-13, a
// 12-digit UPC-A with a zero before it; empty for a number of another form.
std::string SheetCatalog(const std::string& Catalog);

} // namespace disc
