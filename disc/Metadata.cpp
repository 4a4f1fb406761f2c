#include "disc/Metadata.h"

#include "runtime/Text.h"

namespace disc {
namespace {

bool IsControl(char32_t Character) {
  return Character < 0x20 || (Character >= 0x7F && Character < 0xA0);
}

// The entry of the disc's own text for track Index, or an empty one.
platform::TDiscTextEntry OwnEntry(const platform::TDiscText& Text, size_t Index) {
  return Index < Text.Tracks.size() ? Text.Tracks[Index] : platform::TDiscTextEntry();
}

// Each text made safe; those that come out empty are left out.
std::vector<std::string> SafeTexts(const std::vector<std::string>& Texts) {
  std::vector<std::string> Safe;
  for (const std::string& Text : Texts)
    if (std::string Made = SafeText(Text); !Made.empty())
      Safe.push_back(std::move(Made));
  return Safe;
}

// The service names types and status as a person reads them ("Album", "Official"); its
// tagger writes them in lower case.
std::string LowerCase(std::string Text) {
  for (char& C : Text)
    if (C >= 'A' && C <= 'Z')
      C = static_cast<char>(C - 'A' + 'a');
  return Text;
}

} // namespace

std::string SafeText(std::string_view Text) {
  std::u16string Wide = Utf8ToUtf16(ValidUtf8(Text));
  for (char16_t& Unit : Wide)
    if (IsControl(Unit))
      Unit = u' ';
  std::string Safe = Utf16ToUtf8(Wide);
  Safe.erase(0, Safe.find_first_not_of(' '));
  Safe.erase(Safe.find_last_not_of(' ') + 1);
  return Utf8Prefix(Safe, MaxTextBytes);
}

TTrackMetadata TrackMetadata(const TDiscMetadata& Disc, int32_t Number) {
  const auto Index = static_cast<size_t>(Number - 1);
  return Number >= 1 && Index < Disc.Tracks.size() ? Disc.Tracks[Index] : TTrackMetadata();
}

TDiscMetadata MetadataOfDiscText(const platform::TDiscText& Text, const TToc& Toc) {
  TDiscMetadata Disc;
  Disc.Title = SafeText(Text.Album.Title);
  Disc.Artist = SafeText(Text.Album.Performer);
  Disc.Catalog = SafeText(Text.Catalog);
  bool Named = !Disc.Title.empty();
  for (size_t Index = 0; Index < Toc.Tracks.size(); ++Index) {
    const platform::TDiscTextEntry Own = OwnEntry(Text, Index);
    TTrackMetadata Track;
    Track.Title = SafeText(Own.Title);
    Track.Artist = SafeText(Own.Performer.empty() ? Text.Album.Performer : Own.Performer);
    Track.Composer = SafeText(Own.Songwriter.empty() ? Text.Album.Songwriter : Own.Songwriter);
    Track.Isrc = SafeText(Own.Isrc);
    Named = Named || !Track.Title.empty();
    Disc.Tracks.push_back(std::move(Track));
  }
  if (Named)
    Disc.Source = "CD-Text";
  return Disc;
}

TDiscMetadata MetadataOfRelease(const TRelease& Release, const std::string& DiscId,
                                const platform::TDiscText& Text, const TToc& Toc) {
  TDiscMetadata Disc = MetadataOfDiscText(Text, Toc);
  Disc.Source = "MusicBrainz";
  Disc.Title = SafeText(Release.Title);
  Disc.Artist = SafeText(Release.Artist);
  Disc.Date = SafeText(Release.Date);
  Disc.Barcode = SafeText(Release.Barcode);
  Disc.ReleaseId = SafeText(Release.Id);
  Disc.DiscId = SafeText(DiscId);
  Disc.DiscNumber = Release.DiscNumber;
  Disc.DiscCount = Release.DiscCount;
  Disc.Labels = SafeTexts(Release.Labels);
  Disc.CatalogNumbers = SafeTexts(Release.CatalogNumbers);
  Disc.Country = SafeText(Release.Country);
  for (const std::string& Type : SafeTexts(Release.Types))
    Disc.ReleaseTypes.push_back(LowerCase(Type));
  Disc.ReleaseStatus = LowerCase(SafeText(Release.Status));
  Disc.OriginalDate = SafeText(Release.OriginalDate);
  Disc.Media = SafeText(Release.Media);
  Disc.Script = SafeText(Release.Script);
  Disc.ArtistSort = SafeText(Release.ArtistSort);
  Disc.ArtistIds = SafeTexts(Release.ArtistIds);
  Disc.ReleaseGroupId = SafeText(Release.ReleaseGroupId);
  std::vector<size_t> Indexes = MediumTrackIndexes(Toc, Release.Tracks.size());
  // A medium found by the disc's ID whose count of tracks is not the disc's: its tracks in order.
  if (Indexes.empty())
    Indexes = AudioTracks(Toc);
  for (size_t I = 0; I < Indexes.size() && I < Release.Tracks.size(); ++I) {
    const TReleaseTrack& From = Release.Tracks[I];
    TTrackMetadata& Track = Disc.Tracks[Indexes[I]];
    if (const std::string Title = SafeText(From.Title); !Title.empty())
      Track.Title = Title;
    // A track that credits nobody of its own is the release's artists'.
    const bool Own = !From.Artist.empty();
    Track.Artist = SafeText(Own ? From.Artist : Release.Artist);
    Track.ArtistSort = SafeText(Own ? From.ArtistSort : Release.ArtistSort);
    Track.ArtistIds = SafeTexts(Own ? From.ArtistIds : Release.ArtistIds);
    Track.RecordingId = SafeText(From.RecordingId);
    Track.ReleaseTrackId = SafeText(From.Id);
    if (Track.Isrc.empty() && !From.Isrcs.empty())
      Track.Isrc = SafeText(From.Isrcs.front());
  }
  return Disc;
}

} // namespace disc
