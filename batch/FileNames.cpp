#include "batch/FileNames.h"

#include "runtime/Text.h"

#include <cstdio>

namespace batch {
namespace {

// Case-insensitive file systems (those of memory cards and of other systems' disks) take "Intro"
// and "INTRO" for one name.
std::string Folded(std::string Name) {
  for (char& C : Name)
    if (C >= 'A' && C <= 'Z')
      C = static_cast<char>(C - 'A' + 'a');
  return Name;
}

} // namespace

std::string ListTitle(int32_t Track) {
  if (Track == 0)
    return HiddenTrackTitle;
  char Text[16];
  std::snprintf(Text, sizeof Text, "Track%02d", Track);
  return Text;
}

std::string FileNamePart(const std::string& Text) {
  std::u16string Name;
  for (const char16_t Unit : Utf8ToUtf16(Text)) {
    const bool Control = Unit < 0x20 || (Unit >= 0x7F && Unit < 0xA0);
    const bool Direction = Unit == 0x061C || Unit == 0x200E || Unit == 0x200F ||
                           (Unit >= 0x202A && Unit <= 0x202E) || (Unit >= 0x2066 && Unit <= 0x2069);
    if (Direction)
      continue;
    Name += Unit == u'/' ? u'-' : Unit == u'"' ? u'\'' : Control ? u' ' : Unit;
  }
  if (!Name.empty() && Name.front() == u'.')
    Name.front() = u'_';
  return Utf16ToUtf8(Name);
}

std::string TBatchNames::Claim(int32_t Track, const std::string& Folder, const std::string& Title,
                               const std::string& Extension) {
  if (const auto Known = FFiles.find(Track); Known != FFiles.end())
    return Known->second;
  std::string Stem = FileNamePart(Title);
  if (Stem.find_first_not_of(' ') == std::string::npos)
    Stem = ListTitle(Track);
  // A longer title is shortened to fit a name: the user wants the track ripped, and the title's
  // beginning names it well enough.
  const auto Named = [&](const std::string& Suffix) {
    return Folder + Utf8Prefix(Stem, MaxNameBytes - Extension.size() - Suffix.size()) + Suffix +
           Extension;
  };
  std::string File = Named("");
  for (int Again = 1; FTaken.contains(Folded(File)); ++Again)
    File =
        Named(" (" + std::to_string(Track) + (Again > 1 ? "-" + std::to_string(Again) : "") + ")");
  FTaken.insert(Folded(File));
  FFiles.emplace(Track, File);
  return File;
}

} // namespace batch
