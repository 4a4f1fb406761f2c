#pragma once

// Cover images that ffmpeg makes, for the tests of the image check, the archive's stand-in and
// the tags.
#include <string>

// A picture of Width x Height in the format of Extension ("jpg", "png"), ffmpeg's pixel format
// PixelFormat (its default for the format when empty); its bytes. A gradient, which packs
// small, or Noise, which packs to many bytes.
std::string MadeImage(const std::string& Extension, int Width, int Height,
                      const std::string& PixelFormat = "", bool Noise = false);
