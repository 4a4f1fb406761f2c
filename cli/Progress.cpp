/*
 * Draws the rip's progress. On a terminal each drawing returns to the start of the line and clears
 * it, so the bar is rewritten in place, and a final drawing ends the line so it stays. Elsewhere
 * only Note and Done write, one line each. Waiting and Started set the track, title and batch
 * index that Head prints, and Started also sets the clock and length that Speed divides, so Update
 * and Done are expected after Started for the same track.
 */
#include "cli/Progress.h"

#include "runtime/Text.h"

#include <unistd.h>

#include <algorithm>

namespace cli {
namespace {

constexpr int BarWidth = 24;

// snprintf cuts the text to 511 characters plus the terminator.
std::string Printed(const char* Pattern, auto... Values) {
  char Text[512];
  std::snprintf(Text, sizeof Text, Pattern, Values...);
  return Text;
}

} // namespace

TProgress::TProgress(std::FILE* Out, size_t Tracks)
    : FOut(Out), FTerminal(isatty(fileno(Out)) != 0), FTracks(Tracks) {}

void TProgress::Note(const std::string& Text) {
  std::fprintf(FOut, "%s%s\n", FTerminal ? "\r\033[K" : "", Text.c_str());
  std::fflush(FOut);
}

void TProgress::Waiting(int32_t Track, const std::string& Title) {
  FTrack = Track;
  FTitle = Utf8Prefix(Title, 28);
  ++FIndex;
  if (FTerminal)
    Draw(Head() + "  asking AccurateRip", false);
}

void TProgress::Started(int32_t Track, const std::string& Title, double Seconds) {
  // A track announced by Waiting has already counted itself, so Started steps the index only for a
  // new track or on the first call; Waiting(3) then Started(3) advances it once.
  if (Track != FTrack || FIndex == 0)
    ++FIndex;
  FTrack = Track;
  FTitle = Utf8Prefix(Title, 28);
  FSeconds = Seconds;
  FPercent = 0;
  FStart = std::chrono::steady_clock::now();
  Update(0);
}

void TProgress::Update(int32_t Percent) {
  FPercent = std::clamp(Percent, 0, 100);
  if (!FTerminal)
    return;
  // Filled cells in proportion: 50 % fills 12 of the 24 cells.
  const int Filled = FPercent * BarWidth / 100;
  Draw(Head() + "  [" + std::string(static_cast<size_t>(Filled), '#') +
           std::string(static_cast<size_t>(BarWidth - Filled), '-') + "] " +
           Printed("%3d %%  %5.1fx", FPercent, Speed()),
       false);
}

void TProgress::Done(const std::string& Result, int64_t ReRead) {
  FPercent = 100;
  Draw(Head() + "  " + Result +
           Printed("  %.1fx  %lld sectors re-read", Speed(), static_cast<long long>(ReRead)),
       true);
}

std::string TProgress::Head() const {
  return Printed("%2zu/%zu  %02d %-28s", FIndex, FTracks, FTrack, FTitle.c_str());
}

double TProgress::Speed() const {
  const double Taken =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count();
  // Seconds of audio done over seconds taken: a 300-second track at 50 % after 15 seconds gives
  // 10x; before any time has passed it gives 0.
  return Taken > 0 ? FSeconds * FPercent / 100 / Taken : 0;
}

void TProgress::Draw(const std::string& Line, bool Final) {
  if (FTerminal)
    std::fprintf(FOut, "\r\033[K%s%s", Line.c_str(), Final ? "\n" : "");
  else if (Final)
    std::fprintf(FOut, "%s\n", Line.c_str());
  std::fflush(FOut);
}

} // namespace cli
