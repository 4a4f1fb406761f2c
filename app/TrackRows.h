#pragma once

#include <cstdint>

// Which track each row of the track grid shows. Row 0 is the header; row 1 shows track 0 (the
// audio before track 1) when the disc has a hidden track, else track 1, and the rows after it
// the tracks after that one.
struct TTrackRows {
  bool Hidden = false; // the grid lists the hidden track

  int32_t TrackOf(int Row) const { return Row - (Hidden ? 1 : 0); }
  int RowOf(int32_t Track) const { return Track + (Hidden ? 1 : 0); }
};
