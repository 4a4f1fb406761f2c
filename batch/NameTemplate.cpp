/*
 * Checks a naming template's syntax once, when it is made, then expands it for each track in a
 * single pass over the text. Fields are filled from the values. A braced group is built apart and
 * dropped when any field in it is unknown. Outside braces, an unknown artist or album takes a
 * fallback. Each '/' becomes a separator byte, and the result is then split into folders, each
 * made a safe name, with the text after the last separator left as the file's name.
 */
#include "batch/NameTemplate.h"

#include "audio/core/ACS_Classes.h"
#include "batch/FileNames.h"
#include "runtime/Text.h"

#include <cstdio>
#include <optional>

namespace batch {
namespace {

// The letters allowed after '%'; the constructor refuses any other except a second '%'.
constexpr std::string_view Fields = "AadynNtDT";
// Stands for a folder separator while a path is put together: values never hold it.
constexpr char Separator = '\x01';

// A field's text; none when it is unknown.
std::optional<std::string> FieldText(char Field, const TTemplateValues& V) {
  const auto Known = [](const std::string& Text) {
    return Text.empty() ? std::nullopt : std::optional(Text);
  };
  const auto Number = [](int32_t Value, bool Applies) {
    return Value > 0 && Applies ? std::optional(std::to_string(Value)) : std::nullopt;
  };
  // With DiscCount 1, %D and %T are unknown, so "{ (disc %D)}" is dropped whole.
  const bool Set = V.DiscCount > 1;
  switch (Field) {
  case 'A':
    return Known(V.AlbumArtist);
  case 'a':
    return Known(V.Artist.empty() ? V.AlbumArtist : V.Artist);
  case 'd':
    return Known(V.Album);
  case 'y':
    return Known(V.Year);
  case 'n': {
    char Text[16];
    // Track 7 gives "07" and track 12 gives "12"; a negative track is unknown.
    std::snprintf(Text, sizeof Text, "%02d", V.Track);
    // Track 0, the hidden track, is "00".
    return V.Track >= 0 ? std::optional(std::string(Text)) : std::nullopt;
  }
  case 'N':
    return Number(V.TrackCount, true);
  case 't':
    return Known(V.Title);
  case 'D':
    return Number(V.Disc, Set);
  case 'T':
    return Number(V.DiscCount, Set);
  }
  return std::nullopt;
}

// What a field gives outside braces: a name never stays empty where a folder is meant.
std::string Fallback(char Field) {
  switch (Field) {
  case 'A':
  case 'a':
    return "Unknown Artist";
  case 'd':
    return "Unknown Album";
  }
  return "";
}

// A value's control characters become blanks, so none can pass for the separator.
std::string Value(std::string Text) {
  for (char& C : Text)
    if (static_cast<unsigned char>(C) < 0x20)
      C = ' ';
  return Text;
}

} // namespace

TNameTemplate::TNameTemplate(std::string Text) : FText(std::move(Text)) {
  bool InBraces = false;
  for (size_t I = 0; I < FText.size(); ++I) {
    const char C = FText[I];
    if (C == '%') {
      // Expand reads the letter after every '%' without a bounds check, so a trailing '%' must be
      // refused here.
      if (I + 1 == FText.size())
        throw EAuException("The template \"" + FText + "\" ends with a lone %");
      const char Field = FText[++I];
      if (Field != '%' && Fields.find(Field) == std::string_view::npos)
        throw EAuException("The template \"" + FText + "\" has an unknown field %" +
                           std::string(1, Field));
    } else if (C == '{') {
      if (InBraces)
        throw EAuException("The template \"" + FText + "\" has braces inside braces");
      InBraces = true;
    } else if (C == '}') {
      if (!InBraces)
        throw EAuException("The template \"" + FText + "\" closes a brace it never opened");
      InBraces = false;
    }
  }
  if (InBraces)
    throw EAuException("The template \"" + FText + "\" leaves a brace open");
  // A trailing '/' would leave Expand with an empty name after the last separator.
  if (FText.empty() || FText.back() == '/')
    throw EAuException("The template \"" + FText + "\" names no file");
}

TTemplatePath TNameTemplate::Expand(const TTemplateValues& Values) const {
  std::string Path, Group;
  bool InBraces = false, GroupKnown = true;
  for (size_t I = 0; I < FText.size(); ++I) {
    const char C = FText[I];
    // Text inside braces goes to Group and reaches Path only at '}', so a group can still be
    // dropped.
    std::string& Out = InBraces ? Group : Path;
    if (C == '{') {
      InBraces = true;
      Group.clear();
      GroupKnown = true;
    } else if (C == '}') {
      InBraces = false;
      if (GroupKnown)
        Path += Group;
    } else if (C == '/') {
      Out += Separator;
    } else if (C != '%') {
      Out += C;
    } else if (const char Field = FText[++I]; Field == '%') {
      Out += '%';
    } else if (const std::optional<std::string> Text = FieldText(Field, Values)) {
      Out += Value(*Text);
    } else if (InBraces) {
      GroupKnown = false;
    } else {
      // Outside braces, an unknown title or year adds nothing, but an unknown artist or album
      // gives a placeholder.
      Out += Fallback(Field);
    }
  }
  TTemplatePath Result;
  size_t Start = 0;
  // Each separator closes one folder; the text after the last one is the name, which is not made
  // safe here.
  for (size_t End = Path.find(Separator); End != std::string::npos;
       Start = End + 1, End = Path.find(Separator, Start)) {
    const std::string Folder =
        Utf8Prefix(FileNamePart(Path.substr(Start, End - Start)), MaxNameBytes);
    // A folder made only of blanks is left out, so the path never gets an empty level.
    if (Folder.find_first_not_of(' ') != std::string::npos)
      Result.Folders += Folder + "/";
  }
  Result.Name = Path.substr(Start);
  return Result;
}

} // namespace batch
