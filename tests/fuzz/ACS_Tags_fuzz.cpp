// Arbitrary file contents for the ID3v1 and ID3v2 readers. Whatever was read must also survive
// a tag of our own: saved, then read back with the same values.
#include "audio/tags/ACS_Tags.h"
#include "runtime/Text.h"
#include "tests/fuzz/FuzzSupport.h"

using namespace platform;

namespace {

void FuzzId3v1(const uint8_t* Data, size_t Size) {
  const TFileHandle File = MemoryFile(Data, Size);
  TId3v1Tags Tags;
  const bool Detected = Tags.DetectTag(File.Get());
  Check(Tags.LoadTag(File.Get()) == Detected, "ID3v1 LoadTag finds what DetectTag finds");
  if (!Detected)
    return;
  const TFileHandle Copy = MemoryFile(nullptr, 0);
  Check(Tags.SaveTag(Copy.Get(), false), "ID3v1 SaveTag succeeds");
  TId3v1Tags Again;
  Check(Again.LoadTag(Copy.Get()), "a saved ID3v1 record reads back");
  Check(Again.Title() == Tags.Title() && Again.Artist() == Tags.Artist() &&
            Again.Album() == Tags.Album() && Again.Comment() == Tags.Comment() &&
            Again.Track() == Tags.Track() && Again.GenreId() == Tags.GenreId() &&
            Again.Genre() == Tags.Genre(),
        "a saved ID3v1 record reads back the same");
}

void FuzzId3v2(const uint8_t* Data, size_t Size) {
  const TFileHandle File = MemoryFile(Data, Size);
  TId3v2Tags Tags;
  const bool Detected = Tags.DetectTag(File.Get());
  Check(FileSeek(File.Get(), 0, TSeekOrigin::Current) == 0, "ID3v2 DetectTag keeps the position");
  Check(Tags.LoadTag(File.Get()) == Detected, "ID3v2 LoadTag finds what DetectTag finds");
  if (!Detected)
    return;
  // The input itself is the content the new tag goes in front of.
  const TFileHandle Copy = MemoryFile(Data, Size);
  Check(Tags.SaveTag(Copy.Get(), true), "ID3v2 SaveTag succeeds");
  const int64_t Grown = FileSize(Copy.Get());
  FileSeek(Copy.Get(), 0, TSeekOrigin::Begin);
  TId3v2Tags Again;
  Check(Again.LoadTag(Copy.Get()), "a saved ID3v2 tag reads back");
  Check(Grown - FileSeek(Copy.Get(), 0, TSeekOrigin::Current) == int64_t(Size),
        "a saved ID3v2 tag ends where the old content starts");
  // Every value the properties give is written: wide texts as well-formed UTF-8, the link and
  // the identifier in ISO-8859-1, an identifier only up to its 64 bytes.
  const auto Promise = [](bool Kept) { Check(Kept, "a saved ID3v2 tag reads back the same"); };
  for (const auto Property :
       {&TId3v2Tags::Album, &TId3v2Tags::Artist, &TId3v2Tags::Genre, &TId3v2Tags::Title,
        &TId3v2Tags::Composer, &TId3v2Tags::Encoder, &TId3v2Tags::Copyright, &TId3v2Tags::Language,
        &TId3v2Tags::Link, &TId3v2Tags::AlbumArtist})
    Promise(ValidUtf8(Utf16ToUtf8((Again.*Property)())) ==
            ValidUtf8(Utf16ToUtf8((Tags.*Property)())));
  for (const auto Property :
       {&TId3v2Tags::Track, &TId3v2Tags::Year, &TId3v2Tags::Disc, &TId3v2Tags::ISRC,
        &TId3v2Tags::BarCode, &TId3v2Tags::MusicBrainzAlbumId, &TId3v2Tags::MusicBrainzDiscId})
    Promise(ValidUtf8((Again.*Property)()) == ValidUtf8((Tags.*Property)()));
  const std::string Identifier = Tags.MusicBrainzTrackId();
  Promise(Again.MusicBrainzTrackId() ==
          (Utf8ToUtf16(Identifier).size() <= 64 ? Identifier : std::string()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  // The tag operations raise nothing of their own; anything else that escapes is a fault too.
  NothingEscapes(
      [&] {
        FuzzId3v1(Data, Size);
        FuzzId3v2(Data, Size);
      },
      "no exception escapes a tag operation");
  return 0;
}
