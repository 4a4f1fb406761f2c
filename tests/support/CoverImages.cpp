/*
 * Makes a test image with ffmpeg in a temporary folder and returns the file's bytes. The source is
 * either lavfi's gradients pattern or a gray field with strong temporal noise. The pixel format is
 * passed only when one is given.
 */
#include "tests/support/CoverImages.h"

#include "tests/support/Command.h"
#include "tests/support/TempDir.h"

#include <fstream>
#include <iterator>

std::string MadeImage(const std::string& Extension, int Width, int Height,
                      const std::string& PixelFormat, bool Noise) {
  const TTempDir Folder;
  const std::string File = Folder.File("image." + Extension);
  const std::string Size = std::to_string(Width) + "x" + std::to_string(Height);
  const std::string Source = Noise ? "color=c=gray:s=" + Size + " -vf noise=alls=100:allf=t"
                                   : ShellQuoted("gradients=s=" + Size);
  CheckedOutput("ffmpeg -v error -f lavfi -i " + Source + " -frames:v 1" +
                (PixelFormat.empty() ? "" : " -pix_fmt " + PixelFormat) + " -y " +
                ShellQuoted(File));
  std::ifstream In(File, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}
