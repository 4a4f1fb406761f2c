/*
 * Keeps a tag's values under declared names and moves them between files and the ID3v1, ID3v2,
 * APEv2 and Vorbis forms. TAuTags holds each declared name with a value that is null, an integer,
 * 8-bit text or wide text, plus an optional front cover and blank and modified flags. Setting a
 * name that was never declared does nothing, so each subclass constructor declares its names
 * before anything can be stored. LoadTag always clears the values before reading. The ID3v1 code
 * reads and writes the 128-byte record at the end of the file. The ID3v2 code reads versions 2.2
 * to 2.4 at the current position and writes a version 2.4 tag in front of the file by shifting its
 * content.
 */
#include "audio/tags/ACS_Tags.h"

#include "runtime/Exception.h"
#include "runtime/Text.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

using namespace platform;

namespace {

char LowerAscii(char C) {
  return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C;
}

// Only ASCII letters fold, so "Rock" matches "ROCK" but any other byte, UTF-8 sequences included,
// must match exactly; the lengths are compared first so std::equal never reads past B.
bool EqualIgnoringCase(std::string_view A, std::string_view B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
           return LowerAscii(X) == LowerAscii(Y);
         });
}

bool IsNull(const TagValue& Value) {
  return std::holds_alternative<std::monostate>(Value);
}

// Each integral alternative of TagValue is widened to int64_t; null and text give no value.
std::optional<int64_t> IntegerValue(const TagValue& Value) {
  return std::visit(
      [](const auto& V) -> std::optional<int64_t> {
        if constexpr (std::is_integral_v<std::decay_t<decltype(V)>>)
          return static_cast<int64_t>(V);
        return std::nullopt;
      },
      Value);
}

// The 8-bit form of a text value.
std::optional<std::string> TextValue(const TagValue& Value) {
  // Integers and null give no value here, which is how TextOf and IntegerOf tell text apart from
  // the other kinds.
  if (const auto* Text = std::get_if<std::string>(&Value))
    return *Text;
  if (const auto* Wide = std::get_if<std::u16string>(&Value))
    return Utf16ToUtf8(*Wide);
  return std::nullopt;
}

// Equality across representations: two nulls are equal and a null differs from anything else; if
// either side is an integer both must be the same integer, so 7 and "7" differ; otherwise the
// 8-bit forms are compared, so "abc" and u"abc" are the same.
bool IsSame(const TagValue& Stored, const TagValue& New) {
  if (IsNull(Stored) || IsNull(New))
    return IsNull(Stored) && IsNull(New);
  const auto StoredInteger = IntegerValue(Stored);
  const auto NewInteger = IntegerValue(New);
  if (StoredInteger || NewInteger)
    return StoredInteger == NewInteger;
  return TextValue(Stored) == TextValue(New);
}

// Hex letters in either case; -1 both for a non-digit and for a digit not below Base, so 'a' in
// base 10 gives -1.
int DigitValue(char C, int Base) {
  int Digit = -1;
  if (C >= '0' && C <= '9')
    Digit = C - '0';
  else if (LowerAscii(C) >= 'a' && LowerAscii(C) <= 'f')
    Digit = LowerAscii(C) - 'a' + 10;
  return Digit < Base ? Digit : -1;
}

// Leading spaces, then an optional sign, then an optional hex prefix "0x", "0X", "$", "x" or "X",
// then digits up to the very end; a trailing space or any other byte fails, and Value is left as
// it was on failure. Example: "-$FF" gives -255.
bool ParseInteger(std::string_view Text, int32_t& Value) {
  size_t I = Text.find_first_not_of(' ');
  if (I == std::string_view::npos)
    return false;
  const bool Negative = Text[I] == '-';
  if (Text[I] == '+' || Text[I] == '-')
    ++I;
  int Base = 10;
  if (Text.substr(I, 2) == "0x" || Text.substr(I, 2) == "0X") {
    Base = 16;
    I += 2;
  } else if (I < Text.size() && (Text[I] == '$' || Text[I] == 'x' || Text[I] == 'X')) {
    Base = 16;
    ++I;
  }
  // A sign or prefix with no digit after it fails here.
  if (I == Text.size())
    return false;
  // One past the largest magnitude, so that overflow stops the loop early.
  constexpr int64_t Limit = int64_t{1} << 31;
  int64_t Magnitude = 0;
  for (; I < Text.size(); ++I) {
    const int Digit = DigitValue(Text[I], Base);
    if (Digit < 0)
      return false;
    Magnitude = Magnitude * Base + Digit;
    if (Magnitude > Limit)
      return false;
  }
  const int64_t Signed = Negative ? -Magnitude : Magnitude;
  // Only the positive side can be out of range: a magnitude of 2^31 is accepted by the loop, so
  // "-2147483648" fits while "2147483648" fails here.
  if (Signed > std::numeric_limits<int32_t>::max())
    return false;
  Value = static_cast<int32_t>(Signed);
  return true;
}

// Leading and trailing bytes 0x00..0x20 removed.
std::string_view Trim(std::string_view Text) {
  // The zero byte counts as space too, so a zero-padded fixed field trims down to its text.
  auto IsSpace = [](char C) { return static_cast<unsigned char>(C) <= 0x20; };
  while (!Text.empty() && IsSpace(Text.front()))
    Text.remove_prefix(1);
  while (!Text.empty() && IsSpace(Text.back()))
    Text.remove_suffix(1);
  return Text;
}

// Restores the file position when it goes.
class TPositionKeeper {
public:
  // The position is taken when the keeper is made; if that seek fails it is negative, Valid is
  // false and the destructor leaves the position alone.
  explicit TPositionKeeper(THandle Handle)
      : FHandle(Handle), FPosition(FileSeek(Handle, 0, TSeekOrigin::Current)) {}
  ~TPositionKeeper() {
    if (Valid())
      FileSeek(FHandle, FPosition, TSeekOrigin::Begin);
  }
  TPositionKeeper(const TPositionKeeper&) = delete;
  TPositionKeeper& operator=(const TPositionKeeper&) = delete;
  bool Valid() const { return FPosition >= 0; }

private:
  THandle FHandle;
  int64_t FPosition;
};

// ID3v1

constexpr size_t Id3v1Size = 128;
constexpr uint8_t Id3v1DefaultGenre = 12;
using TId3v1Record = std::array<uint8_t, Id3v1Size>;

// A file shorter than 128 bytes fails the seek; on success the position is left at the end of the
// file, which is why callers that only look wrap this in a TPositionKeeper.
bool ReadId3v1Record(THandle Handle, TId3v1Record& Record) {
  return FileSeek(Handle, -int64_t{Id3v1Size}, TSeekOrigin::End) >= 0 &&
         FileRead(Handle, Record.data(), Record.size()) == int64_t{Id3v1Size} &&
         std::memcmp(Record.data(), "TAG", 3) == 0;
}

