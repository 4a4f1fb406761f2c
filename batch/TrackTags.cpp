#include "batch/TrackTags.h"

#include "audio/encoders/ACS_FLAC.h"
#include "audio/encoders/ACS_LAME.h"
#include "audio/encoders/ACS_MAC.h"
#include "audio/encoders/ACS_Vorbis.h"
#include "audio/encoders/ACS_Wave.h"
#include "audio/encoders/ACS_WinMedia.h"
#include "runtime/Text.h"

#include <algorithm>
#include <type_traits>

namespace {

// What one file's tags hold, whatever the format.
struct TValues {
  std::string Title, Artist, Album, AlbumArtist, Date, Composer, Isrc, Barcode;
  std::string ReleaseId, RecordingId, DiscId;
  std::string Track, TrackCount, Disc, DiscCount;
  int32_t Number = 0;

  // "3/12", or "3" when the count is unknown.
  static std::string OfSet(const std::string& Number, const std::string& Count) {
    return Count.empty() ? Number : Number + "/" + Count;
  }
};

TValues ValuesOf(const disc::TDiscMetadata& Disc, int32_t Track, int32_t TrackCount,
                 const std::string& Title) {
  const disc::TTrackMetadata Known = disc::TrackMetadata(Disc, Track);
  TValues Values;
  Values.Title = disc::SafeText(Title);
  Values.Artist = Known.Artist.empty() ? Disc.Artist : Known.Artist;
  Values.Album = Disc.Title;
  Values.AlbumArtist = Disc.Artist;
  Values.Date = Disc.Date;
  Values.Composer = Known.Composer;
  Values.Isrc = Known.Isrc;
  // A disc's catalogue number is the barcode of its release.
  Values.Barcode = Disc.Catalog.empty() ? Disc.Barcode : Disc.Catalog;
  Values.ReleaseId = Disc.ReleaseId;
  Values.RecordingId = Known.RecordingId;
  Values.DiscId = Disc.DiscId;
  Values.Number = Track;
  Values.Track = std::to_string(Track);
  Values.TrackCount = TrackCount > 0 ? std::to_string(TrackCount) : "";
  Values.Disc = Disc.DiscNumber > 0 ? std::to_string(Disc.DiscNumber) : "";
  Values.DiscCount = Disc.DiscCount > 0 ? std::to_string(Disc.DiscCount) : "";
  return Values;
}

// Sets a text property unless the value is unknown, so that a blank container stays blank.
template <typename TTags, typename TText>
void Set(TTags& Tags, void (TTags::*Setter)(const TText&), const std::string& Value) {
  if (Value.empty())
    return;
  if constexpr (std::is_same_v<TText, std::u16string>)
    (Tags.*Setter)(Utf8ToUtf16(Value));
  else
    (Tags.*Setter)(Value);
}

void Fill(TId3v2Tags& Tags, const TValues& V) {
  Set(Tags, &TId3v2Tags::SetTitle, V.Title);
  Set(Tags, &TId3v2Tags::SetTrack, TValues::OfSet(V.Track, V.TrackCount));
  Set(Tags, &TId3v2Tags::SetArtist, V.Artist);
  Set(Tags, &TId3v2Tags::SetAlbum, V.Album);
  Set(Tags, &TId3v2Tags::SetAlbumArtist, V.AlbumArtist);
  Set(Tags, &TId3v2Tags::SetYear, V.Date);
  Set(Tags, &TId3v2Tags::SetComposer, V.Composer);
  Set(Tags, &TId3v2Tags::SetISRC, V.Isrc);
  Set(Tags, &TId3v2Tags::SetBarCode, V.Barcode);
  if (!V.Disc.empty())
    Set(Tags, &TId3v2Tags::SetDisc, TValues::OfSet(V.Disc, V.DiscCount));
  Set(Tags, &TId3v2Tags::SetMusicBrainzAlbumId, V.ReleaseId);
  Set(Tags, &TId3v2Tags::SetMusicBrainzTrackId, V.RecordingId);
  Set(Tags, &TId3v2Tags::SetMusicBrainzDiscId, V.DiscId);
}

void Fill(TId3v1Tags& Tags, const TValues& V) {
  Set(Tags, &TId3v1Tags::SetTitle, V.Title);
  Set(Tags, &TId3v1Tags::SetArtist, V.Artist);
  Set(Tags, &TId3v1Tags::SetAlbum, V.Album);
  // The record has a byte for the track and four digits for the year.
  Tags.SetTrack(static_cast<uint8_t>(std::min(V.Number, 255)));
  const auto Digit = [](char C) { return C >= '0' && C <= '9'; };
  if (V.Date.size() >= 4 && std::all_of(V.Date.begin(), V.Date.begin() + 4, Digit))
    Tags.SetYear(static_cast<uint16_t>(std::stoi(V.Date.substr(0, 4))));
}

void Fill(TVorbisTags& Tags, const TValues& V) {
  Set(Tags, &TVorbisTags::SetTitle, V.Title);
  Set(Tags, &TVorbisTags::SetTrack, V.Track);
  Set(Tags, &TVorbisTags::SetTrackTotal, V.TrackCount);
  Set(Tags, &TVorbisTags::SetArtist, V.Artist);
  Set(Tags, &TVorbisTags::SetAlbum, V.Album);
  Set(Tags, &TVorbisTags::SetAlbumArtist, V.AlbumArtist);
  Set(Tags, &TVorbisTags::SetDate, V.Date);
  Set(Tags, &TVorbisTags::SetComposer, V.Composer);
  Set(Tags, &TVorbisTags::SetISRC, V.Isrc);
  Set(Tags, &TVorbisTags::SetBarCode, V.Barcode);
  Set(Tags, &TVorbisTags::SetDiscNumber, V.Disc);
  Set(Tags, &TVorbisTags::SetDiscTotal, V.DiscCount);
  Set(Tags, &TVorbisTags::SetMusicBrainzAlbumId, V.ReleaseId);
  Set(Tags, &TVorbisTags::SetMusicBrainzTrackId, V.RecordingId);
  Set(Tags, &TVorbisTags::SetMusicBrainzDiscId, V.DiscId);
}

void Fill(TAPEv2Tags& Tags, const TValues& V) {
  Set(Tags, &TAPEv2Tags::SetTitle, V.Title);
  Set(Tags, &TAPEv2Tags::SetTrack, TValues::OfSet(V.Track, V.TrackCount));
  Set(Tags, &TAPEv2Tags::SetArtist, V.Artist);
  Set(Tags, &TAPEv2Tags::SetAlbum, V.Album);
  Set(Tags, &TAPEv2Tags::SetAlbumArtist, V.AlbumArtist);
  Set(Tags, &TAPEv2Tags::SetYear, V.Date);
  Set(Tags, &TAPEv2Tags::SetISRC, V.Isrc);
  Set(Tags, &TAPEv2Tags::SetBarCode, V.Barcode);
  if (!V.Disc.empty())
    Set(Tags, &TAPEv2Tags::SetDisc, TValues::OfSet(V.Disc, V.DiscCount));
  Set(Tags, &TAPEv2Tags::SetMusicBrainzAlbumId, V.ReleaseId);
  Set(Tags, &TAPEv2Tags::SetMusicBrainzTrackId, V.RecordingId);
  Set(Tags, &TAPEv2Tags::SetMusicBrainzDiscId, V.DiscId);
}

// FLAC's CUESHEET block of an image: places from the file's first sector, the lead-in and any
// audio before track 1 that the file does not hold before it.
TFlacCueSheet FlacCueSheet(const disc::TCueSheet& Sheet, int32_t Sectors) {
  const int32_t Start = Sheet.Image ? Sheet.Image->Start : 0;
  TFlacCueSheet Flac;
  const auto Digits = [](const std::string& Text, size_t Count) {
    return Text.size() == Count &&
           std::all_of(Text.begin(), Text.end(), [](char C) { return C >= '0' && C <= '9'; });
  };
  // A 12-digit UPC-A is the EAN-13 that begins with a zero.
  Flac.Catalog = Digits(Sheet.Catalog, 12) ? "0" + Sheet.Catalog : Sheet.Catalog;
  if (!Digits(Flac.Catalog, 13))
    Flac.Catalog.clear();
  Flac.LeadIn = static_cast<uint32_t>(150 + Start);
  for (const disc::TCueTrack& Track : Sheet.Tracks) {
    TFlacCueTrack Entry;
    Entry.Number = Track.Number;
    Entry.Isrc = Track.Isrc.size() == 12 ? Track.Isrc : "";
    Entry.PreEmphasis = Track.PreEmphasis;
    const auto Place = [&](int32_t Sector) { return static_cast<uint32_t>(Sector - Start); };
    if (Track.Pregap && *Track.Pregap >= Start && *Track.Pregap < Track.Start)
      Entry.Indexes.emplace_back(0, Place(*Track.Pregap));
    Entry.Indexes.emplace_back(1, Place(Track.Start));
    uint8_t Number = 2;
    for (const int32_t Index : Track.Indexes)
      Entry.Indexes.emplace_back(Number++, Place(Index));
    Flac.Tracks.push_back(std::move(Entry));
  }
  Flac.LeadOut = static_cast<uint32_t>(Sectors);
  return Flac;
}

void SetValues(TAuFileOut& Writer, const TValues& Values) {
  // Each writer's own property, which copies what it is given.
  const auto Assign = [&](auto& Container, auto Setter, auto& Target) {
    Fill(Container, Values);
    (Target.*Setter)(Container);
  };
  if (auto* Mp3 = dynamic_cast<TMP3Out*>(&Writer)) {
    TId3v1Tags Record;
    Assign(Record, &TMP3Out::SetId3v1Tags, *Mp3);
    TId3v2Tags Tag;
    Assign(Tag, &TMP3Out::SetId3v2Tags, *Mp3);
  } else if (auto* Wma = dynamic_cast<TWMAOut*>(&Writer)) {
    TId3v2Tags Tag;
    Assign(Tag, &TWMAOut::SetId3v2Tags, *Wma);
  } else if (auto* Wave = dynamic_cast<TWaveOut*>(&Writer)) {
    TId3v2Tags Tag;
    Assign(Tag, &TWaveOut::SetId3v2Tags, *Wave);
  } else if (auto* Flac = dynamic_cast<TFLACOut*>(&Writer)) {
    TVorbisTags Comments;
    Assign(Comments, &TFLACOut::SetTags, *Flac);
  } else if (auto* Vorbis = dynamic_cast<TVorbisOut*>(&Writer)) {
    TVorbisTags Comments;
    Assign(Comments, &TVorbisOut::SetComments, *Vorbis);
  } else if (auto* Ape = dynamic_cast<TMACOut*>(&Writer)) {
    TAPEv2Tags Items;
    Assign(Items, &TMACOut::SetAPEv2Tags, *Ape);
  }
}

} // namespace

