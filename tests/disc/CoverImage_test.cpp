/*
 * Tests CheckCoverImage in two ways. First, images made in several pixel formats must come back
 * with their MIME type, extension, width, height, bit depth and palette size, and with bytes equal
 * to the input. Second, anything else must be refused: other formats, truncated input, damaged PNG
 * chunks, sides of 0 or over 10000, a JPEG whose frame header comes after its scan, and a palette
 * PNG with no palette. The damaged inputs are built from well-formed images by small byte-editing
 * helpers, each of which takes its input by value or builds a new string.
 */
#include "disc/CoverImage.h"

#include "tests/support/CoverImages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using disc::CheckCoverImage;

// Depth is bits per pixel; Colors is the palette size, and it is 0 for images with no palette.
struct TMade {
  const char* Name;
  const char* Extension;
  int Width, Height;
  const char* PixelFormat;
  const char* MimeType;
  uint32_t Depth;
  uint32_t Colors;
};

// ffmpeg's images of each kind are taken, with their true sides and depth.
TEST(CoverImageTest, JpegAndPngImagesAreTakenWithTheirSides) {
  const TMade Cases[] = {
      {"colour JPEG", "jpg", 500, 500, "yuvj420p", "image/jpeg", 24, 0},
      {"4:4:4 JPEG of odd sides", "jpg", 33, 17, "yuvj444p", "image/jpeg", 24, 0},
      {"one pixel JPEG", "jpg", 1, 1, "", "image/jpeg", 24, 0},
      {"RGB PNG", "png", 64, 48, "rgb24", "image/png", 24, 0},
      {"RGBA PNG", "png", 7, 300, "rgba", "image/png", 32, 0},
      {"16-bit grey PNG", "png", 10, 10, "gray16be", "image/png", 16, 0},
      {"indexed PNG", "png", 20, 20, "pal8", "image/png", 8, 256},
      {"largest side", "png", 10000, 1, "gray", "image/png", 8, 0},
  };
  for (const TMade& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::string Bytes = MadeImage(Case.Extension, Case.Width, Case.Height, Case.PixelFormat);
    const auto Image = CheckCoverImage(Bytes);
    ASSERT_TRUE(Image);
    EXPECT_EQ(Image->MimeType, Case.MimeType);
    EXPECT_EQ(Image->Extension(), Case.Extension);
    EXPECT_EQ(Image->Width, static_cast<uint32_t>(Case.Width));
    EXPECT_EQ(Image->Height, static_cast<uint32_t>(Case.Height));
    EXPECT_EQ(Image->Depth, Case.Depth);
    EXPECT_EQ(Image->Colors, Case.Colors);
    EXPECT_EQ(Image->Bytes, Bytes);
  }
}

std::string Cut(std::string Bytes, size_t Keep) {
  Bytes.resize(Keep);
  return Bytes;
}

std::string Flipped(std::string Bytes, size_t At) {
  // XOR with 0x20 flips one bit; any byte after the PNG signature lies inside some chunk, so that
  // chunk no longer agrees with its stored CRC or its layout.
  Bytes[At] = static_cast<char>(Bytes[At] ^ 0x20);
  return Bytes;
}

// The JPEG's frame header with its height set to Height.
std::string JpegOfHeight(std::string Bytes, uint16_t Height) {
  // In an SOF0 segment the marker is followed by length (2 bytes) and precision (1 byte), so the
  // big-endian height sits at marker + 5 and + 6.
  const size_t Frame = Bytes.find("\xFF\xC0");
  Bytes[Frame + 5] = static_cast<char>(Height >> 8);
  Bytes[Frame + 6] = static_cast<char>(Height);
  return Bytes;
}

// The JPEG with its first scan moved before its frame header.
std::string JpegScanFirst(const std::string& Bytes) {
  const size_t Frame = Bytes.find("\xFF\xC0");
  // The segment length counts its own two bytes but not the marker's, so the whole segment is 2 +
  // Length bytes.
  const size_t Length =
      static_cast<uint8_t>(Bytes[Frame + 2]) << 8 | static_cast<uint8_t>(Bytes[Frame + 3]);
  std::string Moved = Bytes.substr(0, Frame) + Bytes.substr(Frame + 2 + Length);
  const size_t Eoi = Moved.rfind("\xFF\xD9");
  // The frame segment is reinserted just before the final end-of-image marker, so it now follows
  // all the scan data.
  return Moved.substr(0, Eoi) + Bytes.substr(Frame, 2 + Length) + Moved.substr(Eoi);
}

// Whatever is not a whole JPEG or PNG of sane sides is no cover.
TEST(CoverImageTest, AnythingElseIsNoCover) {
  const std::string Jpeg = MadeImage("jpg", 40, 30);
  const std::string Png = MadeImage("png", 40, 30, "rgb24");
  const std::string Indexed = MadeImage("png", 8, 8, "pal8");
  const struct {
    const char* Name;
    std::string Bytes;
  } Cases[] = {
      {"nothing", ""},
      {"a web page", "<html><body>Not Found</body></html>"},
      {"a GIF", "GIF89a\x01\x00\x01\x00\x00\x00\x00;"},
      {"JPEG cut short", Cut(Jpeg, Jpeg.size() / 2)},
      {"JPEG without its end marker", Cut(Jpeg, Jpeg.size() - 2)},
      {"JPEG of height 0", JpegOfHeight(Jpeg, 0)},
      {"JPEG taller than 10000", JpegOfHeight(Jpeg, 10001)},
      {"JPEG scanned before its frame header", JpegScanFirst(Jpeg)},
      {"JPEG's start alone", "\xFF\xD8\xFF\xD9"},
      {"PNG cut short", Cut(Png, Png.size() - 5)},
      {"PNG with a damaged chunk", Flipped(Png, Png.size() / 2)},
      {"PNG wider than 10000", MadeImage("png", 10001, 1, "gray")},
      {"PNG signature alone", "\x89PNG\r\n\x1A\n"},
      {"indexed PNG without its palette",
       Indexed.substr(0, Indexed.find("PLTE") - 4) +
           Indexed.substr(Indexed.find("PLTE") + 4 + 256 * 3 + 4)},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_FALSE(CheckCoverImage(Case.Bytes));
  }
}

} // namespace