// The view points into Record, so it lives no longer than the record itself.
std::string_view Id3v1Field(const TId3v1Record& Record, size_t Offset, size_t Length) {
  return Trim({reinterpret_cast<const char*>(Record.data()) + Offset, Length});
}

// Longer text is cut at the field's length; a shorter one leaves the rest of the field as it was,
// which SaveTag has zeroed.
void PutId3v1Field(TId3v1Record& Record, size_t Offset, size_t Length, std::string_view Text) {
  std::memcpy(Record.data() + Offset, Text.data(), std::min(Length, Text.size()));
}

// ID3v2

enum class TFrameKind { Text, Comment, Link, UserText, Identifier };

// A frame the container keeps, under its key in versions 2.3 and 2.4 and in version 2.2: the
// frame's id, and for a user text or identifier frame ':' and its description or owner.
struct TId3v2Frame {
  std::string_view FourCharId;
  std::string_view ThreeCharId;
  TFrameKind Kind = TFrameKind::Text;
};

// The order matters: an entry's index is what IdAt, SavedValue and Id3v2YearIndex use, frames are
// written in this order, and reading takes the first entry with a frame's id, then narrows user
// text and identifier entries by their description.
constexpr TId3v2Frame Id3v2Frames[] = {
    {"TALB", "TAL"},
    {"TPE1", "TP1"},
    {"TCON", "TCO"},
    {"TIT2", "TT2"},
    {"TRCK", "TRK"},
    {"TYER", "TYE"},
    {"COMM", "COM", TFrameKind::Comment},
    {"TCOM", "TCM"},
    {"TENC", "TEN"},
    {"TCOP", "TCR"},
    {"TLAN", "TLA"},
    {"WXXX", "WXX", TFrameKind::Link},
    {"TPE2", "TP2"},
    {"TPOS", "TPA"},
    {"TSRC", "TRC"},
    {"TXXX:BARCODE", "TXX:BARCODE", TFrameKind::UserText},
    {"TXXX:MusicBrainz Album Id", "TXX:MusicBrainz Album Id", TFrameKind::UserText},
    {"TXXX:MusicBrainz Disc Id", "TXX:MusicBrainz Disc Id", TFrameKind::UserText},
    {"UFID:http://musicbrainz.org", "UFI:http://musicbrainz.org", TFrameKind::Identifier},
    {"TPUB", "TPB"},
    {"TXXX:CATALOGNUMBER", "TXX:CATALOGNUMBER", TFrameKind::UserText},
    {"TXXX:MusicBrainz Album Release Country", "TXX:MusicBrainz Album Release Country",
     TFrameKind::UserText},
    {"TXXX:MusicBrainz Album Type", "TXX:MusicBrainz Album Type", TFrameKind::UserText},
    {"TXXX:MusicBrainz Album Status", "TXX:MusicBrainz Album Status", TFrameKind::UserText},
    // Version 2.2 has the original year only.
    {"TDOR", "TOR"},
    {"TMED", "TMT"},
    {"TXXX:SCRIPT", "TXX:SCRIPT", TFrameKind::UserText},
    // Version 2.2 has no sort frames; these are the ids iTunes gave them.
    {"TSOP", "TSP"},
    {"TSO2", "TS2"},
    {"TXXX:MusicBrainz Artist Id", "TXX:MusicBrainz Artist Id", TFrameKind::UserText},
    {"TXXX:MusicBrainz Album Artist Id", "TXX:MusicBrainz Album Artist Id", TFrameKind::UserText},
    {"TXXX:MusicBrainz Release Group Id", "TXX:MusicBrainz Release Group Id", TFrameKind::UserText},
    {"TXXX:MusicBrainz Release Track Id", "TXX:MusicBrainz Release Track Id", TFrameKind::UserText},
    {"TXXX:REPLAYGAIN_TRACK_GAIN", "TXX:REPLAYGAIN_TRACK_GAIN", TFrameKind::UserText},
    {"TXXX:REPLAYGAIN_TRACK_PEAK", "TXX:REPLAYGAIN_TRACK_PEAK", TFrameKind::UserText},
    {"TXXX:REPLAYGAIN_ALBUM_GAIN", "TXX:REPLAYGAIN_ALBUM_GAIN", TFrameKind::UserText},
    {"TXXX:REPLAYGAIN_ALBUM_PEAK", "TXX:REPLAYGAIN_ALBUM_PEAK", TFrameKind::UserText},
    {"TXXX:PRE_EMPHASIS", "TXX:PRE_EMPHASIS", TFrameKind::UserText},
};
// The index of the "TYER" entry; it must follow that entry if the table is reordered.
constexpr int Id3v2YearIndex = 5;
// Version 2.4 has no year frame: the year is the recording date.
constexpr std::string_view Id3v2DateId = "TDRC";
// An identifier frame holds at most 64 bytes of identifier.
constexpr size_t MaxIdentifier = 64;
// The picture type of the front cover, in ID3v2 and FLAC alike.
constexpr uint8_t PictureFrontCover = 3;

// The frame's id in a key, and what follows the ':'.
std::string_view FrameId(std::string_view Key) {
  // Examples: "TXXX:BARCODE" gives "TXXX" and "BARCODE", while "TALB" gives "TALB" and an empty
  // description.
  return Key.substr(0, Key.find(':'));
}
std::string_view FrameDescription(std::string_view Key) {
  const size_t Colon = Key.find(':');
  return Colon == std::string_view::npos ? std::string_view() : Key.substr(Colon + 1);
}

constexpr size_t Id3v2HeaderSize = 10;
constexpr size_t Id3v2FooterSize = 10;
constexpr uint8_t Id3v2FooterFlag = 0x10;
// Synchsafe numbers carry 28 bits.
constexpr uint32_t Id3v2MaxSize = (1u << 28) - 1;

enum : uint8_t { encLatin1 = 0, encUtf16 = 1, encUtf16BE = 2, encUtf8 = 3 };

struct TId3v2Header {
  // The tag's version byte, 2, 3 or 4.
  int Version = 0;
  uint8_t Flags = 0;
  // The synchsafe size from the header, which counts neither the header nor a footer.
  uint32_t Size = 0;

  // Example: Size 1000 with the footer flag set gives 10 + 1000 + 10 = 1020 bytes from the tag's
  // first byte.
  int64_t TagLength() const {
    return int64_t{Id3v2HeaderSize} + Size + (Flags & Id3v2FooterFlag ? Id3v2FooterSize : 0);
  }
};

// Four bytes of 7 bits each; false when a byte has its top bit set.
bool ReadSynchsafe(const uint8_t* Bytes, uint32_t& Value) {
  // Example: 00 00 02 01 gives 2 * 128 + 1 = 257.
  Value = 0;
  for (int I = 0; I < 4; ++I) {
    if (Bytes[I] & 0x80)
      return false;
    Value = Value << 7 | Bytes[I];
  }
  return true;
}

// Only the low 28 bits survive, so callers check against Id3v2MaxSize first.
void PutSynchsafe(uint8_t* Bytes, uint32_t Value) {
  for (int I = 0; I < 4; ++I)
    Bytes[I] = static_cast<uint8_t>(Value >> (7 * (3 - I)) & 0x7F);
}

