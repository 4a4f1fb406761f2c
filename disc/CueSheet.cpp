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

} // namespace

std::string CueSheetText(const TCueSheet& Sheet) {
  char Id[16];
  std::snprintf(Id, sizeof Id, "%08X", Sheet.FreedbId);
  std::string Text = "REM DISCID " + std::string(Id) + "\n";
  Text += "REM COMMENT \"Tavrune " TAVRUNE_VERSION "\"\n";
  // A 12-digit UPC-A is the EAN-13 that begins with a zero.
  const std::string Catalog =
      AllOf(Sheet.Catalog, 12, isdigit) ? "0" + Sheet.Catalog : Sheet.Catalog;
  if (AllOf(Catalog, 13, isdigit))
    Text += "CATALOG " + Catalog + "\n";
  AddTexts(Text, "", Sheet.Title, Sheet.Performer);
  const TCueTrack* Before = nullptr;
  for (const TCueTrack& Track : Sheet.Tracks) {
    const bool PregapBefore = Track.Pregap && Before && Before->End == Track.Start &&
                              *Track.Pregap >= Before->Start && *Track.Pregap < Track.Start;
    char Number[8];
    std::snprintf(Number, sizeof Number, "%02u", Track.Number);
    std::string Head = "  TRACK " + std::string(Number) + " AUDIO\n";
    AddTexts(Head, "    ", Track.Title, Track.Performer);
    if (AllOf(Track.Isrc, 12, isalnum))
      Head += "    ISRC " + Track.Isrc + "\n";
    const std::string File = "FILE " + Quoted(Track.File) + (Track.Mp3 ? " MP3" : " WAVE") + "\n";
    if (PregapBefore)
      Text += Head + "    INDEX 00 " + CueTime(*Track.Pregap - Before->Start) + "\n" + File;
    else
      Text += File + Head;
    Text += "    INDEX 01 00:00:00\n";
    Before = &Track;
  }
  return Text;
}

} // namespace disc
