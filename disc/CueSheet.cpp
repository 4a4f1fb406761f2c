#include "disc/CueSheet.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace disc {
namespace {

// "mm:ss:ff", 75 frames a second.
std::string CueTime(int32_t Sectors) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%02d:%02d:%02d", Sectors / 4500, Sectors / 75 % 60,
                Sectors % 75);
  return Text;
}

// A sheet's strings have no escapes: a double quote would end the string, a line break the
// command.
std::string Quoted(std::string Text) {
  for (char& C : Text) {
    if (C == '"')
      C = '\'';
    else if (static_cast<unsigned char>(C) < 0x20 || C == 0x7F)
      C = ' ';
  }
  return "\"" + Text + "\"";
}

bool AllOf(const std::string& Text, size_t Length, int (*Kind)(int)) {
  return Text.size() == Length && std::all_of(Text.begin(), Text.end(), [Kind](char C) {
           return Kind(static_cast<unsigned char>(C)) != 0;
         });
}

void AddTexts(std::string& Text, const char* Indent, const std::string& Title,
              const std::string& Performer) {
  if (!Performer.empty())
    Text += Indent + std::string("PERFORMER ") + Quoted(Performer) + "\n";
  if (!Title.empty())
    Text += Indent + std::string("TITLE ") + Quoted(Title) + "\n";
}

std::string FileLine(const std::string& Name, bool Mp3) {
  return "FILE " + Quoted(Name) + (Mp3 ? " MP3" : " WAVE") + "\n";
}

std::string IndexLine(int Number, int32_t Sectors) {
  char Line[32];
  std::snprintf(Line, sizeof Line, "    INDEX %02d ", Number);
  return Line + CueTime(Sectors) + "\n";
}

// TRACK and what belongs before its indexes: texts, ISRC, flags.
std::string TrackHead(const TCueTrack& Track) {
  char Number[8];
  std::snprintf(Number, sizeof Number, "%02u", Track.Number);
  std::string Head = "  TRACK " + std::string(Number) + " AUDIO\n";
  AddTexts(Head, "    ", Track.Title, Track.Performer);
  if (AllOf(Track.Isrc, 12, isalnum))
    Head += "    ISRC " + Track.Isrc + "\n";
  if (Track.CopyPermitted || Track.PreEmphasis)
    Head += std::string("    FLAGS") + (Track.CopyPermitted ? " DCP" : "") +
            (Track.PreEmphasis ? " PRE" : "") + "\n";
  return Head;
}

// INDEX 01 and those after it, in a file that begins at the disc's sector FileStart; an index
// point outside the track is left out.
std::string IndexLines(const TCueTrack& Track, int32_t FileStart) {
  std::string Lines = IndexLine(1, Track.Start - FileStart);
  int Number = 2;
  int32_t Last = Track.Start;
  for (const int32_t Index : Track.Indexes) {
    if (Index <= Last || Index >= Track.End || Number > 99)
      continue;
    Lines += IndexLine(Number++, Index - FileStart);
    Last = Index;
  }
  return Lines;
}

// The first track of a sheet whose pregap begins the disc: the audio before track 1.
bool BeginsTheDisc(const TCueSheet& Sheet, const TCueTrack& Track) {
  return &Track == &Sheet.Tracks.front() && Track.Pregap == 0 && Track.Start > 0;
}

std::string PregapLine(int32_t Sectors) {
  return "    PREGAP " + CueTime(Sectors) + "\n";
}

void AddImage(std::string& Text, const TCueSheet& Sheet) {
  const TCueImage& Image = *Sheet.Image;
  Text += FileLine(Image.File, Image.Mp3);
  for (const TCueTrack& Track : Sheet.Tracks) {
    Text += TrackHead(Track);
    if (Track.Pregap && *Track.Pregap >= Image.Start && *Track.Pregap < Track.Start)
      Text += IndexLine(0, *Track.Pregap - Image.Start);
    else if (BeginsTheDisc(Sheet, Track) && Image.Start == Track.Start)
      Text += PregapLine(Track.Start);
    Text += IndexLines(Track, Image.Start);
  }
}

void AddTrackFiles(std::string& Text, const TCueSheet& Sheet) {
  const TCueTrack* Before = nullptr;
  for (const TCueTrack& Track : Sheet.Tracks) {
    const std::string Head = TrackHead(Track), File = FileLine(Track.File, Track.Mp3);
    if (BeginsTheDisc(Sheet, Track) && !Sheet.HiddenFile.empty())
      Text += FileLine(Sheet.HiddenFile, Sheet.HiddenMp3) + Head + IndexLine(0, 0) + File;
    else if (BeginsTheDisc(Sheet, Track))
      Text += File + Head + PregapLine(Track.Start);
    else if (Track.Pregap && Before && Before->End == Track.Start &&
             *Track.Pregap >= Before->Start && *Track.Pregap < Track.Start)
      Text += Head + IndexLine(0, *Track.Pregap - Before->Start) + File;
    else
      Text += File + Head;
    Text += IndexLines(Track, Track.Start);
    Before = &Track;
  }
}

} // namespace

std::string SheetCatalog(const std::string& Catalog) {
  // A 12-digit UPC-A is the EAN-13 that begins with a zero.
  const std::string Ean = AllOf(Catalog, 12, isdigit) ? "0" + Catalog : Catalog;
  return AllOf(Ean, 13, isdigit) ? Ean : "";
}

std::string CueSheetText(const TCueSheet& Sheet) {
  char Id[16];
  std::snprintf(Id, sizeof Id, "%08X", Sheet.FreedbId);
  std::string Text = "REM DISCID " + std::string(Id) + "\n";
  Text += "REM COMMENT \"Tavrune " TAVRUNE_VERSION "\"\n";
  // A 12-digit UPC-A is the EAN-13 that begins with a zero.
  if (const std::string Catalog = SheetCatalog(Sheet.Catalog); !Catalog.empty())
    Text += "CATALOG " + Catalog + "\n";
  AddTexts(Text, "", Sheet.Title, Sheet.Performer);
  if (Sheet.Image)
    AddImage(Text, Sheet);
  else
    AddTrackFiles(Text, Sheet);
  return Text;
}

} // namespace disc