// Used with a Count of 3 for version 2.2 frame sizes and 4 otherwise.
uint32_t ReadBigEndian(const uint8_t* Bytes, int Count) {
  uint32_t Value = 0;
  for (int I = 0; I < Count; ++I)
    Value = Value << 8 | Bytes[I];
  return Value;
}

// Reads 10 bytes at the current position and tells whether they are a tag header.
bool ReadId3v2Header(THandle Handle, TId3v2Header& Header) {
  // Reading advances the position by 10 bytes whether or not a header is found; a revision byte of
  // 0xFF is refused.
  uint8_t Bytes[Id3v2HeaderSize];
  if (FileRead(Handle, Bytes, sizeof Bytes) != int64_t{sizeof Bytes} ||
      std::memcmp(Bytes, "ID3", 3) != 0 || Bytes[4] == 0xFF)
    return false;
  // Only the flags each version defines may be set.
  uint8_t UndefinedFlags = 0;
  // Example: version 3 flags 0xA0 pass since 0xA0 & 0x1F is 0, while version 2 flags 0x20 are
  // refused.
  switch (Bytes[3]) {
  case 2:
    UndefinedFlags = 0x3F;
    break;
  case 3:
    UndefinedFlags = 0x1F;
    break;
  case 4:
    UndefinedFlags = 0x0F;
    break;
  default:
    return false;
  }
  Header.Version = Bytes[3];
  Header.Flags = Bytes[5];
  return (Header.Flags & UndefinedFlags) == 0 && ReadSynchsafe(Bytes + 6, Header.Size);
}

bool IsFrameIdByte(uint8_t Byte) {
  return (Byte >= 'A' && Byte <= 'Z') || (Byte >= '0' && Byte <= '9');
}

// Whether a version 2.4 frame could end at Position: the tag's end, its padding, or the
// header of another frame.
bool FrameBoundary(THandle Handle, int64_t Position, int64_t End) {
  // The frame ends exactly at the tag's end.
  if (Position == End)
    return true;
  uint8_t Id[4];
  if (Position > End || FileSeek(Handle, Position, TSeekOrigin::Begin) != Position ||
      FileRead(Handle, Id, 1) != 1)
    return false;
  // A zero byte is padding: no frame id starts with one.
  if (Id[0] == 0)
    return true;
  // A frame header must fit whole before End, and its id is an upper-case letter followed by three
  // upper-case letters or digits. This moves the file position.
  return Position + int64_t{Id3v2HeaderSize} <= End && FileRead(Handle, Id + 1, 3) == 3 &&
         Id[0] >= 'A' && Id[0] <= 'Z' && std::all_of(Id + 1, Id + 4, IsFrameIdByte);
}

// A version 2.4 frame's size is synchsafe, but some taggers write it plain. The plain reading
// is taken when the synchsafe one is no number, or leads into what is no frame while the plain
// one leads to a frame, the padding or the tag's end. Content is where the frame's content
// starts; the file position is left there.
std::optional<uint32_t> Version24FrameSize(THandle Handle, const uint8_t* Bytes, int64_t Content,
                                           int64_t End) {
  // Example: size bytes 00 00 01 7F read as 255 synchsafe and 383 plain, so the boundaries decide
  // between them; bytes 00 00 00 80 have a top bit set, so the plain 128 is taken at once.
  const uint32_t Plain = ReadBigEndian(Bytes, 4);
  uint32_t Synchsafe = 0;
  std::optional<uint32_t> Size;
  if (!ReadSynchsafe(Bytes, Synchsafe))
    Size = Plain;
  else if (Synchsafe == Plain || FrameBoundary(Handle, Content + Synchsafe, End) ||
           !FrameBoundary(Handle, Content + Plain, End))
    Size = Synchsafe;
  else
    Size = Plain;
  // FrameBoundary may have moved the position; the caller reads the content from here.
  if (FileSeek(Handle, Content, TSeekOrigin::Begin) != Content)
    return std::nullopt;
  return Size;
}

// Pairs of bytes form one unit; a zero unit ends the text and a last odd byte is dropped, so 41 00
// 42 00 00 00 43 00 little-endian gives "AB".
std::u16string DecodeUtf16(const uint8_t* Bytes, size_t Length, bool BigEndian) {
  std::u16string Text;
  for (size_t I = 0; I + 1 < Length; I += 2) {
    const auto Unit = static_cast<char16_t>(BigEndian ? Bytes[I] << 8 | Bytes[I + 1]
                                                      : Bytes[I + 1] << 8 | Bytes[I]);
    if (Unit == 0)
      break;
    Text += Unit;
  }
  return Text;
}

// Text in one of the frames' encodings, up to its terminator or the end; null for an encoding
// we do not read.
TagValue DecodeText(uint8_t Encoding, const uint8_t* Text, size_t Length) {
  // The 8-bit encodings stop at the first zero byte, or at Length when there is none.
  auto Bytes = [&] {
    const auto* Chars = reinterpret_cast<const char*>(Text);
    return std::string_view(Chars, std::find(Chars, Chars + Length, '\0') - Chars);
  };
  switch (Encoding) {
  case encLatin1:
    return Latin1ToUtf8(Bytes());
  case encUtf16:
    // The byte-order mark says which order follows; without one the units are little-endian.
    if (Length >= 2 && Text[0] == 0xFF && Text[1] == 0xFE)
      return DecodeUtf16(Text + 2, Length - 2, false);
    if (Length >= 2 && Text[0] == 0xFE && Text[1] == 0xFF)
      return DecodeUtf16(Text + 2, Length - 2, true);
    return DecodeUtf16(Text, Length, false);
  case encUtf16BE:
    return DecodeUtf16(Text, Length, true);
  case encUtf8:
    return Utf8ToUtf16(Bytes());
  default:
    return {};
  }
}

// Where the text after a frame's description starts: past the description's terminator, one
// zero byte or, in the UTF-16 encodings, one zero unit. Length when there is none.
size_t AfterDescription(uint8_t Encoding, const uint8_t* Text, size_t Length) {
  // Only a zero pair on a unit boundary ends the description, so a zero high byte of one unit
  // followed by a zero low byte of the next does not.
  if (Encoding == encUtf16 || Encoding == encUtf16BE) {
    for (size_t I = 0; I + 1 < Length; I += 2)
      if (Text[I] == 0 && Text[I + 1] == 0)
        return I + 2;
    return Length;
  }
  const auto* Zero = std::find(Text, Text + Length, 0);
  return Zero == Text + Length ? Length : static_cast<size_t>(Zero - Text) + 1;
}

// A frame's content: the value, and for a user text or identifier frame its description or
// owner. A null value for an encoding we do not read.
struct TFrameContent {
  std::string Description;
  TagValue Value;
};

