#pragma once

#include "libs/cdrip/Ripper.h"

#include <cstdint>
#include <memory>

namespace cdrip {

// What the audio before track 1 holds, as far as it was read.
struct THiddenScan {
  int32_t Start = 0, End = 0; // [LSN 0, track 1's INDEX 01); empty when track 1 starts the disc
  int32_t Class = CDRIP_HIDDEN_NONE;
  int32_t Peak = 0;        // the largest sample magnitude read
  int32_t FirstSound = -1; // the first sector with a sample beyond the near-silence bound
  int32_t FirstUnreadable = -1;
  int32_t SectorsScanned = 0; // sectors of the range read before the class was known
  uint64_t SectorsRead = 0;   // sectors of the drive's commands
};

// Reads the audio before track 1 of Disc and classes it: digital silence, near-silence (no
// sample beyond CDRIP_NEAR_SILENCE_PEAK), or audio, which ends the read at its first loud
// sector. A drive is read securely with its read offset corrected, and the first sector that
// fails ends the read (CDRIP_HIDDEN_UNREADABLE): a drive that cannot read before track 1 costs
// two commands, not a budget of tries of every sector. An image is read as stored. Returns
// CDRIP_OK, or the reading's error (CDRIP_ERR_ABORTED, ...) with what was found so far.
int32_t ScanHiddenTrack(std::unique_ptr<platform::TDisc> Disc, TReadSettings Settings,
                        TAbortWords Abort, THiddenScan& Scan);

} // namespace cdrip
