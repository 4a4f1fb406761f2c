/*
 * Keeps the passes of one track. Start resets them for a plan, and Mode picks burst or secure from
 * the plan and the CRCs recorded so far. Passed records a burst and says whether another pass
 * follows, and the text methods describe the reading for the log and the row.
 */
#include "batch/TrackPasses.h"

void TTrackPasses::Start(TPlan Plan) {
  FPlan = Plan;
  FCrcs.clear();
  FEarlierRead = 0;
}

TReadMode TTrackPasses::Mode() const {
  switch (FPlan) {
  case TPlan::Proven:
    return FCrcs.empty() ? rmBurst : rmSecure;
  case TPlan::TestAndCopy:
    return FCrcs.size() < 2 ? rmBurst : rmSecure;
  case TPlan::Secure:
    break;
  }
  return rmSecure;
}

bool TTrackPasses::Passed(uint32_t CopyCrc, int64_t SectorsRead, bool Proven) {
  // A secure pass ends the track, so nothing is recorded.
  if (Mode() != rmBurst)
    return false;
  // Proven goes again only when AccurateRip rejects the burst. TestAndCopy always records the
  // test, and after the copy a third, secure pass follows only when the copy's CRC differs from
  // the test's.
  const bool Again = FPlan == TPlan::Proven ? !Proven : FCrcs.empty() || FCrcs.front() != CopyCrc;
  if (Again) {
    FCrcs.push_back(CopyCrc);
    FEarlierRead += SectorsRead;
  }
  return Again;
}

std::optional<uint32_t> TTrackPasses::TestCrc() const {
  if (FCrcs.empty())
    return std::nullopt;
  return FCrcs.front();
}

std::string TTrackPasses::ReadText(TReadMode Last) const {
  if (Last == rmDirect)
    return "";
  if (FPlan == TPlan::TestAndCopy)
    return Last == rmBurst
               ? "twice at full speed, a test and a copy"
               : "securely, through paranoia, after a test and a copy at full speed that differed";
  if (Last == rmBurst)
    return "once at full speed";
  return FCrcs.empty()
             ? "securely, through paranoia"
             : "securely, through paranoia, after a single pass AccurateRip did not prove";
}

std::string TTrackPasses::AgainHint() const {
  if (FPlan != TPlan::TestAndCopy)
    return "AccurateRip did not prove the single pass: reading again";
  return FCrcs.size() < 2 ? "Test read: reading the copy"
                          : "The test and the copy differ: reading again securely";
}