// Content holds at least one byte: ReadFrames passes over frames of size 0 before decoding.
TFrameContent DecodeFrame(TFrameKind Kind, const std::vector<uint8_t>& Content) {
  if (Kind == TFrameKind::Identifier) {
    // The owner in ISO-8859-1, then the identifier's bytes.
    const size_t Start = AfterDescription(encLatin1, Content.data(), Content.size());
    return {
        TextValue(DecodeText(encLatin1, Content.data(), Content.size())).value_or(std::string()),
        DecodeText(encLatin1, Content.data() + Start, Content.size() - Start)};
  }
  // The first byte is the text encoding for every kind but the identifier.
  const uint8_t Encoding = Content[0];
  const uint8_t* Text = Content.data() + 1;
  const size_t Length = Content.size() - 1;
  if (Kind == TFrameKind::Text)
    return {"", DecodeText(Encoding, Text, Length)};
  // Description kinds need a known encoding to find the terminator; an unknown one gives the null
  // value that ReadFrames passes over.
  if (Encoding > encUtf8)
    return {};
  size_t Start = AfterDescription(Encoding, Text, Length);
  if (Kind == TFrameKind::UserText)
    return {TextValue(DecodeText(Encoding, Text, Start)).value_or(std::string()),
            DecodeText(Encoding, Text + Start, Length - Start)};
  // A link follows its description, always in ISO-8859-1; a frame without the description's
  // terminator is taken as a link alone.
  if (Start == Length)
    Start = 0;
  return {"", DecodeText(encLatin1, Text + Start, Length - Start)};
}

// The bytes of a frame we write: encoding Encoding, or ISO-8859-1 for what has no choice.
// Empty when there is nothing to write.
std::vector<uint8_t> EncodeFrame(const TId3v2Frame& Frame, uint8_t Encoding,
                                 const std::string& Text) {
  // Empty text writes no frame at all, so an empty value disappears from the saved tag.
  if (Text.empty())
    return {};
  const std::string_view Description = FrameDescription(Frame.FourCharId);
  std::vector<uint8_t> Content;
  switch (Frame.Kind) {
  case TFrameKind::Identifier:
    // An identifier longer than the limit is dropped rather than cut.
    if (Text.size() > MaxIdentifier)
      return {};
    Content.assign(Description.begin(), Description.end());
    Content.push_back(0);
    break;
  case TFrameKind::UserText:
    // Only ISO-8859-1 and UTF-8 reach this point, so one zero byte ends the description in either.
    Content.push_back(Encoding);
    Content.insert(Content.end(), Description.begin(), Description.end());
    Content.push_back(0);
    break;
  case TFrameKind::Link:
    // An empty description.
    Content = {Encoding, 0};
    break;
  default:
    Content.push_back(Encoding);
  }
  Content.insert(Content.end(), Text.begin(), Text.end());
  return Content;
}

// The ten-byte header is the id's first four bytes, the synchsafe content size and two zero flag
// bytes left by the resize; Id must therefore have at least four bytes.
void AppendFrame(std::vector<uint8_t>& Frames, std::string_view Id,
                 const std::vector<uint8_t>& Content) {
  const size_t Start = Frames.size();
  Frames.resize(Start + Id3v2HeaderSize);
  std::memcpy(Frames.data() + Start, Id.data(), 4);
  PutSynchsafe(Frames.data() + Start + 4, static_cast<uint32_t>(Content.size()));
  Frames.insert(Frames.end(), Content.begin(), Content.end());
}

// Moves the first Length bytes of the file Shift bytes on, last bytes first, into room that is
// there already. False when a read or write fails; Moved tells whether anything moved.
bool MoveContent(THandle Handle, int64_t Length, int64_t Shift, bool& Moved) {
  // Example: 150 KiB moved is copied as 86..150 KiB, then 22..86 KiB, then 0..22 KiB; with a
  // positive Shift each write lands only on bytes already read, so nothing unread is overwritten.
  constexpr size_t Block = 64 * 1024;
  std::vector<uint8_t> Buffer(Block);
  Moved = false;
  for (int64_t Left = Length; Left > 0;) {
    const auto Count = static_cast<size_t>(std::min<int64_t>(Left, Block));
    Left -= static_cast<int64_t>(Count);
    if (FileReadAt(Handle, Left, Buffer.data(), Count) != int64_t(Count))
      return false;
    // Set once the first read succeeds, so a failing first read still lets SaveTag cut the file
    // back.
    Moved = true;
    if (FileWriteAt(Handle, Left + Shift, Buffer.data(), Count) != int64_t(Count))
      return false;
  }
  return true;
}

} // namespace

// The FLAC picture block body: big-endian 32-bit fields for the picture type, the MIME type's
// length, the MIME type, a zero description length, width, height, depth, colour count and data
// length, then the data. Put32 writes only the low 32 bits of each value.
std::vector<uint8_t> FlacPictureBody(const TTagPicture& Picture) {
  std::vector<uint8_t> Body;
  const auto Put32 = [&](size_t Value) {
    for (int Shift = 24; Shift >= 0; Shift -= 8)
      Body.push_back(static_cast<uint8_t>(Value >> Shift));
  };
  Put32(PictureFrontCover);
  Put32(Picture.MimeType.size());
  Body.insert(Body.end(), Picture.MimeType.begin(), Picture.MimeType.end());
  Put32(0); // no description
  Put32(Picture.Width);
  Put32(Picture.Height);
  Put32(Picture.Depth);
  Put32(Picture.Colors);
  Put32(Picture.Data.size());
  Body.insert(Body.end(), Picture.Data.begin(), Picture.Data.end());
  return Body;
}

// ASCII letters compare without case, so names that differ only in the case of their letters are
// equivalent under this order.
bool TTagNameLess::operator()(std::string_view A, std::string_view B) const {
  return std::lexicographical_compare(A.begin(), A.end(), B.begin(), B.end(),
                                      [](char X, char Y) { return LowerAscii(X) < LowerAscii(Y); });
}

// TAuTags

void TAuTags::CopyFrom(const TPersistent* Source) {
  // Anything but another TAuTags goes to the base class's assignment.
  const auto* Tags = dynamic_cast<const TAuTags*>(Source);
  if (Tags == nullptr)
    return TPersistent::Assign(Source);
  // A copy first, so that a container copied onto itself keeps its values.
  const auto Values = Tags->FValues;
  const auto Cover = Tags->FFrontCover;
  ResetValues();
  // Only names this container declared take a value, so values of names it lacks are dropped; the
  // cover pointer is shared, not copied.
  for (const auto& [Name, Info] : Values)
    SetValueOf(Name, Info.Value);
  if (Cover) {
    FFrontCover = Cover;
    FIsBlank = false;
  }
}

void TAuTags::CopyTo(TPersistent* Dest) const {
  if (auto* Tags = dynamic_cast<TAuTags*>(Dest))
    return Tags->CopyFrom(this);
  // A null destination raises an error naming this class.
  if (Dest == nullptr)
    throw EConvertError(FormatMessage("Cannot assign a %s to a %s", {ClassName(), "nil"}));
  TPersistent::AssignTo(Dest);
}

