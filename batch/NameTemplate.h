#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Naming templates for a batch's files: the window's (from tavrune.ini) and the command line's.
namespace batch {

// What a track's name may tell; empty texts and zero numbers are unknown.
struct TTemplateValues {
  std::string AlbumArtist, Artist, Album, Year, Title;
  int32_t Track = 0, TrackCount = 0, Disc = 0, DiscCount = 0;
};

// Where a track's file goes: folders below the batch's root (each a safe name, ending in '/', or
// empty), and the file's name before its extension, as a title for TBatchNames to make safe.
struct TTemplatePath {
  std::string Folders;
  std::string Name;
};

// A template such as "%A/%d{ (disc %D)}/%n %t": %A album artist, %a track artist, %d album, %y
// year, %n track number (two digits), %N track count, %t title, %D disc number, %T disc count,
// %% a percent sign. '/' separates folders. A part in braces is kept only when every field in it
// is known; the disc's number and count are known only in a set of several discs. Each folder
// follows the safe-name rules (FileNamePart, 255 bytes at most); a folder that comes out empty is
// left out.
class TNameTemplate {
public:
  // Raises EAuException with what is wrong: an unknown field, a brace left open or never
  // opened, braces inside braces, or no name for the file.
  explicit TNameTemplate(std::string Text);

  const std::string& Text() const { return FText; }
  TTemplatePath Expand(const TTemplateValues& Values) const;

private:
  std::string FText;
};

// The command line's, and the window's when tavrune.ini names one.
inline constexpr const char* DefaultTemplate = "%A/%d{ (disc %D)}/%n %t";

} // namespace batch