void SetTrackTags(TAuFileOut& Writer, const disc::TDiscMetadata& Disc, int32_t Track,
                  int32_t TrackCount, const std::string& Title) {
  SetValues(Writer, ValuesOf(Disc, Track, TrackCount, Title));
  if (auto* Flac = dynamic_cast<TFLACOut*>(&Writer))
    Flac->SetCueSheet(std::nullopt);
}

void SetImageTags(TAuFileOut& Writer, const disc::TDiscMetadata& Disc, const disc::TCueSheet& Sheet,
                  int32_t Sectors) {
  // The disc's values; what belongs to one track is left out.
  TValues Values = ValuesOf(Disc, 0, 0, Disc.Title);
  Values.Artist = Disc.Artist;
  Values.Composer = Values.Isrc = Values.RecordingId = Values.Track = "";
  SetValues(Writer, Values);
  if (auto* Flac = dynamic_cast<TFLACOut*>(&Writer)) {
    Flac->Tags()->SetCueSheet(Utf8ToUtf16(disc::CueSheetText(Sheet)));
    Flac->SetCueSheet(FlacCueSheet(Sheet, Sectors));
  }
}

void SetPreEmphasisTag(TAuFileOut& Writer) {
  if (auto* Flac = dynamic_cast<TFLACOut*>(&Writer))
    Flac->Tags()->SetPreEmphasis(u"1");
  else if (auto* Vorbis = dynamic_cast<TVorbisOut*>(&Writer))
    Vorbis->Comments()->SetPreEmphasis(u"1");
  else if (auto* Ape = dynamic_cast<TMACOut*>(&Writer))
    Ape->APEv2Tags()->SetPreEmphasis("1");
  else if (auto* Mp3 = dynamic_cast<TMP3Out*>(&Writer))
    Mp3->Id3v2Tags()->SetPreEmphasis("1");
  else if (auto* Wma = dynamic_cast<TWMAOut*>(&Writer))
    Wma->Id3v2Tags()->SetPreEmphasis("1");
  else if (auto* Wave = dynamic_cast<TWaveOut*>(&Writer))
    Wave->Id3v2Tags()->SetPreEmphasis("1");
}
