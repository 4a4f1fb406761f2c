// Any text for the reader of rip logs, which a user may hand it from anywhere: nothing escapes,
// a log comes only with a table that can be a disc's and tracks that stand in it (or before its
// first track), and what the reader takes from a log the writer writes again, to be read back
// the same and with its SHA-256 line intact.
#include "disc/RipLog.h"
#include "tests/fuzz/FuzzSupport.h"

#include <algorithm>
#include <string_view>

namespace {

// The log the writer makes of what was read.
disc::TRipLog Rewritten(const disc::TLoggedRip& Read) {
  disc::TRipLog Log;
  Log.Toc = Read.Toc;
  Log.Finished = Read.Finished;
  for (const disc::TLoggedTrack& Logged : Read.Tracks) {
    disc::TLogTrack Track;
    Track.Number = Logged.Number;
    Track.File = Logged.File;
    Track.Start = Logged.Start;
    Track.End = Logged.End;
    if (Logged.CopyCrc) {
      Track.Checksums.emplace();
      Track.Checksums->CopyCrc = *Logged.CopyCrc;
      Track.Checksums->Whole = Logged.ArV1 && Logged.ArV2;
      Track.Checksums->ArV1 = Logged.ArV1.value_or(0);
      Track.Checksums->ArV2 = Logged.ArV2.value_or(0);
    }
    Track.SuspiciousSectors = Logged.SuspiciousSectors;
    Track.Error = Logged.Error;
    Log.Tracks.push_back(Track);
  }
  return Log;
}

void Read(std::string_view Text) {
  const disc::TRipLogReading Reading = disc::ReadRipLog(Text);
  Check(Reading.Log.has_value() != !Reading.Error.empty(), "a log or an error, never both");
  if (!Reading.Log)
    return;
  const disc::TLoggedRip& Log = *Reading.Log;
  const disc::TToc& Toc = Log.Toc;
  Check(!Toc.Tracks.empty() && Toc.Tracks.size() <= 99, "a disc has 1 to 99 tracks");
  for (size_t I = 0; I < Toc.Tracks.size(); ++I)
    Check(disc::TrackEnd(Toc, I) > Toc.Tracks[I].Lsn &&
              (I == 0 || Toc.Tracks[I].Lsn > Toc.Tracks[I - 1].Lsn),
          "tracks follow each other and end after they start");
  for (const disc::TLoggedTrack& Track : Log.Tracks) {
    Check(Track.Number == 0
              ? Track.End <= Toc.Tracks.front().Lsn
              : std::ranges::any_of(
                    Toc.Tracks, [&](const disc::TTrack& T) { return T.Number == Track.Number; }),
          "every track is in the table, or before its first track");
    Check(Track.Start <= Track.End, "a range ends after it starts");
    Check((Track.Copy == disc::TLoggedCopy::Failed) == !Track.Error.empty(),
          "a failed copy has its reason");
  }
  // The writer writes the CRCs of the track as read only beside its copy CRC.
  std::vector<disc::TLoggedTrack> Expected = Log.Tracks;
  for (disc::TLoggedTrack& Track : Expected)
    if (!Track.CopyCrc)
      Track.ArV1 = Track.ArV2 = std::nullopt;
  const disc::TRipLogReading Again = disc::ReadRipLog(disc::RipLogText(Rewritten(Log)));
  Check(Again.Log.has_value(), "what the reader takes, the writer writes readably");
  Check(Again.Log->Toc == Toc && Again.Log->Tracks == Expected &&
            Again.Log->Finished == Log.Finished,
        "a log written again reads back the same");
  Check(Again.Log->Seal == disc::TLogSeal::Intact, "a log as written has its own SHA-256 line");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  NothingEscapes([&] { Read(std::string_view(reinterpret_cast<const char*>(Data), Size)); },
                 "the reader of rip logs raised");
  return 0;
}
