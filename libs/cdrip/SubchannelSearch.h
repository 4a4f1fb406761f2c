#pragma once

#include "libs/cdrip/DriveReader.h"
#include "platform/DriveRegistry.h"

#include <cstdint>
#include <vector>

namespace cdrip {

// What the Q subchannel tells of one track of the table.
struct TTrackLayout {
  int32_t Pregap = -1;                        // INDEX 00; -1 when the track has none
  std::vector<platform::TTrackIndex> Indexes; // INDEX 02 and up, ascending
  int32_t QControl = -1;                      // the control bits of its Q; -1 when not read
};

struct TLayoutSearch {
  bool Subchannel = false; // false: the drive gave no subchannel, the table is all there is
  std::vector<TTrackLayout> Tracks; // one per track of the table
  uint32_t Commands = 0;            // the drive's commands, one sector each
  uint32_t FailedCommands = 0;
  uint32_t Unresolved = 0; // points the search could not place: no Q could be read there
};

// Finds the pregaps, index points and Q control bits of the audio tracks of a physical or
// simulated drive's disc from the Q subchannel of single sectors, read with READ CD (formatted
// Q, else raw P-W when the drive gives only that), as a search, not a read of the disc:
// - a pregap: the Q of the sector before each track's INDEX 01 tells whether it has one;
//   then the sectors 2 seconds before (the usual pregap) and, failing that, a search back,
//   doubling its steps, and a binary search;
// - index points: the Q of a track's last sector tells its last index; each index after 01
//   is found by a binary search; the control bits come from that Q too.
// A Q frame that is no position (the catalogue number, an ISRC), or reads wrong, is asked of
// the next sectors instead; the time on the disc in each frame says which sector it is of.
// The abort words are read before every command. Returns CDRIP_OK, CDRIP_ERR_ABORTED, or
// CDRIP_ERR_MEDIUM_CHANGED when the disc changed meanwhile.
int32_t SearchLayout(platform::TDisc& Disc, TAbortWords Abort, TLayoutSearch& Result);

} // namespace cdrip
