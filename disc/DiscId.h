#pragma once

#include "disc/Toc.h"

#include <cstdint>
#include <string>

// The identities a disc is known by, all from its table of contents.
namespace disc {

// The freedb (CDDB) disc ID over every track, data tracks included, and the disc's lead-out.
uint32_t FreedbId(const TToc& Toc);

// The AccurateRip disc ID over the audio tracks: a data track leads a mixed-mode disc and is
// left out; an Enhanced CD's data session is left out but its lead-out is the disc's.
struct TAccurateRipId {
  uint32_t AudioTracks = 0;
  uint32_t Id1 = 0, Id2 = 0, Freedb = 0;

  // "nnn-aaaaaaaa-bbbbbbbb-ffffffff"
  std::string Text() const;
  // The database file's path below the service's base, "x/y/z/dBAR-<Text()>.bin", x, y and z
  // the last three hex digits of Id1, last first.
  std::string DatabasePath() const;
  bool operator==(const TAccurateRipId&) const = default;
};
TAccurateRipId AccurateRipId(const TToc& Toc);

// The MusicBrainz disc ID over the first session (libdiscid), and the TOC as its web service
// takes it for a lookup by TOC: "first last lead-out offsets..." in LBAs. Empty when the TOC
// cannot be a disc (no tracks, more than 99, or sectors out of order).
std::string MusicBrainzId(const TToc& Toc);
std::string MusicBrainzToc(const TToc& Toc);

} // namespace disc