// Names come in the order of FValues; std::next walks there, so each call takes time in proportion
// to Index.
std::string TAuTags::NameAt(int Index) const {
  if (Index < 0 || Index >= ValueCount())
    return {};
  return std::next(FValues.begin(), Index)->first;
}

// An undeclared name gives null, the same as a declared name with no value.
TagValue TAuTags::ValueOf(std::string_view Name) const {
  const auto Found = FValues.find(Name);
  return Found == FValues.end() ? TagValue() : Found->second.Value;
}

void TAuTags::SetValueOf(std::string_view Name, const TagValue& Value) {
  const auto Found = FValues.find(Name);
  // An undeclared name is ignored, and a value that IsSame finds equal changes nothing, not even
  // the modified flag; the stored variant is then kept.
  if (Found == FValues.end() || IsSame(Found->second.Value, Value))
    return;
  Found->second.Value = Value;
  FIsBlank = false;
  FIsModified = true;
}

// Integers come out as decimal text, wide text as UTF-8 and null as empty.
std::string TAuTags::TextOf(std::string_view Name) const {
  const TagValue Value = ValueOf(Name);
  if (const auto Integer = IntegerValue(Value))
    return std::to_string(*Integer);
  return TextValue(Value).value_or(std::string());
}

// Wide text is returned unconverted; everything else goes through TextOf first.
std::u16string TAuTags::WideTextOf(std::string_view Name) const {
  const TagValue Value = ValueOf(Name);
  if (const auto* Wide = std::get_if<std::u16string>(&Value))
    return *Wide;
  return Utf8ToUtf16(TextOf(Name));
}

// Integers are cut to 32 bits; text goes through ParseInteger, so " 0x1F" gives 31 and "12abc"
// gives 0; null also gives 0.
int32_t TAuTags::IntegerOf(std::string_view Name) const {
  const TagValue Value = ValueOf(Name);
  if (const auto Integer = IntegerValue(Value))
    return static_cast<int32_t>(*Integer);
  int32_t Parsed = 0;
  if (const auto Text = TextValue(Value); Text && ParseInteger(*Text, Parsed))
    return Parsed;
  return 0;
}

// The names stay declared; only their values, the cover and the blank state are cleared, and the
// container counts as modified even if it was blank already.
void TAuTags::ResetValues() {
  for (auto& [Name, Info] : FValues)
    Info.Value = TagValue();
  FFrontCover.reset();
  FIsBlank = true;
  FIsModified = true;
}

// Several values are kept as one text separated by zero characters; empty pieces are skipped, so
// "a\0\0b" gives "a" and "b".
std::vector<std::string> TAuTags::ValuesOf(std::string_view Name) const {
  std::vector<std::string> Values;
  const std::string Text = TextOf(Name);
  for (size_t Start = 0; Start < Text.size();) {
    const size_t End = std::min(Text.find('\0', Start), Text.size());
    if (End > Start)
      Values.push_back(Text.substr(Start, End - Start));
    Start = End + 1;
  }
  return Values;
}

// The inverse of ValuesOf: empty strings are left out, and when none remain the value becomes null
// rather than empty text.
void TAuTags::SetValuesOf(std::string_view Name, const std::vector<std::string>& Values) {
  std::u16string Joined;
  for (const std::string& Value : Values) {
    if (Value.empty())
      continue;
    if (!Joined.empty())
      Joined += u'\0';
    Joined += Utf8ToUtf16(Value);
  }
  SetValueOf(Name, Joined.empty() ? TagValue() : TagValue(Joined));
}

void TAuTags::SetFrontCover(const TTagPicture& Picture) {
  // Clearing a cover that is not there changes nothing and leaves the modified flag alone.
  if (Picture.Data.empty() && !FFrontCover)
    return;
  // Empty picture data means no cover.
  FFrontCover = Picture.Data.empty() ? nullptr : std::make_shared<const TTagPicture>(Picture);
  if (FFrontCover)
    FIsBlank = false;
  FIsModified = true;
}

// Declaring a name twice keeps its first value and still returns true; only an empty name is
// refused.
bool TAuTags::DeclareName(std::string_view Name, const TagValue& Initial) {
  if (Name.empty())
    return false;
  FValues.try_emplace(std::string(Name), TTagValueInfo{Initial});
  return true;
}

// The base container finds a tag in any valid handle and reads nothing from it.
bool TAuTags::DetectTag(THandle FileHandle) {
  return FileHandle != InvalidHandle;
}

// Subclasses call this first so that every load starts from cleared values.
bool TAuTags::LoadTag(THandle FileHandle) {
  if (FileHandle == InvalidHandle)
    return false;
  ResetValues();
  return true;
}

// The base container writes nothing; subclasses call this first to check the handle.
bool TAuTags::SaveTag(THandle FileHandle, bool /*AllowUtf8*/) {
  return FileHandle != InvalidHandle;
}

// TId3v1Tags

// The names other copies of the list spell differently are 7, 14, 22, 40, 46, 47, 64, 78, 85,
// 104, 118, 123, 129, 134 and 146.
const std::array<std::string_view, 148> Id3v1GenreNames = {
    "Blues",
    "Classic Rock",
    "Country",
    "Dance",
    "Disco",
    "Funk",
    "Grunge",
    "Hip-Hop",
    "Jazz",
    "Metal",
    "New Age",
    "Oldies",
    "Other",
    "Pop",
    "R&B",
    "Rap",
    "Reggae",
    "Rock",
    "Techno",
    "Industrial",
    "Alternative",
    "Ska",
    "Death metal",
    "Pranks",
    "Soundtrack",
    "Euro-Techno",
    "Ambient",
    "Trip-Hop",
    "Vocal",
    "Jazz+Funk",
    "Fusion",
    "Trance",
    "Classical",
    "Instrumental",
    "Acid",
    "House",
    "Game",
    "Sound Clip",
    "Gospel",
    "Noise",
    "Alt. Rock",
    "Bass",
    "Soul",
    "Punk",
    "Space",
    "Meditative",
    "Instrumental pop",
    "Instrumental rock",
    "Ethnic",
    "Gothic",
    "Darkwave",
    "Techno-Industrial",
    "Electronic",
    "Pop-Folk",
    "Eurodance",
    "Dream",
    "Southern Rock",
    "Comedy",
    "Cult",
    "Gangsta",
    "Top 40",
    "Christian Rap",
    "Pop/Funk",
    "Jungle",
    "Native American",
    "Cabaret",
    "New Wave",
    "Psychedelic",
    "Rave",
    "Showtunes",
    "Trailer",
    "Lo-Fi",
    "Tribal",
    "Acid Punk",
    "Acid Jazz",
    "Polka",
    "Retro",
    "Musical",
    "Rock & Roll",
    "Hard Rock",
    "Folk",
    "Folk-Rock",
    "National Folk",
    "Swing",
    "Fast Fusion",
    "Bebob",
    "Latin",
    "Revival",
    "Celtic",
    "Bluegrass",
    "Avantgarde",
    "Gothic Rock",
    "Progressive Rock",
    "Psychedelic Rock",
    "Symphonic Rock",
    "Slow Rock",
    "Big Band",
    "Chorus",
    "Easy Listening",
    "Acoustic",
    "Humour",
    "Speech",
    "Chanson",
    "Opera",
    "Chamber music",
    "Sonata",
    "Symphony",
    "Booty Bass",
    "Primus",
    "Porn Groove",
    "Satire",
    "Slow Jam",
    "Club",
    "Tango",
    "Samba",
    "Folklore",
    "Ballad",
    "Power Ballad",
    "Rhythmic soul",
    "Freestyle",
    "Duet",
    "Punk Rock",
    "Drum Solo",
    "A Cappella",
    "Euro-House",
    "Dance Hall",
    "Goa",
    "Drum & Bass",
    "Club-House",
    "Hardcore",
    "Terror",
    "Indie",
    "BritPop",
    "Negerpunk",
    "Polsk Punk",
    "Beat",
    "Christian Gangsta Rap",
    "Heavy Metal",
    "Black Metal",
    "Crossover",
    "Contemporary Christian",
    "Christian Rock",
    "Merengue",
    "Salsa",
    "Thrash Metal",
    "Anime",
    "JPop",
    "Synthpop",
};

