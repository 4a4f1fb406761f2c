#pragma once

#include "disc/Ctdb.h"
#include "disc/CtdbChecksums.h"
#include "disc/CtdbRecovery.h"
#include "disc/RipAudio.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

// What the CUETools database says of a rip: each track's and the disc's result by the
// database's rules of confidence, and the repair of a rip that differs from an entry.
namespace disc {

enum class TCtdbVerdict {
  Accurate,   // entries with this much confidence hold the track as ripped
  Repaired,   // its file was written again from a repair; then as Accurate
  Differs,    // the database knows the disc, and no entry holds the track as ripped
  NotPresent, // the database has no entry of the disc's length
  NotChecked, // no answer: the lookup failed, or the track's checksums are incomplete
};

struct TCtdbResult {
  TCtdbVerdict Verdict = TCtdbVerdict::NotChecked;
  uint32_t Confidence = 0;
  std::string Where;  // "N samples in 2:01.20-2:01.49", when a repair found the samples
  std::string Reason; // why there is no check (NotChecked)
  // "Accurately ripped (CTDB confidence 5)", "Repaired from the CUETools database: WHERE",
  // "Differs from the CUETools database[: WHERE]", "Not present in the CUETools database",
  // "The CUETools database check could not be made: REASON"
  std::string Text() const;
};

// A repair tried against one entry of the lookup.
struct TCtdbRepairOutcome {
  std::optional<size_t> Entry; // the entry's index in the lookup, when a repair was made
  TCtdbRepair Repair;
  // Why no repair was made ("nothing to repair", "repair needs every audio track of the disc",
  // "the damage is beyond the recovery data (npar 8)" ...).
  std::string Reason;
  // Set by the caller once the changed tracks' files were written again from the repair.
  bool Applied = false;
};

struct TCtdbVerification {
  TCtdbResult Disc;
  std::vector<TCtdbResult> Tracks; // one per audio track of the layout
  std::optional<int32_t> Offset;   // where an entry's disc CRC matched
};

// The results of every track and of the disc. An entry counts for the disc when its TOC string
// is the disc's and it has no errors (its disc CRC matches at an offset); for a track when it
// has no errors, or a repair from it leaves the track as it is, or its track CRC matches at an
// offset. The disc is checked only when every track was ripped, one after another. Repair
// (optional) is what RepairFromCtdb made of the rip.
TCtdbVerification VerifyCtdb(const TToc& Toc, const TCtdbChecksums& Checksums,
                             const TCtdbLookup& Lookup, const TCtdbRepairOutcome* Repair = nullptr);

// Repairs a whole rip that differs from every entry of its length: with the entries that have
// recovery data, most confident first, the offset search, the fetch of the recovery file and
// the repair, until one is accepted. The rip's syndromes are computed once (about a second for
// a full disc). Blocking: call it off the user-interface thread.
TCtdbRepairOutcome RepairFromCtdb(const TRipAudio& Source, const TCtdbChecksums& Checksums,
                                  const TCtdbLookup& Lookup, const std::atomic<bool>* Cancel,
                                  std::chrono::milliseconds Timeout);

} // namespace disc
