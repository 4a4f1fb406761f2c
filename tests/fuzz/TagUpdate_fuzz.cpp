// Arbitrary bytes as a finished file whose tags are updated: the first byte picks the format
// (MP3, FLAC, Ogg Vorbis, WAV, WMA, or the APE tag our library rewrites), the rest is the file.
// An update either refuses and leaves the file as it was, or leaves a file that a second
// update of the same tags takes and leaves exactly as it is.
#include "audio/encoders/ACS_FLAC.h"
#include "audio/encoders/ACS_LAME.h"
#include "audio/encoders/ACS_Vorbis.h"
#include "audio/encoders/ACS_Wave.h"
#include "audio/encoders/ACS_WinMedia.h"
#include "libs/MACDll/ApeTag.h"
#include "libs/MACDll/MACDll.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/TempDir.h"

#include <functional>
#include <iterator>

namespace {

using TBytes = std::vector<uint8_t>;

TBytes Read(const std::string& File) {
  std::ifstream In(File, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

template <typename TTags> void Fill(TTags& Tags) {
  TTagPicture Cover;
  Cover.MimeType = "image/jpeg";
  Cover.Data = std::string("\xFF\xD8\xFF\xD9", 4);
  Tags.SetFrontCover(Cover);
  Tags.SetTitle(u"Title");
  Tags.SetMusicBrainzArtistIds({"a1", "b2"});
}

// Each format's update with the same few tags and a small cover.
const std::function<void(const std::string&)> Updates[] = {
    [](const std::string& File) {
      TId3v2Tags Tags;
      Fill(Tags);
      UpdateMP3Tags(File, Tags);
    },
    [](const std::string& File) {
      TVorbisTags Tags;
      Fill(Tags);
      UpdateFLACTags(File, Tags);
    },
    [](const std::string& File) {
      TVorbisTags Tags;
      Fill(Tags);
      UpdateOggTags(File, Tags);
    },
    [](const std::string& File) {
      TId3v2Tags Tags;
      Fill(Tags);
      UpdateWaveTags(File, Tags);
    },
    [](const std::string& File) {
      TId3v2Tags Tags;
      Fill(Tags);
      UpdateWMATags(File, Tags);
    },
    [](const std::string& File) {
      const mac::TTagFields Fields = {{"Title", "Title", 0},
                                      {"Cover Art (Front)", std::string("c.jpg\0\xFF", 7), 2}};
      if (mac::RewriteTag(File, Fields, false, false) != MAC_ERROR_SUCCESS)
        throw EAuException("refused");
    },
};

// True when the update took the file; false when it refused it.
bool Updated(const std::function<void(const std::string&)>& Update, const std::string& File) {
  try {
    Update(File);
    return true;
  } catch (const EAuException&) {
    return false;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size < 1)
    return 0;
  const auto& Update = Updates[Data[0] % std::size(Updates)];
  const TTempDir Dir;
  const std::string File = Dir.File("track");
  const TBytes Input(Data + 1, Data + Size);
  {
    std::ofstream Out(File, std::ios::binary);
    Out.write(reinterpret_cast<const char*>(Input.data()),
              static_cast<std::streamsize>(Input.size()));
  }
  NothingEscapes(
      [&] {
        if (!Updated(Update, File)) {
          Check(Read(File) == Input, "a file refused stays as it was");
          return;
        }
        const TBytes Once = Read(File);
        Check(Updated(Update, File), "an updated file is taken again");
        Check(Read(File) == Once, "the same tags leave an updated file as it is");
      },
      "an update raised what is no refusal");
  return 0;
}