// The genre starts at Id3v1DefaultGenre instead of null.
TId3v1Tags::TId3v1Tags() {
  DeclareName("artist", {});
  DeclareName("album", {});
  DeclareName("genre", Id3v1DefaultGenre);
  DeclareName("year", {});
  DeclareName("track", {});
  DeclareName("title", {});
  DeclareName("comment", {});
}

// Only a text value is returned; any other kind gives empty text.
std::string TId3v1Tags::Artist() const {
  return TextValue(ValueOf("artist")).value_or(std::string());
}

// A negative genre wraps to a large unsigned number, so -1 falls outside the list and also gives
// the default.
TId3v1TagsGenreId TId3v1Tags::GenreId() const {
  const auto Id = static_cast<uint32_t>(IntegerOf("genre"));
  return Id < Id3v1GenreNames.size() ? static_cast<TId3v1TagsGenreId>(Id) : Id3v1DefaultGenre;
}

// A name that is not in the list, after trimming and ignoring case, leaves the genre as it was.
void TId3v1Tags::SetGenre(std::string_view Value) {
  const std::string_view Name = Trim(Value);
  const auto Found =
      std::find_if(Id3v1GenreNames.begin(), Id3v1GenreNames.end(),
                   [&](std::string_view Genre) { return EqualIgnoringCase(Genre, Name); });
  if (Found != Id3v1GenreNames.end())
    SetGenreId(static_cast<TId3v1TagsGenreId>(Found - Id3v1GenreNames.begin()));
}

// Only looks: the position is restored whatever the result.
bool TId3v1Tags::DetectTag(THandle FileHandle) {
  if (FileHandle == InvalidHandle)
    return false;
  const TPositionKeeper Position(FileHandle);
  TId3v1Record Record;
  return Position.Valid() && ReadId3v1Record(FileHandle, Record);
}

// The record's fields: title at byte 3, artist at 33 and album at 63, 30 bytes each; the year at
// 93, 4 bytes; the comment at 97; the genre in the last byte. The position is left at the end of
// the file.
bool TId3v1Tags::LoadTag(THandle FileHandle) {
  TId3v1Record Record;
  if (!TAuTags::LoadTag(FileHandle) || !ReadId3v1Record(FileHandle, Record))
    return false;
  SetTitle(Latin1ToUtf8(Id3v1Field(Record, 3, 30)));
  SetArtist(Latin1ToUtf8(Id3v1Field(Record, 33, 30)));
  SetAlbum(Latin1ToUtf8(Id3v1Field(Record, 63, 30)));
  // A year that does not parse stays 0.
  int32_t Year = 0;
  ParseInteger(Id3v1Field(Record, 93, 4), Year);
  SetYear(static_cast<uint16_t>(Year));
  // ID3v1.1: a zero (or a blank) before a last byte that is not one is a track number.
  if ((Record[125] == 0x00 && Record[126] != 0x00) ||
      (Record[125] == 0x20 && Record[126] != 0x20)) {
    SetComment(Latin1ToUtf8(Id3v1Field(Record, 97, 28)));
    SetTrack(Record[126]);
  } else {
    SetComment(Latin1ToUtf8(Id3v1Field(Record, 97, 30)));
    SetTrack(0);
  }
  // The genre byte is stored raw; GenreId maps a number outside the list to the default.
  SetGenreId(Record[127]);
  return true;
}

// The record is appended at the end of the file.
bool TId3v1Tags::SaveTag(THandle FileHandle, bool AllowUtf8) {
  if (!TAuTags::SaveTag(FileHandle, AllowUtf8) || FileSeek(FileHandle, 0, TSeekOrigin::End) < 0)
    return false;
  TId3v1Record Record{};
  std::memcpy(Record.data(), "TAG", 3);
  PutId3v1Field(Record, 3, 30, Utf8ToLatin1(Title()));
  PutId3v1Field(Record, 33, 30, Utf8ToLatin1(Artist()));
  PutId3v1Field(Record, 63, 30, Utf8ToLatin1(Album()));
  // The year's decimal text, cut to four bytes when longer.
  PutId3v1Field(Record, 93, 4, std::to_string(Year()));
  // A track number takes the comment's last two bytes, a zero and the number, matching what
  // LoadTag reads back; the track is written as one byte.
  if (Track() != 0) {
    PutId3v1Field(Record, 97, 28, Utf8ToLatin1(Comment()));
    Record[125] = 0x00;
    Record[126] = Track();
  } else {
    PutId3v1Field(Record, 97, 30, Utf8ToLatin1(Comment()));
  }
  Record[127] = GenreId();
  return FileWrite(FileHandle, Record.data(), Record.size()) == int64_t{Id3v1Size};
}

// TId3v2Tags

TId3v2Tags::TId3v2Tags() {
  // Each frame gets two names, its version 2.2 key and its four-character key, so values loaded
  // from either version have a place.
  for (const TId3v2Frame& Frame : Id3v2Frames) {
    DeclareName(Frame.ThreeCharId, {});
    DeclareName(Frame.FourCharId, {});
  }
}

// Index must lie within the frame table; the key is the one of the version last loaded.
std::string_view TId3v2Tags::IdAt(int Index) const {
  return FFourCharIds ? Id3v2Frames[Index].FourCharId : Id3v2Frames[Index].ThreeCharId;
}

// Looks for a header at the current position and restores it; a tag not at the current position is
// not found.
bool TId3v2Tags::DetectTag(THandle FileHandle) {
  if (FileHandle == InvalidHandle)
    return false;
  const TPositionKeeper Position(FileHandle);
  TId3v2Header Header;
  return Position.Valid() && ReadId3v2Header(FileHandle, Header);
}

