#pragma once

#include "audio/cd/ACS_CDROM.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// How a batch reads one track of a drive, pass after pass, each pass over the track's file:
// - Secure: once, through paranoia;
// - Proven (a disc AccurateRip knows, read at a known offset): once in a burst, and again
//   securely when AccurateRip does not prove that pass;
// - TestAndCopy (a disc no database knows): twice in bursts, a test and a copy, and again
//   securely when their CRCs differ.
// A test and a copy that agree say that the drive read the track alike twice, not that it read
// the disc's bytes: a sector that reads the same wrong bytes every time passes both, and only
// a database can tell.
class TTrackPasses {
public:
  enum class TPlan { Secure, Proven, TestAndCopy };

  // A new track, read as Plan says.
  void Start(TPlan Plan);
  // The passes done of the track.
  size_t Done() const { return FCrcs.size(); }
  // The mode of the next pass.
  TReadMode Mode() const;
  // After a burst that gave the whole file: its copy CRC, the drive's sectors it read, and
  // whether AccurateRip proves it. True when another pass follows.
  bool Passed(uint32_t CopyCrc, int64_t SectorsRead, bool Proven);
  // The drive's sectors of the passes before the last.
  int64_t EarlierSectorsRead() const { return FEarlierRead; }
  // The first pass's copy CRC, of a track read again.
  std::optional<uint32_t> TestCrc() const;
  // How the track was read, for the log, its last pass in Last; empty for a disc image.
  std::string ReadText(TReadMode Last) const;
  // What the track's row says while the next pass runs.
  std::string AgainHint() const;

private:
  TPlan FPlan = TPlan::Secure;
  std::vector<uint32_t> FCrcs; // of the passes done before the next
  int64_t FEarlierRead = 0;
};
