#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The check every cover image passes before a file carries it: the bytes are a whole JPEG or
// PNG file (structure read to its end), of sane dimensions. Anything else is no cover.
namespace disc {

// No side of a cover is longer: a larger one is a mistake, or an attack on players' memory.
inline constexpr uint32_t MaxCoverSide = 10000;

struct TCoverImage {
  std::string MimeType; // "image/jpeg" or "image/png"
  std::string Bytes;    // the file, as it was checked
  uint32_t Width = 0, Height = 0;
  uint32_t Depth = 0;  // bits per pixel
  uint32_t Colors = 0; // the palette's entries of an indexed PNG, else 0

  // "jpg" or "png", for a file of it beside the tracks.
  std::string Extension() const;
};

// The image the bytes are, with the dimensions their header gives; none when they are not a
// whole JPEG or PNG, or a side is 0 or longer than MaxCoverSide.
std::optional<TCoverImage> CheckCoverImage(std::string_view Bytes);

} // namespace disc