// The tag is read from the current position, not from the file's start.
bool TId3v2Tags::LoadTag(THandle FileHandle) {
  if (!TAuTags::LoadTag(FileHandle))
    return false;
  const int64_t Start = FileSeek(FileHandle, 0, TSeekOrigin::Current);
  TId3v2Header Header;
  if (Start < 0 || !ReadId3v2Header(FileHandle, Header))
    return false;
  FFourCharIds = Header.Version != 2;
  const int64_t End = Start + Header.TagLength();
  // A tag that claims more bytes than the file has yields no frames but still counts as loaded.
  if (FileSize(FileHandle) >= End)
    ReadFrames(FileHandle, End, Header.Version);
  // Done even when ReadFrames stopped early, so the position ends past the whole tag.
  FileSeek(FileHandle, End, TSeekOrigin::Begin);
  return true;
}

// Reads frames from the current position up to End; a frame that does not fit ends the reading.
void TId3v2Tags::ReadFrames(THandle FileHandle, int64_t End, int Version) {
  // Version 2.2 frames have a 3-byte id and a 3-byte size; later versions have a 4-byte id, a
  // 4-byte size and two flag bytes.
  const size_t IdLength = Version == 2 ? 3 : 4;
  const size_t HeaderLength = Version == 2 ? 6 : 10;
  const auto KeyOf = [&](const TId3v2Frame& Frame) {
    return Version == 2 ? Frame.ThreeCharId : Frame.FourCharId;
  };
  int64_t Position = FileSeek(FileHandle, 0, TSeekOrigin::Current);
  while (Position >= 0 && Position < End) {
    uint8_t Header[10];
    if (FileRead(FileHandle, Header, HeaderLength) != int64_t(HeaderLength))
      return;
    Position += HeaderLength;
    // A first byte outside A..Z is padding or damage, and a header ending at End leaves no room
    // for content; either ends the reading.
    if (Header[0] < 'A' || Header[0] > 'Z' || Position >= End)
      return;
    std::optional<uint32_t> Size;
    if (Version == 2)
      Size = ReadBigEndian(Header + 3, 3);
    else if (Version == 3)
      Size = ReadBigEndian(Header + 4, 4);
    else
      Size = Version24FrameSize(FileHandle, Header + 4, Position, End);
    if (!Size)
      return;
    // An empty frame has nothing to skip; the position is already at the next header.
    if (*Size == 0)
      continue;
    // Example: a frame at Position 90 with Size 20 in a tag ending at 100 stops the reading
    // instead of reading past the tag.
    if (*Size > End - Position)
      return;
    std::string_view Id(reinterpret_cast<const char*>(Header), IdLength);
    // A version 2.4 date is stored under the year key, so it reads like a version 2.3 year.
    if (Version != 2 && Id == Id3v2DateId)
      Id = FrameId(Id3v2Frames[Id3v2YearIndex].FourCharId);
    const auto* Frame = std::find_if(std::begin(Id3v2Frames), std::end(Id3v2Frames),
                                     [&](const TId3v2Frame& F) { return FrameId(KeyOf(F)) == Id; });
    // Frames we do not keep are passed over without reading them.
    if (Frame == std::end(Id3v2Frames) || Frame->Kind == TFrameKind::Comment) {
      // A failed seek returns a negative position, which ends the loop.
      Position = FileSeek(FileHandle, *Size, TSeekOrigin::Current);
      continue;
    }
    std::vector<uint8_t> Content(*Size);
    if (FileRead(FileHandle, Content.data(), *Size) != int64_t{*Size})
      return;
    Position += *Size;
    TFrameContent Decoded = DecodeFrame(Frame->Kind, Content);
    // A null value comes from an encoding that is not read; the frame is passed over.
    if (std::holds_alternative<std::monostate>(Decoded.Value))
      continue;
    // User texts and identifiers are told apart by their descriptions and owners, whatever
    // their letter case.
    if (Frame->Kind == TFrameKind::UserText || Frame->Kind == TFrameKind::Identifier)
      Frame = std::find_if(Frame, std::end(Id3v2Frames), [&](const TId3v2Frame& F) {
        return FrameId(KeyOf(F)) == Id &&
               EqualIgnoringCase(FrameDescription(KeyOf(F)), Decoded.Description);
      });
    if (Frame != std::end(Id3v2Frames))
      SetValueOf(KeyOf(*Frame), Decoded.Value);
  }
}

// The key of the version last loaded wins; when it holds null, the other version's key is used, so
// values set under either name are saved.
TagValue TId3v2Tags::SavedValue(int Index) const {
  const TId3v2Frame& Frame = Id3v2Frames[Index];
  const TagValue Own = ValueOf(IdAt(Index));
  if (!std::holds_alternative<std::monostate>(Own))
    return Own;
  return ValueOf(FFourCharIds ? Frame.ThreeCharId : Frame.FourCharId);
}

// Builds a whole version 2.4 tag: each table frame in order, then the cover, then zero padding. An
// empty result means some part is too large for the format.
std::vector<uint8_t> TId3v2Tags::TagBytes(bool AllowUtf8, size_t Padding) const {
  std::vector<uint8_t> Tag(Id3v2HeaderSize);
  for (int Index = 0; Index < std::ssize(Id3v2Frames); ++Index) {
    const TId3v2Frame& Frame = Id3v2Frames[Index];
    if (Frame.Kind == TFrameKind::Comment)
      continue;
    const TagValue Value = SavedValue(Index);
    const bool Latin1Only = Frame.Kind == TFrameKind::Link || Frame.Kind == TFrameKind::Identifier;
    // UTF-8 only when allowed, the value is wide text and the frame kind accepts an encoding;
    // everything else goes out as ISO-8859-1.
    const uint8_t Encoding =
        AllowUtf8 && std::holds_alternative<std::u16string>(Value) && !Latin1Only ? encUtf8
                                                                                  : encLatin1;
    // Whatever the wide text held, what goes out as UTF-8 is well-formed.
    const std::string Text = Encoding == encUtf8
                                 ? ValidUtf8(Utf16ToUtf8(std::get<std::u16string>(Value)))
                                 : Utf8ToLatin1(TextValue(Value).value_or(std::string()));
    // Too large a value fails the whole tag rather than being cut.
    if (Text.size() >= Id3v2MaxSize / 2)
      return {};
    const std::vector<uint8_t> Content = EncodeFrame(Frame, Encoding, Text);
    if (!Content.empty())
      AppendFrame(Tag, Index == Id3v2YearIndex ? Id3v2DateId : FrameId(Frame.FourCharId), Content);
  }
  if (const auto Cover = FrontCover()) {
    // ISO-8859-1, the MIME type, the front cover's type and an empty description.
    std::vector<uint8_t> Content = {encLatin1};
    Content.insert(Content.end(), Cover->MimeType.begin(), Cover->MimeType.end());
    Content.insert(Content.end(), {0, PictureFrontCover, 0});
    Content.insert(Content.end(), Cover->Data.begin(), Cover->Data.end());
    if (Content.size() > Id3v2MaxSize)
      return {};
    AppendFrame(Tag, "APIC", Content);
  }
  // Zero padding to a multiple of 16 bytes.
  Tag.resize((Tag.size() + Padding + 15) / 16 * 16);
  // The rounding just above: a 10-byte header and 43 bytes of frames with no padding give 64
  // bytes. The size field excludes the header.
  if (Tag.size() - Id3v2HeaderSize > Id3v2MaxSize)
    return {};
  // Version 4, revision 0 and no flags, so the tag is always written as version 2.4.
  std::memcpy(Tag.data(), "ID3\x04\x00\x00", 6);
  PutSynchsafe(Tag.data() + 6, static_cast<uint32_t>(Tag.size() - Id3v2HeaderSize));
  return Tag;
}

