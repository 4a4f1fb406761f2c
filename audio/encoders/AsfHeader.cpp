/*
 * Rewrites the tag objects in the header of a finished ASF file. RewriteAsfAttributes reads the
 * header object, walks its child objects and keeps all but the content description, extended
 * content description and padding. It then appends a content description and an extended content
 * description built from the attributes, followed by a padding object. Finally it patches the
 * header size, the object count and the file size, and replaces the start of the file with the new
 * header. Numbers are written and read little-endian by Put, PutAt and Get. AsfPictureValue builds
 * the binary value of a WM/Picture attribute.
 */
#include "audio/encoders/AsfHeader.h"

#include "audio/core/ACS_Classes.h"
#include "platform/File.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

namespace {

using TGuid = std::array<uint8_t, 16>;

// GUIDs as the file stores them: the first three fields little-endian.
constexpr TGuid HeaderObject = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr TGuid FilePropertiesObject = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                        0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr TGuid ContentDescriptionObject = {0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                            0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr TGuid ExtendedContentDescriptionObject = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                                    0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};
constexpr TGuid PaddingObject = {0x74, 0xD4, 0x06, 0x18, 0xDF, 0xCA, 0x09, 0x45,
                                 0xA4, 0xBA, 0x9A, 0xAB, 0xCB, 0x96, 0xAA, 0xE8};

// A GUID of 16 bytes followed by an 8-byte size, as Object writes it.
constexpr size_t ObjectHeader = 24;
// The header object's own fields: GUID, size, count of objects, two reserved bytes.
constexpr size_t HeaderFields = 30;
// No header of ours comes near it; a larger one is not read.
constexpr uint64_t MaxHeader = 64u << 20;
// The file size in the file properties object.
constexpr size_t FileSizeAt = ObjectHeader + 16;

// These names go only to the content description; ExtendedContentDescription skips them.
constexpr std::u16string_view Described[] = {u"Title", u"Author", u"Copyright", u"Description",
                                             u"Rating"};

// Reads Bytes bytes low byte first: {0x34, 0x12} with Bytes 2 gives 0x1234.
uint64_t Get(const uint8_t* At, int Bytes) {
  uint64_t Value = 0;
  for (int I = Bytes - 1; I >= 0; --I)
    Value = Value << 8 | At[I];
  return Value;
}

// Appends the low Bytes bytes of Value, low byte first; higher bytes are dropped.
void Put(std::vector<uint8_t>& Out, uint64_t Value, int Bytes) {
  for (int I = 0; I < Bytes; ++I)
    Out.push_back(static_cast<uint8_t>(Value >> (8 * I)));
}

// Overwrites bytes already present, so At + Bytes must lie within Out.
void PutAt(std::vector<uint8_t>& Out, size_t At, uint64_t Value, int Bytes) {
  for (int I = 0; I < Bytes; ++I)
    Out[At + static_cast<size_t>(I)] = static_cast<uint8_t>(Value >> (8 * I));
}

// UTF-16LE with its terminating NUL.
std::vector<uint8_t> Utf16Bytes(std::u16string_view Text) {
  // "Hi" gives 6 bytes: two code units and the terminating NUL.
  std::vector<uint8_t> Bytes;
  for (const char16_t Unit : Text)
    Put(Bytes, Unit, 2);
  Put(Bytes, 0, 2);
  return Bytes;
}

// The size counts the 24-byte object header too: a 10-byte body gives 34.
std::vector<uint8_t> Object(const TGuid& Guid, const std::vector<uint8_t>& Body) {
  std::vector<uint8_t> Out(Guid.begin(), Guid.end());
  Put(Out, ObjectHeader + Body.size(), 8);
  Out.insert(Out.end(), Body.begin(), Body.end());
  return Out;
}

// The body is five 2-byte lengths, then the texts in the order of Described. Only the first
// attribute of each name is used, and a name with no attribute gets length 0 and no text.
std::vector<uint8_t> ContentDescription(const std::vector<TAsfAttribute>& Attributes) {
  std::vector<uint8_t> Lengths, Texts;
  for (const std::u16string_view Name : Described) {
    const auto Found = std::find_if(Attributes.begin(), Attributes.end(),
                                    [&](const TAsfAttribute& A) { return A.Name == Name; });
    const std::vector<uint8_t> Text =
        Found == Attributes.end() ? std::vector<uint8_t>() : Utf16Bytes(Found->Text);
    // A text longer than a 2-byte length can hold is written as length 0 and its bytes are left
    // out, so the lengths still match the texts.
    Put(Lengths, Text.size() > 0xFFFF ? 0 : Text.size(), 2);
    if (Text.size() <= 0xFFFF)
      Texts.insert(Texts.end(), Text.begin(), Text.end());
  }
  Lengths.insert(Lengths.end(), Texts.begin(), Texts.end());
  return Object(ContentDescriptionObject, Lengths);
}

// Each descriptor is a name length, the name, a type (0 text, 1 binary), a value length and the
// value. Names of Described are skipped. Values or names too long for their 2-byte lengths, and
// any attribute past the 65535th, are left out, so Count always matches the descriptors written.
std::vector<uint8_t> ExtendedContentDescription(const std::vector<TAsfAttribute>& Attributes) {
  std::vector<uint8_t> Descriptors;
  uint16_t Count = 0;
  for (const TAsfAttribute& Attribute : Attributes) {
    if (std::find(std::begin(Described), std::end(Described), Attribute.Name) !=
        std::end(Described))
      continue;
    const std::vector<uint8_t> Name = Utf16Bytes(Attribute.Name);
    const std::vector<uint8_t> Value =
        Attribute.Binary ? Attribute.Bytes : Utf16Bytes(Attribute.Text);
    if (Name.size() > 0xFFFF || Value.size() > 0xFFFF || Count == 0xFFFF)
      continue;
    Put(Descriptors, Name.size(), 2);
    Descriptors.insert(Descriptors.end(), Name.begin(), Name.end());
    Put(Descriptors, Attribute.Binary ? 1 : 0, 2);
    Put(Descriptors, Value.size(), 2);
    Descriptors.insert(Descriptors.end(), Value.begin(), Value.end());
    ++Count;
  }
  std::vector<uint8_t> Body;
  Put(Body, Count, 2);
  Body.insert(Body.end(), Descriptors.begin(), Descriptors.end());
  return Object(ExtendedContentDescriptionObject, Body);
}

[[noreturn]] void NotRewritable() {
  throw EAuException("The file is not a Windows Media file whose header can be rewritten.");
}

} // namespace

