#include "disc/CoverImage.h"

#include <zlib.h>

#include <cstring>

namespace disc {
namespace {

uint8_t Byte(std::string_view Bytes, size_t At) {
  return static_cast<uint8_t>(Bytes[At]);
}

uint32_t BigEndian(std::string_view Bytes, size_t At, int Count) {
  uint32_t Value = 0;
  for (int I = 0; I < Count; ++I)
    Value = Value << 8 | Byte(Bytes, At + static_cast<size_t>(I));
  return Value;
}

bool SaneSides(uint32_t Width, uint32_t Height) {
  return Width >= 1 && Height >= 1 && Width <= MaxCoverSide && Height <= MaxCoverSide;
}

// The frame header markers: SOF0 to SOF15 but DHT (C4), JPG (C8) and DAC (CC).
bool IsFrameHeader(uint8_t Code) {
  return Code >= 0xC0 && Code <= 0xCF && Code != 0xC4 && Code != 0xC8 && Code != 0xCC;
}

// Past a scan's entropy-coded data to the marker that ends it (its first 0xFF); npos when the
// data runs to the end.
size_t PastScan(std::string_view Bytes, size_t At) {
  for (;;) {
    const size_t Mark = Bytes.find('\xFF', At);
    if (Mark == std::string_view::npos)
      return Mark;
    size_t Code = Mark + 1;
    while (Code < Bytes.size() && Byte(Bytes, Code) == 0xFF)
      ++Code;
    if (Code >= Bytes.size())
      return std::string_view::npos;
    // A stuffed zero and the restart markers belong to the data.
    const uint8_t Value = Byte(Bytes, Code);
    if (Value != 0x00 && !(Value >= 0xD0 && Value <= 0xD7))
      return Mark;
    At = Code + 1;
  }
}

// A JPEG file: SOI, segments with one frame header before the first scan, scans, EOI. What
// follows EOI is not read.
std::optional<TCoverImage> CheckJpeg(std::string_view Bytes) {
  if (Bytes.size() < 4 || Byte(Bytes, 0) != 0xFF || Byte(Bytes, 1) != 0xD8)
    return std::nullopt;
  TCoverImage Image;
  bool Scanned = false;
  for (size_t At = 2;;) {
    if (At >= Bytes.size() || Byte(Bytes, At) != 0xFF)
      return std::nullopt;
    while (At < Bytes.size() && Byte(Bytes, At) == 0xFF)
      ++At;
    if (At >= Bytes.size())
      return std::nullopt;
    const uint8_t Code = Byte(Bytes, At++);
    if (Code == 0xD9)
      break;
    // Markers without a segment have no place between segments.
    if (Code == 0x00 || Code == 0x01 || (Code >= 0xD0 && Code <= 0xD8))
      return std::nullopt;
    if (At + 2 > Bytes.size())
      return std::nullopt;
    const uint32_t Length = BigEndian(Bytes, At, 2);
    if (Length < 2 || At + Length > Bytes.size())
      return std::nullopt;
    if (IsFrameHeader(Code)) {
      if (Image.Width != 0 || Length < 8)
        return std::nullopt;
      const uint32_t Precision = Byte(Bytes, At + 2);
      Image.Height = BigEndian(Bytes, At + 3, 2);
      Image.Width = BigEndian(Bytes, At + 5, 2);
      const uint32_t Components = Byte(Bytes, At + 7);
      if (!SaneSides(Image.Width, Image.Height) || Precision < 2 || Precision > 16 ||
          Components < 1 || Components > 4 || Length < 8 + 3 * Components)
        return std::nullopt;
      Image.Depth = Precision * Components;
    }
    At += Length;
    if (Code == 0xDA) {
      if (Image.Width == 0)
        return std::nullopt;
      Scanned = true;
      At = PastScan(Bytes, At);
    }
  }
  if (!Scanned)
    return std::nullopt;
  Image.MimeType = "image/jpeg";
  return Image;
}

constexpr char PngSignature[] = "\x89PNG\r\n\x1A\n";

// Bit depths each colour type allows, as bits 1, 2, 4, 8, 16 set; and its channels.
struct TColourType {
  uint8_t Type;
  uint32_t Depths;
  uint32_t Channels;
};
constexpr TColourType ColourTypes[] = {
    {0, 1u << 1 | 1u << 2 | 1u << 4 | 1u << 8 | 1u << 16, 1},
    {2, 1u << 8 | 1u << 16, 3},
    {3, 1u << 1 | 1u << 2 | 1u << 4 | 1u << 8, 1},
    {4, 1u << 8 | 1u << 16, 2},
    {6, 1u << 8 | 1u << 16, 4},
};

// A PNG file: the signature, IHDR first, every chunk's CRC right, image data, IEND last.
std::optional<TCoverImage> CheckPng(std::string_view Bytes) {
  const size_t SignatureLength = sizeof PngSignature - 1;
  if (Bytes.substr(0, SignatureLength) != std::string_view(PngSignature, SignatureLength))
    return std::nullopt;
  TCoverImage Image;
  bool Indexed = false, HasData = false;
  for (size_t At = SignatureLength;;) {
    if (At + 12 > Bytes.size())
      return std::nullopt;
    const uint32_t Length = BigEndian(Bytes, At, 4);
    if (Length > Bytes.size() - At - 12)
      return std::nullopt;
    const std::string_view Type = Bytes.substr(At + 4, 4);
    const std::string_view Data = Bytes.substr(At + 8, Length);
    const auto* Checked = reinterpret_cast<const Bytef*>(Bytes.data() + At + 4);
    if (crc32(crc32(0, nullptr, 0), Checked, Length + 4) != BigEndian(Bytes, At + 8 + Length, 4))
      return std::nullopt;
    const bool First = At == SignatureLength;
    At += 12 + Length;
    if (First != (Type == "IHDR"))
      return std::nullopt;
    if (Type == "IHDR") {
      if (Length != 13)
        return std::nullopt;
      Image.Width = BigEndian(Data, 0, 4);
      Image.Height = BigEndian(Data, 4, 4);
      const uint32_t BitDepth = Byte(Data, 8);
      const uint8_t Colour = Byte(Data, 9);
      const TColourType* Kind = nullptr;
      for (const TColourType& Entry : ColourTypes)
        if (Entry.Type == Colour)
          Kind = &Entry;
      if (!SaneSides(Image.Width, Image.Height) || !Kind || BitDepth > 16 ||
          !(Kind->Depths >> BitDepth & 1) || Byte(Data, 10) != 0 || Byte(Data, 11) != 0 ||
          Byte(Data, 12) > 1)
        return std::nullopt;
      Image.Depth = BitDepth * Kind->Channels;
      Indexed = Colour == 3;
    } else if (Type == "PLTE") {
      if (Length == 0 || Length % 3 != 0 || Length / 3 > 256 || HasData)
        return std::nullopt;
      Image.Colors = Length / 3;
    } else if (Type == "IDAT") {
      HasData = true;
    } else if (Type == "IEND") {
      break;
    }
  }
  if (!HasData || (Indexed && Image.Colors == 0))
    return std::nullopt;
  if (!Indexed)
    Image.Colors = 0;
  Image.MimeType = "image/png";
  return Image;
}

} // namespace

std::string TCoverImage::Extension() const {
  return MimeType == "image/png" ? "png" : "jpg";
}

std::optional<TCoverImage> CheckCoverImage(std::string_view Bytes) {
  std::optional<TCoverImage> Image = CheckJpeg(Bytes);
  if (!Image)
    Image = CheckPng(Bytes);
  if (Image)
    Image->Bytes = Bytes;
  return Image;
}

} // namespace disc
