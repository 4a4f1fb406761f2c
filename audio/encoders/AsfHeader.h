#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The descriptions in the header of a finished ASF (Windows Media) file, rewritten without
// touching its data: what the WMA writer's muxer cannot write (several values of a name,
// pictures) and what a batch adds later (the album's gain, a late cover).

// One attribute: a name, and a text (type 0) or bytes (type 1).
struct TAsfAttribute {
  std::u16string Name;
  std::u16string Text;
  std::vector<uint8_t> Bytes;
  bool Binary = false;
};

// A WM/Picture value: the front cover (type 3), its MIME type, no description, the image.
std::vector<uint8_t> AsfPictureValue(const std::string& MimeType, const std::string& Data);

// The room a rewritten header keeps free, for attributes added later without moving the data.
constexpr size_t AsfHeaderPadding = 4096;

// Puts Attributes in place of the file's content description (the attributes named Title,
// Author, Copyright, Description and Rating) and extended content description (every other
// one, several of a name allowed; a value longer than the 65535 bytes it allows is left out),
// and sets the file size in its file properties. Other header objects stay. In place when the
// new header fits the old one's room and its padding, else in a copy of the file, renamed over
// it, with AsfHeaderPadding room. Raises EAuException with the reason when the file cannot be
// rewritten, which then stays as it was.
void RewriteAsfAttributes(const std::string& FileName,
                          const std::vector<TAsfAttribute>& Attributes);