// The same tag padded with zeros to exactly Size bytes, for rewriting a tag in a space of fixed
// length; empty when the frames alone do not fit.
std::vector<uint8_t> TId3v2Tags::TagBytesOfSize(bool AllowUtf8, size_t Size) const {
  std::vector<uint8_t> Tag = TagBytes(AllowUtf8, 0);
  if (Tag.empty() || Tag.size() > Size || Size - Id3v2HeaderSize > Id3v2MaxSize)
    return {};
  Tag.resize(Size);
  PutSynchsafe(Tag.data() + 6, static_cast<uint32_t>(Size - Id3v2HeaderSize));
  return Tag;
}

bool TId3v2Tags::SaveTag(THandle FileHandle, bool AllowUtf8) {
  if (!TAuTags::SaveTag(FileHandle, AllowUtf8))
    return false;
  // The padding is TagBytes' default.
  const std::vector<uint8_t> Tag = TagBytes(AllowUtf8);
  const int64_t OldSize = FileSize(FileHandle);
  if (Tag.empty() || OldSize < 0)
    return false;
  const auto TagSize = static_cast<int64_t>(Tag.size());
  // The room first: a disk without it refuses here, before anything of the file has moved.
  bool Moved = false;
  // Room for the tag is reserved past the old end first, then the whole old content moves TagSize
  // bytes on.
  if (!FileReserve(FileHandle, OldSize, TagSize) ||
      !MoveContent(FileHandle, OldSize, TagSize, Moved)) {
    // Give the file back its old length rather than leave zeros at its end.
    if (!Moved && FileSeek(FileHandle, OldSize, TSeekOrigin::Begin) == OldSize)
      FileSetEnd(FileHandle);
    return false;
  }
  // The tag fills the space opened at the start, and the position is left at the end of the file.
  return FileWriteAt(FileHandle, 0, Tag.data(), Tag.size()) == TagSize &&
         FileSeek(FileHandle, 0, TSeekOrigin::End) >= 0;
}

// TAPEv2Tags

const std::array<std::string_view, 26> ApeDiscItems = {"Album Artist",
                                                       "Disc",
                                                       "ISRC",
                                                       "EAN/UPC",
                                                       "MUSICBRAINZ_ALBUMID",
                                                       "MUSICBRAINZ_TRACKID",
                                                       "MUSICBRAINZ_DISCID",
                                                       "Label",
                                                       "CatalogNumber",
                                                       "RELEASECOUNTRY",
                                                       "MUSICBRAINZ_ALBUMTYPE",
                                                       "MUSICBRAINZ_ALBUMSTATUS",
                                                       "ORIGINALYEAR",
                                                       "Media",
                                                       "Script",
                                                       "ARTISTSORT",
                                                       "ALBUMARTISTSORT",
                                                       "MUSICBRAINZ_ARTISTID",
                                                       "MUSICBRAINZ_ALBUMARTISTID",
                                                       "MUSICBRAINZ_RELEASEGROUPID",
                                                       "MUSICBRAINZ_RELEASETRACKID",
                                                       "REPLAYGAIN_TRACK_GAIN",
                                                       "REPLAYGAIN_TRACK_PEAK",
                                                       "REPLAYGAIN_ALBUM_GAIN",
                                                       "REPLAYGAIN_ALBUM_PEAK",
                                                       "PRE_EMPHASIS"};

// "ISRC" and "EAN/UPC" are in both lists; the second declaration of each changes nothing.
TAPEv2Tags::TAPEv2Tags() {
  for (const std::string_view Key :
       {"Artist",       "Composer",        "Album",    "Debut album", "Publisher",
        "Conductor",    "Copyright",       "ISBN",     "ISRC",        "EAN/UPC",
        "LC",           "Catalog",         "Language", "Genre",       "Year",
        "Record Date",  "Record Location", "File",     "Related",     "Abstract",
        "Bibliography", "Track",           "Title",    "Subtitle",    "Comment"})
    DeclareName(Key, {});
  for (const std::string_view Key : ApeDiscItems)
    DeclareName(Key, {});
}

// TVorbisTags

TVorbisTags::TVorbisTags() {
  // The names are declared in lower case.
  for (const std::string_view Key : {"album",
                                     "artist",
                                     "date",
                                     "genre",
                                     "title",
                                     "tracknumber",
                                     "tracktotal",
                                     "albumartist",
                                     "discnumber",
                                     "disctotal",
                                     "composer",
                                     "isrc",
                                     "barcode",
                                     "musicbrainz_albumid",
                                     "musicbrainz_trackid",
                                     "musicbrainz_discid",
                                     "label",
                                     "catalognumber",
                                     "releasecountry",
                                     "releasetype",
                                     "releasestatus",
                                     "originaldate",
                                     "media",
                                     "script",
                                     "artistsort",
                                     "albumartistsort",
                                     "musicbrainz_artistid",
                                     "musicbrainz_albumartistid",
                                     "musicbrainz_releasegroupid",
                                     "musicbrainz_releasetrackid",
                                     "replaygain_track_gain",
                                     "replaygain_track_peak",
                                     "replaygain_album_gain",
                                     "replaygain_album_peak",
                                     "pre_emphasis",
                                     "cuesheet"})
    DeclareName(Key, {});
}

// One pair for each value of each declared name, the several values of a name giving several
// pairs, names with null or empty values giving none; the cover goes last as a Base64 picture
// block.
std::vector<std::pair<std::string, std::string>> TVorbisTags::Comments() const {
  std::vector<std::pair<std::string, std::string>> Result;
  for (int Index = 0; Index < ValueCount(); ++Index) {
    const std::string Name = NameAt(Index);
    // Whatever the wide text held, what goes out is well-formed.
    for (const std::string& Value : ValuesOf(Name))
      Result.emplace_back(Name, ValidUtf8(Value));
  }
  if (const auto Cover = FrontCover()) {
    const std::vector<uint8_t> Body = FlacPictureBody(*Cover);
    Result.emplace_back("METADATA_BLOCK_PICTURE",
                        Base64({reinterpret_cast<const char*>(Body.data()), Body.size()}));
  }
  return Result;
}
