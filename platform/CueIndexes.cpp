/*
 * Reads a cue sheet's TRACK and INDEX lines and adds each track's later index points to the disc
 * table, placing each by its distance from that track's INDEX 01. CueTracks turns the text into
 * words line by line, counting FILE lines so each index knows its file. AddCueIndexes then pairs
 * the sheet's tracks with the table's by position and keeps only the indexes that fit.
 */
#include "platform/CueIndexes.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

namespace platform {
namespace {

struct TCueIndex {
  int32_t Number = 0;
  int32_t Frames = 0; // within its FILE
  uint32_t File = 0;  // which FILE line it follows
};

std::vector<std::string_view> Words(std::string_view Line) {
  std::vector<std::string_view> Result;
  constexpr std::string_view Blanks = " \t\r";
  for (size_t At = Line.find_first_not_of(Blanks); At != std::string_view::npos;
       At = Line.find_first_not_of(Blanks, At)) {
    // For the last word find_first_of gives npos, which min clamps to the line's end.
    const size_t End = std::min(Line.find_first_of(Blanks, At), Line.size());
    Result.push_back(Line.substr(At, End - At));
    At = End;
  }
  return Result;
}

// The whole text must be a decimal in [0, Below); a sign, blank or trailing character fails.
std::optional<int32_t> Whole(std::string_view Text, int32_t Below) {
  int32_t Value = 0;
  const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  if (Error != std::errc() || End != Text.data() + Text.size() || Value < 0 || Value >= Below)
    return std::nullopt;
  return Value;
}

// "MM:SS:FF" in frames.
std::optional<int32_t> CueTime(std::string_view Text) {
  // Seconds and frames are the last two digits each, and minutes are all before them. For example,
  // "03:20:10" gives (3*60+20)*75+10 = 15010.
  if (Text.size() < 7 || Text[Text.size() - 3] != ':' || Text[Text.size() - 6] != ':')
    return std::nullopt;
  const auto Minutes = Whole(Text.substr(0, Text.size() - 6), 100);
  const auto Seconds = Whole(Text.substr(Text.size() - 5, 2), 60);
  const auto Frames = Whole(Text.substr(Text.size() - 2), 75);
  if (!Minutes || !Seconds || !Frames)
    return std::nullopt;
  return (*Minutes * 60 + *Seconds) * 75 + *Frames;
}

// The INDEX lines of each TRACK, in the order of the sheet.
std::vector<std::vector<TCueIndex>> CueTracks(std::string_view Text) {
  std::vector<std::vector<TCueIndex>> Tracks;
  uint32_t File = 0;
  while (!Text.empty()) {
    const size_t End = std::min(Text.find('\n'), Text.size());
    const std::vector<std::string_view> Line = Words(Text.substr(0, End));
    // A last line without a newline has End equal to the size, so this empties Text and ends the
    // loop.
    Text.remove_prefix(std::min(End + 1, Text.size()));
    if (Line.empty())
      continue;
    if (Line[0] == "FILE") {
      ++File;
    } else if (Line[0] == "TRACK" && Line.size() >= 3) {
      Tracks.emplace_back();
    } else if (Line[0] == "INDEX" && Line.size() >= 3 && !Tracks.empty()) {
      const auto Number = Whole(Line[1], 100);
      const auto Frames = CueTime(Line[2]);
      if (Number && Frames)
        Tracks.back().push_back({*Number, *Frames, File});
    }
  }
  return Tracks;
}

} // namespace

void AddCueIndexes(std::string_view Text, TDiscToc& Toc) {
  const std::vector<std::vector<TCueIndex>> Tracks = CueTracks(Text);
  if (Tracks.size() != Toc.Tracks.size())
    return;
  for (size_t I = 0; I < Tracks.size(); ++I) {
    TTocTrack& Track = Toc.Tracks[I];
    const TTocTrack* Next = I + 1 < Toc.Tracks.size() ? &Toc.Tracks[I + 1] : nullptr;
    // The next track's pregap, when known, ends this track's indexes before its start.
    const int32_t Bound = !Next ? Toc.LeadOut : Next->Pregap >= 0 ? Next->Pregap : Next->Lsn;
    const TCueIndex* First = nullptr;
    TCueIndex Last;
    for (const TCueIndex& Index : Tracks[I]) {
      // Only the first INDEX 01 anchors the track; an INDEX 00 before it fails the check below.
      if (Index.Number == 1 && !First) {
        First = &Index;
        Last = Index;
        continue;
      }
      if (!First || Index.Number <= Last.Number || Index.File != First->File ||
          Index.Frames <= Last.Frames)
        continue;
      // With INDEX 01 at 750 frames and INDEX 02 at 900, INDEX 02 lies 150 sectors after the
      // track's start.
      const int32_t Lsn = Track.Lsn + (Index.Frames - First->Frames);
      if (Lsn >= Bound)
        break;
      Track.Indexes.push_back({static_cast<uint8_t>(Index.Number), Lsn});
      Last = Index;
    }
  }
}

} // namespace platform
