/*
 * Reads a cue sheet back in two ways for the tests. CuetoolsTracks has cueconvert rewrite the
 * sheet as a TOC file and collects each track's file, times, indexes, flags and ISRC from its
 * lines. BurnCueSheet parses the sheet with libcue and lays the given files end to end. It turns
 * each track's file-relative indexes into sectors from the start of the disc, adding a PREGAP's
 * silence before its file.
 */
#include "tests/support/CueReadBack.h"

#include <libcue.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>

namespace {

// Deleters that release libcue's sheet and the C file on every return.
struct TCdDelete {
  void operator()(Cd* Sheet) const { cd_delete(Sheet); }
};
struct TFileClose {
  void operator()(FILE* File) const { std::fclose(File); }
};

// "mm:ss:ff" or "0" of a TOC file, in sectors; cuetools writes negative parts where its reading
// went wrong.
int32_t TocTime(const std::string& Text) {
  if (Text == "0")
    return 0;
  int Minutes = 0, Seconds = 0, Frames = 0;
  EXPECT_EQ(std::sscanf(Text.c_str(), "%d:%d:%d", &Minutes, &Seconds, &Frames), 3) << Text;
  // Seventy-five sectors per second: "01:02:03" is (60 + 2) * 75 + 3 = 4653.
  return (Minutes * 60 + Seconds) * 75 + Frames;
}

} // namespace

std::vector<TCuetoolsTrack> CuetoolsTracks(const std::string& CueFile) {
  std::vector<TCuetoolsTrack> Tracks;
  std::istringstream Toc(
      CheckedOutput("cueconvert -o toc " + ShellQuoted(CueFile) + " 2>/dev/null"));
  for (std::string Line; std::getline(Toc, Line);) {
    std::istringstream Words(Line);
    std::string Keyword, Value;
    Words >> Keyword;
    if (Keyword == "TRACK") {
      Tracks.emplace_back();
      continue;
    }
    // Lines before the first TRACK belong to the disc and are ignored.
    if (Tracks.empty())
      continue;
    TCuetoolsTrack& Track = Tracks.back();
    if (Keyword == "FILE") {
      // The name is what lies between the first two quotes; the time after the closing quote is
      // the file start.
      const size_t Open = Line.find('"'), Close = Line.find('"', Open + 1);
      Track.File = Line.substr(Open + 1, Close - Open - 1);
      std::istringstream(Line.substr(Close + 1)) >> Value;
      Track.FileStart = TocTime(Value);
    } else if (Keyword == "ZERO" && Words >> Value) {
      Track.Zero = TocTime(Value);
    } else if (Keyword == "START" && Words >> Value) {
      Track.Start = TocTime(Value);
    } else if (Keyword == "INDEX" && Words >> Value) {
      Track.Indexes.push_back(TocTime(Value));
    } else if (Keyword == "PRE_EMPHASIS") {
      Track.PreEmphasis = true;
    } else if (Keyword == "COPY") {
      Track.CopyPermitted = true;
    } else if (Keyword == "ISRC" && Words >> Value) {
      // Drops the quotes around the ISRC.
      Track.Isrc = Value.substr(1, Value.size() - 2);
    }
  }
  return Tracks;
}

void PrintTo(const TCuetoolsTrack& Track, std::ostream* Out) {
  *Out << "{" << Track.File << " at " << Track.FileStart << ", zero " << Track.Zero << ", start "
       << Track.Start << ", indexes";
  for (const int32_t Index : Track.Indexes)
    *Out << " " << Index;
  *Out << (Track.PreEmphasis ? ", PRE" : "") << (Track.CopyPermitted ? ", DCP" : "") << ", ISRC '"
       << Track.Isrc << "'}";
}

void PrintTo(const TBurntDisc& Disc, std::ostream* Out) {
  for (const TBurntTrack& Track : Disc.Tracks) {
    *Out << "\n  track " << int{Track.Number} << ": INDEX 00 ";
    if (Track.Index0)
      *Out << *Track.Index0;
    else
      *Out << "none";
    *Out << ", INDEX 01 " << Track.Index1 << ", after";
    for (const int32_t Index : Track.Indexes)
      *Out << " " << Index;
    *Out << (Track.PreEmphasis ? ", PRE" : "") << (Track.CopyPermitted ? ", DCP" : "") << ", ISRC '"
         << Track.Isrc << "'";
  }
  *Out << "\n  lead-out " << Disc.LeadOut;
}