std::vector<uint8_t> AsfPictureValue(const std::string& MimeType, const std::string& Data) {
  // Layout: the type byte 3, the image size in 4 bytes, the MIME type as NUL-terminated UTF-16, a
  // description, then the image. Each byte of MimeType becomes one UTF-16 unit.
  std::vector<uint8_t> Value = {3};
  Put(Value, Data.size(), 4);
  const std::vector<uint8_t> Mime = Utf16Bytes(std::u16string(MimeType.begin(), MimeType.end()));
  Value.insert(Value.end(), Mime.begin(), Mime.end());
  Put(Value, 0, 2); // an empty description
  Value.insert(Value.end(), Data.begin(), Data.end());
  return Value;
}

void RewriteAsfAttributes(const std::string& FileName,
                          const std::vector<TAsfAttribute>& Attributes) {
  std::vector<uint8_t> Header;
  int64_t FileSize = 0;
  {
    // The handle lives only in this block, and only the header bytes and the file size leave it.
    const platform::TFileHandle File =
        platform::FileOpen(FileName, platform::TFileAccess::Read, platform::TFileShare::Read);
    if (!File.Valid())
      throw EAuException(platform::SysErrorMessage(errno));
    FileSize = platform::FileSize(File.Get());
    std::array<uint8_t, HeaderFields> Fields{};
    if (platform::FileReadAt(File.Get(), 0, Fields.data(), HeaderFields) != HeaderFields ||
        !std::equal(HeaderObject.begin(), HeaderObject.end(), Fields.begin()))
      NotRewritable();
    // The header object's size: it must cover at least its own fields, stay under MaxHeader and
    // lie within the file.
    const uint64_t Size = Get(&Fields[16], 8);
    if (Size < HeaderFields || Size > MaxHeader || static_cast<int64_t>(Size) > FileSize)
      NotRewritable();
    Header.assign(Size, 0);
    if (platform::FileReadAt(File.Get(), 0, Header.data(), Size) != static_cast<int64_t>(Size))
      throw EAuException(platform::SysErrorMessage(errno));
  }
  // The objects that stay, in their order, and where the file properties are among them.
  std::vector<uint8_t> Kept;
  uint32_t Count = 0;
  std::optional<size_t> Properties;
  // The count of child objects; each is checked against the bytes left before it is read.
  const uint32_t Objects = static_cast<uint32_t>(Get(&Header[24], 4));
  size_t At = HeaderFields;
  for (uint32_t I = 0; I < Objects; ++I) {
    // Each child needs its GUID and size within the header, and a size that neither undercuts its
    // own 24 bytes nor runs past the header's end.
    if (Header.size() - At < ObjectHeader)
      NotRewritable();
    const uint64_t Size = Get(&Header[At + 16], 8);
    if (Size < ObjectHeader || Size > Header.size() - At)
      NotRewritable();
    const auto Is = [&](const TGuid& Guid) {
      return std::equal(Guid.begin(), Guid.end(), Header.begin() + static_cast<ptrdiff_t>(At));
    };
    if (Is(FilePropertiesObject)) {
      // The file size field spans bytes 40 to 47 of the object, so a shorter one cannot be
      // patched.
      if (Size < FileSizeAt + 8)
        NotRewritable();
      // The offset in the new header, where this object lands because file properties is always
      // kept.
      Properties = HeaderFields + Kept.size();
    }
    if (!Is(ContentDescriptionObject) && !Is(ExtendedContentDescriptionObject) &&
        !Is(PaddingObject)) {
      Kept.insert(Kept.end(), Header.begin() + static_cast<ptrdiff_t>(At),
                  Header.begin() + static_cast<ptrdiff_t>(At + Size));
      ++Count;
    }
    At += Size;
  }
  if (!Properties)
    NotRewritable();
  std::vector<uint8_t> Head(Header.begin(), Header.begin() + HeaderFields);
  Head.insert(Head.end(), Kept.begin(), Kept.end());
  const std::vector<uint8_t> Content = ContentDescription(Attributes);
  const std::vector<uint8_t> Extended = ExtendedContentDescription(Attributes);
  Head.insert(Head.end(), Content.begin(), Content.end());
  Head.insert(Head.end(), Extended.begin(), Extended.end());
  // The two new description objects.
  Count += 2;
  // The room left by the old header is padding; without enough of it the data moves once, and
  // room is kept for the next time.
  const size_t OldSize = Header.size();
  // Example with an old header of 5000 bytes: a new one of 4000 gets 976 bytes of padding, which
  // with its 24-byte header fills exactly 5000. A new one of 4990 leaves no room for a padding
  // object, so it gets 4096 and the header grows to 9110, moving the data.
  size_t Padding = AsfHeaderPadding;
  if (Head.size() == OldSize)
    Padding = 0;
  else if (Head.size() + ObjectHeader <= OldSize)
    Padding = OldSize - Head.size() - ObjectHeader;
  // When the sizes match there is no padding object at all, so nothing is added to the count.
  if (Head.size() != OldSize) {
    const std::vector<uint8_t> Pad = Object(PaddingObject, std::vector<uint8_t>(Padding));
    Head.insert(Head.end(), Pad.begin(), Pad.end());
    ++Count;
  }
  // Header size and object count sit at bytes 16 and 24 of the header object.
  PutAt(Head, 16, Head.size(), 8);
  PutAt(Head, 24, Count, 4);
  // The new file size is the old one minus the old header plus the new: 1000000 − 5000 + 9110 =
  // 1004110.
  PutAt(Head, *Properties + FileSizeAt, static_cast<uint64_t>(FileSize) - OldSize + Head.size(), 8);
  // The first OldSize bytes of the file are replaced by Head; a nonzero result is the error code
  // reported.
  if (const int Error =
          platform::ReplaceFileStart(FileName, static_cast<int64_t>(OldSize),
                                     {reinterpret_cast<const char*>(Head.data()), Head.size()}))
    throw EAuException(platform::SysErrorMessage(Error));
}
