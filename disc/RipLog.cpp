#include "disc/RipLog.h"

#include "disc/DiscId.h"

#include <cinttypes>
#include <cstdio>

namespace disc {
namespace {

std::string Format(const char* Pattern, auto... Values) {
  char Text[256];
  std::snprintf(Text, sizeof Text, Pattern, Values...);
  return Text;
}

std::string Hex8(uint32_t Value) {
  return Format("%08X", Value);
}

// "Name: Value\n" after Indent, when the value is known.
void AddKnown(std::string& Text, const char* Indent, const char* Name, const std::string& Value) {
  if (!Value.empty())
    Text += Indent + std::string(Name) + ": " + Value + "\n";
}

void AddTrack(std::string& Text, const TLogTrack& Track) {
  Text += Format("\nTrack %2u\n", Track.Number);
  AddKnown(Text, "  ", "Title", Track.Title);
  AddKnown(Text, "  ", "Artist", Track.Artist);
  AddKnown(Text, "  ", "ISRC", Track.Isrc);
  Text += "  File: " + Track.File + "\n";
  Text += Format("  Range: sectors %d to %d (%s)\n", Track.Start, Track.End - 1,
                 SectorTime(Track.End - Track.Start).c_str());
  AddKnown(Text, "  ", "Read", Track.ReadMode);
  if (!Track.ReadMode.empty())
    Text += Format("  Sectors read: %" PRId64 " for %" PRId64 "\n", Track.SectorsRead,
                   Track.SectorsDelivered);
  if (Track.CacheErrors > 0)
    Text += "  Drive cache: " + CacheErrorText(Track.CacheErrors) + "\n";
  if (Track.Checksums) {
    const TTrackChecksums& Sums = *Track.Checksums;
    Text += Format("  Peak level: %.1f %%\n", Sums.PeakPercent());
    Text += "  Copy CRC: " + Hex8(Sums.CopyCrc) + "\n";
    // Alike says the drive read the track alike twice; nothing proves it read the disc right.
    if (Track.TestCrc)
      Text += "  Test CRC: " + Hex8(*Track.TestCrc) +
              (*Track.TestCrc == Sums.CopyCrc ? " (the copy's is the same)\n"
                                              : " (the copy's differs)\n");
    if (Sums.Whole)
      Text += "  AccurateRip CRCs: v1 " + Hex8(Sums.ArV1) + ", v2 " + Hex8(Sums.ArV2) + "\n";
  }
  Text += "  AccurateRip: " +
          (Track.AccurateRip ? Track.AccurateRip->Text() : std::string("being asked")) + "\n";
  Text += "  Suspicious positions:";
  if (Track.Suspicious.empty())
    Text += " none";
  for (size_t I = 0; I < Track.Suspicious.size(); ++I)
    Text += (I == 0 ? " " : ", ") + Track.Suspicious[I];
  Text += "\n";
  Text += Track.Error.empty() ? "  Copy OK\n" : "  Copy failed: " + Track.Error + "\n";
}

} // namespace

std::string CacheErrorText(int32_t Count) {
  return Format("not defeated, %d %s came from it and not from the disc", Count,
                Count == 1 ? "re-read" : "re-reads");
}

std::string SectorTime(int64_t Sectors) {
  return Format("%02" PRId64 ":%02" PRId64 ".%02" PRId64, Sectors / 4500, Sectors / 75 % 60,
                Sectors % 75);
}

std::string AccurateRipSummary(const std::vector<TArResult>& Results) {
  uint32_t Counts[4] = {};
  for (const TArResult& Result : Results)
    ++Counts[static_cast<size_t>(Result.Verdict)];
  std::string Text =
      "AccurateRip: " + std::to_string(Counts[static_cast<size_t>(TArVerdict::Accurate)]) + " of " +
      std::to_string(Results.size()) + " tracks verified";
  const std::pair<TArVerdict, const char*> Others[] = {
      {TArVerdict::NotAccurate, "not accurately ripped"},
      {TArVerdict::NotPresent, "not present in the database"},
      {TArVerdict::NotChecked, "not checked"}};
  for (const auto& [Verdict, Words] : Others)
    if (const uint32_t Count = Counts[static_cast<size_t>(Verdict)])
      Text += ", " + std::to_string(Count) + " " + Words;
  return Text;
}

std::string RipLogText(const TRipLog& Log) {
  std::string Text = "Tavrune " TAVRUNE_VERSION " rip log\n";
  Text += "Date: " + Log.Date + "\n\n";
  AddKnown(Text, "", "Album", Log.Album);
  AddKnown(Text, "", "Artist", Log.Artist);
  AddKnown(Text, "", "Catalogue number", Log.Catalog);
  if (!Log.Album.empty() || !Log.Artist.empty() || !Log.Catalog.empty())
    Text += "\n";
  Text += "Drive: " + Log.Drive.Name + "\n";
  Text += "Read offset: " + std::to_string(Log.Drive.Offset) + " samples (" +
          Log.Drive.OffsetSource + ")\n";
  Text += "Read mode: " + Log.Drive.ReadMode + "\n";

  Text += "\nTable of contents\n";
  Text += "  Track  Start     Length    Start sector  End sector\n";
  for (size_t I = 0; I < Log.Toc.Tracks.size(); ++I) {
    const TTrack& Track = Log.Toc.Tracks[I];
    const int32_t End = TrackEnd(Log.Toc, I);
    Text += Format("  %5u  %s  %s  %12d  %10d%s\n", Track.Number, SectorTime(Track.Lsn).c_str(),
                   SectorTime(End - Track.Lsn).c_str(), Track.Lsn, End - 1,
                   Track.Audio ? "" : "  data");
  }
  Text += Format("  Lead-out at sector %d\n", Log.Toc.LeadOut);

  const TAccurateRipId Id = AccurateRipId(Log.Toc);
  Text += "\nDisc IDs\n";
  Text += "  freedb: " + Format("%08x", Id.Freedb) + "\n";
  Text += "  AccurateRip: " + Id.Text() + "\n";
  Text += "  MusicBrainz: " + MusicBrainzId(Log.Toc) + "\n";
  Text += "\nAccurateRip database: " +
          (Log.AccurateRip.empty() ? std::string("being asked") : Log.AccurateRip) + "\n";
  for (const std::string& Note : Log.OffsetNotes)
    Text += Note + "\n";

  std::vector<TArResult> Verdicts;
  uint32_t Failed = 0;
  for (const TLogTrack& Track : Log.Tracks) {
    AddTrack(Text, Track);
    if (!Track.Error.empty())
      ++Failed;
    else
      Verdicts.push_back(Track.AccurateRip.value_or(TArResult{}));
  }
  if (Log.Finished) {
    const size_t Ripped = Log.Tracks.size() - Failed;
    Text += "\nSummary: " + std::to_string(Ripped) + " of " + std::to_string(Log.Tracks.size()) +
            " tracks ripped; " + AccurateRipSummary(Verdicts) + "\n";
  }
  return Text;
}

} // namespace disc