TBurntDisc BurnCueSheet(const std::string& CueFile,
                        const std::vector<std::pair<std::string, int32_t>>& Files) {
  // A sheet that cannot be opened or parsed is a test failure and yields an empty disc.
  const std::unique_ptr<FILE, TFileClose> File(std::fopen(CueFile.c_str(), "r"));
  EXPECT_TRUE(File) << CueFile;
  const std::unique_ptr<Cd, TCdDelete> Sheet(File ? cue_parse_file(File.get()) : nullptr);
  EXPECT_TRUE(Sheet) << "libcue cannot read " << CueFile;
  TBurntDisc Disc;
  if (!Sheet)
    return Disc;
  // Where each file lies on the disc, placed as the tracks need them.
  std::map<std::string, int32_t> FileAt;
  size_t Placed = 0;
  int32_t At = 0;
  // Places files in the given order until Name has a position, so files that no track names still
  // take up their sectors. A name never given fails the test and maps to 0.
  const auto Place = [&](const std::string& Name) {
    while (!FileAt.count(Name) && Placed < Files.size()) {
      FileAt[Files[Placed].first] = At;
      At += Files[Placed++].second;
    }
    EXPECT_TRUE(FileAt.count(Name)) << Name << " is not among the files";
    return FileAt[Name];
  };
  for (int Number = 1; Number <= cd_get_ntrack(Sheet.get()); ++Number) {
    const Track* Entry = cd_get_track(Sheet.get(), Number);
    const std::string Name = track_get_filename(Entry);
    const long Index0 = track_get_index(Entry, 0), Index1 = track_get_index(Entry, 1);
    TBurntTrack Track;
    Track.Number = static_cast<uint8_t>(Number);
    // Without an INDEX 00 the track's pregap is a PREGAP: silence before its file.
    const long Silence = Index0 < 0 ? track_get_zero_pre(Entry) : 0;
    // The silence goes before the file only if the file has no place yet; a file already placed
    // does not move.
    if (Silence > 0 && !FileAt.count(Name))
      At += static_cast<int32_t>(Silence);
    const int32_t Start = Place(Name);
    // Indexes in the sheet count from the start of the track's file.
    Track.Index1 = Start + static_cast<int32_t>(Index1);
    if (Silence > 0) {
      Track.Index0 = Track.Index1 - static_cast<int32_t>(Silence);
    } else if (Index0 >= 0 && Index0 < Index1) {
      Track.Index0 = Start + static_cast<int32_t>(Index0);
    } else if (Index0 >= 0) {
      const auto Own =
          std::find_if(Files.begin(), Files.end(), [&](const auto& F) { return F.first == Name; });
      EXPECT_NE(Own, Files.begin()) << "track " << Number << "'s INDEX 00 lies before every file";
      if (Own != Files.begin() && Own != Files.end())
        Track.Index0 = FileAt[std::prev(Own)->first] + static_cast<int32_t>(Index0);
    }
    // Collects indexes 2 up to 99, stopping at the first one the sheet lacks.
    for (int Index = 2; Index < 100 && track_get_index(Entry, Index) >= 0; ++Index)
      Track.Indexes.push_back(Start + static_cast<int32_t>(track_get_index(Entry, Index)));
    Track.PreEmphasis = track_is_set_flag(Entry, FLAG_PRE_EMPHASIS) != 0;
    Track.CopyPermitted = track_is_set_flag(Entry, FLAG_COPY_PERMITTED) != 0;
    if (const char* Isrc = track_get_isrc(Entry))
      Track.Isrc = Isrc;
    Disc.Tracks.push_back(Track);
  }
  // Files after the last track's file still lengthen the disc, so the lead-out is the sum of all
  // lengths plus any PREGAP silence.
  while (Placed < Files.size())
    At += Files[Placed++].second;
  Disc.LeadOut = At;
  return Disc;
}
