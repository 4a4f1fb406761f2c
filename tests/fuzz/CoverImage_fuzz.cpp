// The check of a cover image, on any bytes: an image it takes is a JPEG or PNG of sane sides,
// and carries the very bytes checked.
#include "disc/CoverImage.h"
#include "tests/fuzz/FuzzSupport.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view Bytes(reinterpret_cast<const char*>(Data), Size);
  NothingEscapes(
      [&] {
        const auto Image = disc::CheckCoverImage(Bytes);
        if (!Image)
          return;
        Check(Image->MimeType == "image/jpeg" || Image->MimeType == "image/png",
              "an image is a JPEG or a PNG");
        Check(Image->Width >= 1 && Image->Width <= disc::MaxCoverSide && Image->Height >= 1 &&
                  Image->Height <= disc::MaxCoverSide,
              "an image's sides are sane");
        Check(Image->Depth > 0, "an image has a depth");
        Check(Image->Bytes == Bytes, "an image carries the bytes checked");
      },
      "the image check raised");
  return 0;
}
