#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The cue sheet of a batch: one FILE per ripped track, beside the sheet, each file holding its
// track from INDEX 01 to the next track's INDEX 01, so that a track's pregap (INDEX 00) lies at
// the end of the file before.
namespace disc {

struct TCueTrack {
  uint8_t Number = 0;
  std::string File;              // the file's name in the sheet's folder
  bool Mp3 = false;              // the file's type: MP3, else WAVE (any other audio file)
  int32_t Start = 0, End = 0;    // the sectors of the disc the file holds: [Start, End)
  std::optional<int32_t> Pregap; // INDEX 00 on the disc, when the track has a pregap
  // Known from the disc or a database; empty otherwise.
  std::string Title, Performer, Isrc;
};

struct TCueSheet {
  uint32_t FreedbId = 0;
  std::string Catalog, Title, Performer; // Catalog: an EAN-13 or a UPC-A
  std::vector<TCueTrack> Tracks;         // the ripped tracks, in the order of the disc
};

// A pregap is written only where the file before holds it. Text a sheet cannot quote (double
// quotes, line breaks) is made safe, and a catalogue number or ISRC of the wrong form is left out.
std::string CueSheetText(const TCueSheet& Sheet);

} // namespace disc
