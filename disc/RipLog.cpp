/*
 * Writes the text rip log and reads it back. RipLogText builds the header, drive, table of
 * contents, disc IDs, database lines, one entry per track and, once the rip is finished, a
 * summary, then appends a SHA-256 line over all the text before it. ReadRipLog parses such a log
 * with TLogReader. Lines that are not indented open sections, and indented lines go to the current
 * section; a required line that is missing or malformed throws EUnreadable, which ReadRipLog turns
 * into an error string. SealOf checks the hash line against the text, taking "\r\n" as "\n".
 */
#include "disc/RipLog.h"

#include "disc/DiscId.h"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <utility>

namespace disc {
namespace {

// Output longer than 255 characters is cut by snprintf to fit the buffer.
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

// The SHA-256 of Text, as 64 lowercase hex digits.
std::string Sha256(std::string_view Text) {
  unsigned char Digest[EVP_MAX_MD_SIZE];
  unsigned int Size = 0;
  // On a digest failure the result is empty, so no seal can match it.
  if (!EVP_Digest(Text.data(), Text.size(), Digest, &Size, EVP_sha256(), nullptr))
    return "";
  std::string Hex;
  for (unsigned int I = 0; I < Size; ++I)
    Hex += Format("%02x", Digest[I]);
  return Hex;
}

// The writer and SealOf share this label, so the reader strips exactly what the writer wrote.
constexpr std::string_view SealLabel = "SHA-256: ";

// The pregap, index points and pre-emphasis of a track whose INDEX 01 is at Index1.
void AddIndexes(std::string& Text, const TLogTrack& Track, int32_t Index1) {
  if (Track.IndexesKnown) {
    // A pregap is shown only when it starts before INDEX 01. Example: pregap 1000, Index1 1150
    // gives "00:02.00 (sectors 1000 to 1149)".
    if (Track.Pregap && *Track.Pregap < Index1)
      Text += Format("  Pregap: %s (sectors %d to %d)\n",
                     SectorTime(Index1 - *Track.Pregap).c_str(), *Track.Pregap, Index1 - 1);
    else
      Text += "  Pregap: none\n";
    std::string Points;
    // The stored points follow INDEX 01, so they are numbered from 02, and their times are counted
    // from INDEX 01.
    for (size_t I = 0; I < Track.Indexes.size(); ++I)
      Points += Format("%s%02zu at %s (sector %d)", I == 0 ? "" : ", ", I + 2,
                       SectorTime(Track.Indexes[I] - Index1).c_str(), Track.Indexes[I]);
    AddKnown(Text, "  ", "Index points", Points);
  }
  Text += std::string("  Pre-emphasis: ") +
          (!Track.PreEmphasis   ? "no"
           : Track.Deemphasised ? "yes, the file holds the audio de-emphasised"
                                : "yes, the file holds the audio as read, tagged with the flag") +
          "\n";
}

// What AccurateRip's database holds of each version of the track's CRCs.
void AddDatabaseCrcs(std::string& Text, const TTrackChecksums& Sums, const TArResult& Result) {
  // Database CRCs are shown only for whole tracks whose verdict is Accurate or NotAccurate.
  if (!Sums.Whole ||
      (Result.Verdict != TArVerdict::Accurate && Result.Verdict != TArVerdict::NotAccurate))
    return;
  const auto Version = [&](const char* Name, uint32_t Crc, const std::optional<uint32_t>& Theirs,
                           uint32_t Confidence, bool Moved) {
    Text += Format("  AccurateRip %s: %08X", Name, Crc);
    if (!Theirs) {
      Text += Format(", no match among %u submissions\n", Result.Total);
      return;
    }
    // Only v1 can be reported as moved, and only when a pressing offset is present, so the
    // dereference below always has a value.
    if (Moved)
      Text += Format("; the database's %08X matches at pressing offset %+d", *Theirs,
                     *Result.PressingOffset);
    else
      Text += Format(" matches the database's %08X", *Theirs);
    Text += Format(", confidence %u of %u\n", Confidence, Result.Total);
  };
  Version("v1", Sums.ArV1, Result.V1Crc, Result.V1Confidence, Result.PressingOffset.has_value());
  Version("v2", Sums.ArV2, Result.V2Crc, Result.V2Confidence, false);
  if (Result.TopCrc)
    Text += Format("  AccurateRip's most confident CRC: %08X, confidence %u of %u\n",
                   *Result.TopCrc, Result.TopConfidence, Result.Total);
}

void AddTrack(std::string& Text, const TLogTrack& Track, const TToc& Toc,
              const std::string& Database) {
  Text += Format("\nTrack %2u\n", Track.Number);
  AddKnown(Text, "  ", "Title", Track.Title);
  AddKnown(Text, "  ", "Artist", Track.Artist);
  AddKnown(Text, "  ", "ISRC", Track.Isrc);
  Text += "  File: " + Track.File + "\n";
  Text += Format("  Range: sectors %d to %d (%s)\n", Track.Start, Track.End - 1,
                 SectorTime(Track.End - Track.Start).c_str());
  // Track 0 has no table entry and gets no index lines. A numbered track missing from the table
  // falls back to its own start.
  if (Track.Number > 0) {
    const auto Entry = std::ranges::find(Toc.Tracks, Track.Number, &TTrack::Number);
    AddIndexes(Text, Track, Entry != Toc.Tracks.end() ? Entry->Lsn : Track.Start);
  }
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
  if (Track.AccurateRip && Track.Checksums)
    AddDatabaseCrcs(Text, *Track.Checksums, *Track.AccurateRip);
  // A database status that starts with "not asked" is repeated in every track; any other status
  // without a result reads "being asked".
  Text += "  CUETools database: " +
          (Track.Ctdb                            ? Track.Ctdb->Text()
           : Database.rfind("not asked", 0) == 0 ? Database
                                                 : std::string("being asked")) +
          "\n";
  Text += "  Suspicious positions:";
  if (Track.Suspicious.empty())
    Text += " none";
  for (size_t I = 0; I < Track.Suspicious.size(); ++I)
    Text += (I == 0 ? " " : ", ") + Track.Suspicious[I];
  Text += "\n";
  if (!Track.Error.empty())
    Text += "  Copy failed: " + Track.Error + "\n";
  else if (Track.SuspiciousSectors > 0)
    Text += "  Copy finished with " + SuspiciousText(Track.SuspiciousSectors) + "\n";
  else
    Text += "  Copy OK\n";
}

// What the CUETools database proved of a batch, when it knows the disc: "CUETools database: 3
// of 4 tracks verified, 1 repaired, 1 differs"; empty otherwise.
std::string CtdbSummary(const std::vector<TCtdbResult>& Results) {
  // A repaired track counts as verified and also as repaired. Example: Accurate, Repaired, Differs
  // and NotPresent give "2 of 4 tracks verified, 1 repaired, 1 differs".
  size_t Verified = 0, Repaired = 0, Differ = 0;
  for (const TCtdbResult& Result : Results) {
    Verified +=
        Result.Verdict == TCtdbVerdict::Accurate || Result.Verdict == TCtdbVerdict::Repaired;
    Repaired += Result.Verdict == TCtdbVerdict::Repaired;
    Differ += Result.Verdict == TCtdbVerdict::Differs;
  }
  // When nothing was verified and nothing differs, the database is taken not to know the disc.
  if (Verified + Differ == 0)
    return "";
  std::string Text = "CUETools database: " + std::to_string(Verified) + " of " +
                     std::to_string(Results.size()) + " tracks verified";
  if (Repaired > 0)
    Text += ", " + std::to_string(Repaired) + " repaired";
  if (Differ > 0)
    Text += ", " + std::to_string(Differ) + (Differ == 1 ? " differs" : " differ");
  return Text;
}

} // namespace

std::string SuspiciousText(size_t Count) {
  return std::to_string(Count) + (Count == 1 ? " suspicious position" : " suspicious positions");
}

std::string CacheErrorText(int32_t Count) {
  return Format("not defeated, %d %s came from it and not from the disc", Count,
                Count == 1 ? "re-read" : "re-reads");
}

std::string SectorTime(int64_t Sectors) {
  // 75 sectors make a second and 4500 make a minute. Example: 14440 gives 3 minutes, 14440/75 % 60
  // = 12 seconds and 14440 % 75 = 40 frames, which is "03:12.40".
  return Format("%02" PRId64 ":%02" PRId64 ".%02" PRId64, Sectors / 4500, Sectors / 75 % 60,
                Sectors % 75);
}

std::string AccurateRipSummary(const std::vector<TArResult>& Results) {
  uint32_t Counts[4] = {};
  // Each verdict, cast to an index, selects one of the four counters.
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
  // TAVRUNE_VERSION is joined to the literals at compile time, so it must be a string literal.
  std::string Text = "Tavrune " TAVRUNE_VERSION " rip log\n";
  Text += "Date: " + Log.Date + "\n\n";
  AddKnown(Text, "", "Album", Log.Album);
  AddKnown(Text, "", "Artist", Log.Artist);
  AddKnown(Text, "", "Catalogue number", Log.Catalog);
  AddKnown(Text, "", "Barcode", Log.Barcode);
  // The blank line follows the album block only when that block printed at least one line.
  if (!Log.Album.empty() || !Log.Artist.empty() || !Log.Catalog.empty() || !Log.Barcode.empty())
    Text += "\n";
  Text += "Drive: " + Log.Drive.Name + "\n";
  AddKnown(Text, "", "Firmware revision", Log.Drive.Firmware);
  Text += "Read offset: " + std::to_string(Log.Drive.Offset) + " samples (" +
          Log.Drive.OffsetSource + ")\n";
  Text += "Read mode: " + Log.Drive.ReadMode + "\n";
  std::string Libraries;
  if (!Log.CdioVersion.empty())
    Libraries = "libcdio " + Log.CdioVersion;
  if (!Log.ParanoiaVersion.empty())
    Libraries +=
        (Libraries.empty() ? "" : ", ") + std::string("libcdio-paranoia ") + Log.ParanoiaVersion;
  AddKnown(Text, "", "Libraries", Libraries);
  AddKnown(Text, "", "Format", Log.Format);
  AddKnown(Text, "", "Encoder settings", Log.EncoderSettings);
  std::string Indexes = Log.IndexSource;
  if (Log.IndexSearchSectors)
    Indexes += Format(", %" PRId64 " sectors read", *Log.IndexSearchSectors);
  AddKnown(Text, "", "Pregaps and index points", Indexes);

  Text += "\nTable of contents\n";
  Text += "  Track  Start     Length    Start sector  End sector\n";
  for (size_t I = 0; I < Log.Toc.Tracks.size(); ++I) {
    const TTrack& Track = Log.Toc.Tracks[I];
    // TrackEnd is the first sector after the track, so End - 1 is printed as the last sector.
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
  Text += "CUETools database: " + (Log.Ctdb.empty() ? std::string("being asked") : Log.Ctdb) + "\n";
  for (const std::string& Note : Log.CtdbNotes)
    Text += Note + "\n";

  std::vector<TArResult> Verdicts;
  std::vector<TCtdbResult> Ctdb;
  // Failed tracks feed none of these counters, yet every total below divides by all tracks, so a
  // failed track counts against the rip.
  size_t Exact = 0, Suspicious = 0, Either = 0;
  for (const TLogTrack& Track : Log.Tracks) {
    AddTrack(Text, Track, Log.Toc, Log.Ctdb);
    if (!Track.Error.empty())
      continue;
    // A track not answered yet adds a default-built result, so the summaries still have one entry
    // for each track without an error.
    Verdicts.push_back(Track.AccurateRip.value_or(TArResult{}));
    Ctdb.push_back(Track.Ctdb.value_or(TCtdbResult{}));
    Either += (Track.AccurateRip && Track.AccurateRip->Verdict == TArVerdict::Accurate) ||
              Ctdb.back().Verdict == TCtdbVerdict::Accurate ||
              Ctdb.back().Verdict == TCtdbVerdict::Repaired;
    // The conditional picks which counter to increment by reference.
    ++(Track.SuspiciousSectors > 0 ? Suspicious : Exact);
  }
  if (Log.Finished) {
    // A track with suspicious positions has a file, but not one to count as ripped.
    Text += "\nSummary: " + std::to_string(Exact) + " of " + std::to_string(Log.Tracks.size()) +
            " tracks ripped";
    if (Suspicious > 0)
      Text += ", " + std::to_string(Suspicious) + " with suspicious positions";
    Text += "; " + AccurateRipSummary(Verdicts);
    // The CUETools database is counted where it knows the disc.
    if (const std::string Known = CtdbSummary(Ctdb); !Known.empty())
      Text += "; " + Known + "; " + std::to_string(Either) + " of " +
              std::to_string(Log.Tracks.size()) + " tracks verified by either";
    Text += "\n";
  }
  Text += "\n";
  // The hash covers everything before the seal line, including the newline just before it; SealOf
  // rebuilds exactly that span.
  return Text + std::string(SealLabel) + Sha256(Text) + "\n";
}

} // namespace disc

namespace disc {
namespace {

// Why a log cannot be read; it leaves the reader as its error.
struct EUnreadable {
  // The message ReadRipLog returns as its error.
  std::string Why;
};

[[noreturn]] void Unreadable(std::string Why) {
  throw EUnreadable{std::move(Why)};
}

// Nothing a CD holds lies beyond 100 minutes.
constexpr int32_t MaxSectors = 100 * 60 * 75;

std::string_view TrimmedLeft(std::string_view Text) {
  const size_t First = Text.find_first_not_of(' ');
  // A line made only of spaces gives an empty view.
  return First == std::string_view::npos ? std::string_view() : Text.substr(First);
}

// What follows Label at the start of Line.
std::optional<std::string_view> After(std::string_view Line, std::string_view Label) {
  if (!Line.starts_with(Label))
    return std::nullopt;
  return Line.substr(Label.size());
}

std::vector<std::string_view> Words(std::string_view Line) {
  std::vector<std::string_view> Result;
  // Only spaces separate words, so tabs stay inside a word.
  for (size_t At = 0; At < Line.size();) {
    const size_t First = Line.find_first_not_of(' ', At);
    if (First == std::string_view::npos)
      break;
    // When there is no further space, find gives npos, and min clamps the end to the line's size.
    const size_t End = std::min(Line.find(' ', First), Line.size());
    Result.push_back(Line.substr(First, End - First));
    At = End;
  }
  return Result;
}

// The whole of Text as a number; none for anything else.
template <typename T> std::optional<T> WholeNumber(std::string_view Text, int Base = 10) {
  T Value{};
  const char* End = Text.data() + Text.size();
  const auto [Last, Error] = std::from_chars(Text.data(), End, Value, Base);
  // Rejects empty text, overflow and trailing characters; from_chars also takes no leading spaces,
  // no '+' and, for unsigned types, no '-'.
  if (Text.empty() || Error != std::errc() || Last != End)
    return std::nullopt;
  return Value;
}

// A CRC as the log writes it: eight hex digits.
std::optional<uint32_t> Crc(std::string_view Text) {
  if (Text.size() != 8)
    return std::nullopt;
  return WholeNumber<uint32_t>(Text, 16);
}

// Whether the log's SHA-256 line, when it has one, is its text's: "SHA-256: " and 64 hex digits
// as the last line, over the bytes before it with "\r\n" taken as "\n". A line of that form
// with lines after it is a change too.
TLogSeal SealOf(std::string_view Text) {
  // The last such line is the one checked; a seal on the very first line has no newline before it
  // and is not found.
  const size_t At = Text.rfind("\nSHA-256: ");
  if (At == std::string_view::npos)
    return TLogSeal::None;
  std::string_view Line = Text.substr(At + 1);
  // After holds the rest of the text, starting at the seal line's newline.
  const std::string_view After = Line.substr(std::min(Line.find('\n'), Line.size()));
  // What remains is only the digits, with the label and the line end removed.
  Line = Line.substr(SealLabel.size(), Line.size() - After.size() - SealLabel.size());
  if (Line.ends_with('\r'))
    Line.remove_suffix(1);
  if (Line.size() != 64 ||
      Line.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
    return TLogSeal::None;
  std::string Sealed;
  // Drops each '\r' that stands directly before a '\n' within the sealed span, to match the "\n"
  // text the writer hashed.
  for (size_t I = 0; I <= At; ++I)
    if (!(Text[I] == '\r' && I + 1 <= At && Text[I + 1] == '\n'))
      Sealed += Text[I];
  std::string Given(Line);
  // Uppercase hex digits are lowered, because Sha256 returns lowercase.
  std::ranges::transform(Given, Given.begin(),
                         [](char C) { return C >= 'A' && C <= 'F' ? C + 32 : C; });
  // The log counts as changed when the hash differs or when anything other than line ends follows
  // the seal line.
  return Given == Sha256(Sealed) && After.find_first_not_of("\r\n") == std::string_view::npos
             ? TLogSeal::Intact
             : TLogSeal::Changed;
}

std::string TrackName(unsigned Number) {
  return "the entry of track " + std::to_string(Number);
}

class TLogReader {
public:
  TLoggedRip Read(std::string_view Text);

private:
  enum class TSection { None, Toc, Ids, Track };

  void TopLine(std::string_view Line);
  void TocLine(std::string_view Line);
  void IdLine(std::string_view Line);
  void TrackLine(std::string_view Line);
  [[noreturn]] void Bad(const char* What) const;
  // The entry's last line: how the copy ended.
  void Result(TLoggedCopy Copy, size_t Suspicious, std::string_view Error);
  void EndSection();
  void CheckToc() const;

  TLoggedRip FLog;
  TSection FSection = TSection::None;
  // FTocSeen is set by the heading and FTocWhole by the lead-out line; a section that closes
  // between them is cut.
  bool FTocSeen = false, FTocWhole = false;
  // The track entry being read, and which of the lines it needs it has had.
  TLoggedTrack FTrack;
  // Checked when the entry closes, so an entry missing its file, range or result makes the log
  // unreadable.
  bool FHasFile = false, FHasRange = false, FHasResult = false;
};

TLoggedRip TLogReader::Read(std::string_view Text) {
  // An editor may have put a byte-order mark before it.
  if (Text.starts_with("\xEF\xBB\xBF"))
    Text.remove_prefix(3);
  if (Text.empty())
    Unreadable("the log is empty");
  const std::string_view First = Text.substr(0, Text.find('\n'));
  const std::optional<std::string_view> Rest = After(First, "Tavrune ");
  // The first line must be "Tavrune <version> rip log"; a space straight after "Tavrune " means
  // there is no version.
  if (!Rest || Rest->starts_with(' ') ||
      !(Rest->ends_with(" rip log") || Rest->ends_with(" rip log\r")))
    Unreadable("it is not a rip log of Tavrune");
  // The version is the first word after "Tavrune ".
  FLog.Version = Rest->substr(0, Rest->find(' '));
  // The program ends every line it writes: a log without that end was cut.
  if (Text.back() != '\n')
    Unreadable("the log is cut: its last line is not whole");
  // The seal is judged on the whole text before any line is parsed.
  FLog.Seal = SealOf(Text);
  Text.remove_prefix(First.size() + 1);
  while (!Text.empty()) {
    std::string_view Line = Text.substr(0, Text.find('\n'));
    Text.remove_prefix(Line.size() + 1);
    // A copy that went through another system may end its lines in "\r\n".
    while (Line.ends_with('\r'))
      Line.remove_suffix(1);
    // Indented lines outside a known section are passed over.
    if (Line.empty())
      EndSection();
    else if (Line.front() != ' ')
      TopLine(Line);
    else if (FSection == TSection::Toc)
      TocLine(TrimmedLeft(Line));
    else if (FSection == TSection::Ids)
      IdLine(TrimmedLeft(Line));
    else if (FSection == TSection::Track)
      TrackLine(TrimmedLeft(Line));
  }
  // Closes the last section when the log ends without a blank line.
  EndSection();
  if (!FTocSeen)
    Unreadable("the log has no table of contents");
  // Track 0 is the audio before the first track, where the disc has some.
  for (const TLoggedTrack& Track : FLog.Tracks)
    if (Track.Number == 0 ? Track.End > FLog.Toc.Tracks.front().Lsn
                          : std::ranges::none_of(FLog.Toc.Tracks, [&](const TTrack& Entry) {
                              return Entry.Number == Track.Number;
                            }))
      Unreadable("track " + std::to_string(Track.Number) +
                 " is not in the log's table of contents");
  return std::move(FLog);
}

void TLogReader::TopLine(std::string_view Line) {
  // A top line closes the running section even when no blank line comes before it.
  EndSection();
  const std::vector<std::string_view> Parts = Words(Line);
  if (Line == "Table of contents") {
    if (FTocSeen)
      Unreadable("the log has two tables of contents");
    FTocSeen = true;
    FSection = TSection::Toc;
  } else if (Line == "Disc IDs") {
    FSection = TSection::Ids;
  } else if (Parts.size() == 2 && Parts[0] == "Track") {
    const std::optional<unsigned> Track = WholeNumber<unsigned>(Parts[1]);
    if (!Track || *Track > 99)
      Unreadable("a track entry cannot be read: " + std::string(Line));
    FTrack = {};
    FTrack.Number = static_cast<uint8_t>(*Track);
    // Reset for the new entry, so lines from the previous entry cannot satisfy this one.
    FHasFile = FHasRange = FHasResult = false;
    FSection = TSection::Track;
  } else if (const auto Offset = After(Line, "Read offset: ")) {
    // "6 samples (the settings)"
    const size_t Open = Offset->find('(');
    // Takes the text between the first '(' and the closing ')'. Example: "6 samples (the
    // settings)" gives "the settings".
    if (Open != std::string_view::npos && Offset->ends_with(')'))
      FLog.OffsetSource = Offset->substr(Open + 1, Offset->size() - Open - 2);
  } else if (const auto Database = After(Line, "AccurateRip database: ")) {
    FLog.Database = *Database;
  } else if (Line.starts_with("Summary:")) {
    FLog.Finished = true;
  }
}

void TLogReader::TocLine(std::string_view Line) {
  // Lines after the lead-out are a later version's: passed over.
  if (FTocWhole)
    return;
  if (const auto LeadOut = After(Line, "Lead-out at sector ")) {
    const std::optional<int32_t> Sector = WholeNumber<int32_t>(*LeadOut);
    if (!Sector)
      Unreadable("the lead-out of the log's table of contents cannot be read");
    FLog.Toc.LeadOut = *Sector;
    FTocWhole = true;
    CheckToc();
    return;
  }
  // "  1  00:00.00  03:12.40             0       14439  data": number, start, length, start and
  // end sector, what the track is. The heading is no row.
  const std::vector<std::string_view> Parts = Words(Line);
  // The heading starts with a letter and is skipped here; any line that starts with a digit must
  // be a whole row.
  if (Parts.empty() || Parts[0].front() < '0' || Parts[0].front() > '9')
    return;
  const bool Row = Parts.size() >= 5;
  const std::optional<unsigned> Track = Row ? WholeNumber<unsigned>(Parts[0]) : std::nullopt;
  const std::optional<int32_t> Lsn = Row ? WholeNumber<int32_t>(Parts[3]) : std::nullopt;
  // Bad's callers and Unreadable never return, so the later Parts.begin() + 5 always has at least
  // five words before it.
  if (!Track || *Track > 99 || !Lsn)
    Unreadable("a line of the log's table of contents cannot be read: " + std::string(Line));
  const bool Data = std::find(Parts.begin() + 5, Parts.end(), "data") != Parts.end();
  FLog.Toc.Tracks.push_back({static_cast<uint8_t>(*Track), *Lsn, !Data});
}

void TLogReader::CheckToc() const {
  const TToc& Toc = FLog.Toc;
  // The table must have 1 to 99 tracks and a lead-out within 100 minutes.
  bool Disc = !Toc.Tracks.empty() && Toc.Tracks.size() <= 99 && Toc.LeadOut <= MaxSectors;
  for (size_t I = 0; Disc && I < Toc.Tracks.size(); ++I) {
    const TTrack& Track = Toc.Tracks[I];
    // Numbers start at 1, and numbers and starts rise strictly. Example: tracks 1 at 0 and 2 at
    // 14440 pass; a second track at 0 fails.
    Disc =
        Track.Number >= 1 && Track.Lsn >= 0 && TrackEnd(Toc, I) > Track.Lsn &&
        (I == 0 || (Track.Number > Toc.Tracks[I - 1].Number && Track.Lsn > Toc.Tracks[I - 1].Lsn));
  }
  if (!Disc)
    Unreadable("the log's table of contents is not a disc's");
}

void TLogReader::IdLine(std::string_view Line) {
  // Lines naming any other ID are passed over.
  if (const auto Id = After(Line, "freedb: "))
    FLog.FreedbId = *Id;
  else if (const auto Id = After(Line, "AccurateRip: "))
    FLog.AccurateRipId = *Id;
  else if (const auto Id = After(Line, "MusicBrainz: "))
    FLog.MusicBrainzId = *Id;
}

void TLogReader::Bad(const char* What) const {
  Unreadable("the " + std::string(What) + " of track " + std::to_string(FTrack.Number) +
             " cannot be read");
}

void TLogReader::TrackLine(std::string_view Line) {
  if (const auto File = After(Line, "File: ")) {
    FTrack.File = *File;
    FHasFile = true;
  } else if (const auto Range = After(Line, "Range: ")) {
    // "sectors 1000 to 1449 (00:06.00)": both included.
    const std::vector<std::string_view> Parts = Words(*Range);
    const std::optional<int32_t> First =
        Parts.size() >= 4 && Parts[0] == "sectors" && Parts[2] == "to"
            ? WholeNumber<int32_t>(Parts[1])
            : std::nullopt;
    const std::optional<int32_t> Last = First ? WholeNumber<int32_t>(Parts[3]) : std::nullopt;
    // An empty range, where Last is First - 1, is allowed. The sum is taken in 64 bits so a huge
    // Last cannot overflow before the MaxSectors check. Example: "sectors 1000 to 1449" gives
    // Start 1000 and End 1450.
    if (!Last || int64_t{*Last} + 1 < *First || *Last >= MaxSectors)
      Bad("range");
    FTrack.Start = *First;
    FTrack.End = *Last + 1;
    FHasRange = true;
  } else if (const auto Copy = After(Line, "Copy CRC: ")) {
    FTrack.CopyCrc = Crc(*Copy);
    if (!FTrack.CopyCrc)
      Bad("copy CRC");
  } else if (const auto Crcs = After(Line, "AccurateRip CRCs: ")) {
    // "v1 0123ABCD, v2 FEDC0001"
    const std::vector<std::string_view> Parts = Words(*Crcs);
    // "v1 0123ABCD, v2 FEDC0001" is four words, and the comma belongs to the second word.
    if (Parts.size() != 4 || Parts[0] != "v1" || !Parts[1].ends_with(',') || Parts[2] != "v2")
      Bad("AccurateRip CRCs");
    FTrack.ArV1 = Crc(Parts[1].substr(0, 8));
    FTrack.ArV2 = Crc(Parts[3]);
    // A length of 9 means exactly eight digits and the comma.
    if (Parts[1].size() != 9 || !FTrack.ArV1 || !FTrack.ArV2)
      Bad("AccurateRip CRCs");
  } else if (Line == "Copy OK") {
    Result(TLoggedCopy::Ok, 0, "");
  } else if (const auto Suspicious = After(Line, "Copy finished with ")) {
    // "5 suspicious positions"
    const std::vector<std::string_view> Parts = Words(*Suspicious);
    // The third word is not checked, so both "position" and "positions" pass.
    const std::optional<size_t> Count = Parts.size() == 3 && Parts[1] == "suspicious"
                                            ? WholeNumber<size_t>(Parts[0])
                                            : std::nullopt;
    // Zero is rejected because the writer writes "Copy OK" in that case.
    if (!Count || *Count == 0)
      Bad("result");
    Result(TLoggedCopy::Suspicious, *Count, "");
  } else if (const auto Error = After(Line, "Copy failed: ")) {
    if (Error->empty())
      Bad("result");
    Result(TLoggedCopy::Failed, 0, *Error);
  }
}

// A later result line in the same entry replaces an earlier one.
void TLogReader::Result(TLoggedCopy Copy, size_t Suspicious, std::string_view Error) {
  FTrack.Copy = Copy;
  FTrack.SuspiciousSectors = Suspicious;
  FTrack.Error = Error;
  FHasResult = true;
}

void TLogReader::EndSection() {
  // The section is cleared right away, so a second call, such as a blank line followed by a top
  // line, does nothing.
  const TSection Section = std::exchange(FSection, TSection::None);
  if (Section == TSection::Toc && !FTocWhole)
    Unreadable("the log's table of contents is cut");
  if (Section != TSection::Track)
    return;
  if (!FHasResult)
    Unreadable("the log is cut: " + TrackName(FTrack.Number) + " has no result");
  if (!FHasFile)
    Unreadable(TrackName(FTrack.Number) + " names no file");
  if (!FHasRange)
    Unreadable(TrackName(FTrack.Number) + " has no range");
  // The moved-from entry is set back to empty by TopLine when the next track entry starts.
  FLog.Tracks.push_back(std::move(FTrack));
}

} // namespace

TRipLogReading ReadRipLog(std::string_view Text) {
  try {
    // A fresh reader on every call, so no state carries over between logs.
    return {TLogReader().Read(Text), {}};
  } catch (const EUnreadable& Error) {
    return {std::nullopt, Error.Why};
  }
}

} // namespace disc
