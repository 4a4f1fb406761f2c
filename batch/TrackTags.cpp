/*
 * Turns a disc's metadata into the tag values of one track or of a whole-disc image. It puts them
 * into a writer's own container, chosen by the writer's concrete type, before the writer writes,
 * or into a finished file afterwards. Each container is filled by its own Fill overload, which
 * skips unknown values so blank fields stay absent, and FillLibrary adds the fields shared by
 * every container but ID3v1. FlacCueSheet converts a cue sheet into sector places counted from the
 * file's start, for FLAC's CUESHEET block.
 */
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

namespace batch {
namespace {

// "3/12", or "3" when the count is unknown; empty when the number is.
std::string OfSet(int32_t Number, int32_t Count) {
  if (Number <= 0)
    return "";
  return Count > 0 ? std::to_string(Number) + "/" + std::to_string(Count) : std::to_string(Number);
}

std::string Number(int32_t Value) {
  return Value > 0 ? std::to_string(Value) : "";
}

// A track's number, with the count as "3/12"; track 0 is the audio before track 1.
std::string TrackOfSet(const TTrackTags& V) {
  // OfSet drops numbers not above zero, so track 0 is written explicitly as "0", with no count.
  return V.Track == 0 ? "0" : OfSet(V.Track, V.TrackCount);
}

// Sets a text property unless the value is unknown, so that a blank container stays blank.
template <typename TTags, typename TText>
void Set(TTags& Tags, void (TTags::*Setter)(const TText&), const std::string& Value) {
  if (Value.empty())
    return;
  // Containers that take UTF-16 text get the UTF-8 value converted; the others take it as is.
  if constexpr (std::is_same_v<TText, std::u16string>)
    (Tags.*Setter)(Utf8ToUtf16(Value));
  else
    (Tags.*Setter)(Value);
}

// A field of several values, likewise.
template <typename TTags>
void Set(TTags& Tags, void (TTags::*Setter)(const std::vector<std::string>&),
         const std::vector<std::string>& Values) {
  if (!Values.empty())
    (Tags.*Setter)(Values);
}

// What every container but ID3v1 names alike: the library's fields, ReplayGain and the cover.
template <typename TTags> void FillLibrary(TTags& Tags, const TTrackTags& V) {
  Set(Tags, &TTags::SetMusicBrainzAlbumId, V.ReleaseId);
  Set(Tags, &TTags::SetMusicBrainzTrackId, V.RecordingId);
  Set(Tags, &TTags::SetMusicBrainzDiscId, V.DiscId);
  Set(Tags, &TTags::SetLabels, V.Labels);
  Set(Tags, &TTags::SetCatalogNumbers, V.CatalogNumbers);
  Set(Tags, &TTags::SetReleaseCountry, V.Country);
  Set(Tags, &TTags::SetReleaseTypes, V.ReleaseTypes);
  Set(Tags, &TTags::SetReleaseStatus, V.ReleaseStatus);
  Set(Tags, &TTags::SetMedia, V.Media);
  Set(Tags, &TTags::SetScript, V.Script);
  Set(Tags, &TTags::SetArtistSort, V.ArtistSort);
  Set(Tags, &TTags::SetAlbumArtistSort, V.AlbumArtistSort);
  Set(Tags, &TTags::SetMusicBrainzArtistIds, V.ArtistIds);
  Set(Tags, &TTags::SetMusicBrainzAlbumArtistIds, V.AlbumArtistIds);
  Set(Tags, &TTags::SetMusicBrainzReleaseGroupId, V.ReleaseGroupId);
  Set(Tags, &TTags::SetMusicBrainzReleaseTrackId, V.ReleaseTrackId);
  // Gain and peak go in as pairs, each pair only when its measurement is set.
  if (V.TrackGain) {
    Set(Tags, &TTags::SetReplayGainTrackGain, V.TrackGain->GainText());
    Set(Tags, &TTags::SetReplayGainTrackPeak, V.TrackGain->PeakText());
  }
  if (V.AlbumGain) {
    Set(Tags, &TTags::SetReplayGainAlbumGain, V.AlbumGain->GainText());
    Set(Tags, &TTags::SetReplayGainAlbumPeak, V.AlbumGain->PeakText());
  }
  if (V.Cover)
    Tags.SetFrontCover(*V.Cover);
  // Pre-emphasis is written as "1" only when it is set; otherwise the empty value leaves the field
  // out, never "0".
  Set(Tags, &TTags::SetPreEmphasis, V.PreEmphasis ? "1" : "");
}

void Fill(TId3v2Tags& Tags, const TTrackTags& V) {
  Set(Tags, &TId3v2Tags::SetTitle, V.Title);
  // ID3v2 and APEv2 keep the track as one "number/count" field, while Vorbis comments split it
  // into two fields.
  Set(Tags, &TId3v2Tags::SetTrack, TrackOfSet(V));
  Set(Tags, &TId3v2Tags::SetArtist, V.Artist);
  Set(Tags, &TId3v2Tags::SetAlbum, V.Album);
  Set(Tags, &TId3v2Tags::SetAlbumArtist, V.AlbumArtist);
  Set(Tags, &TId3v2Tags::SetYear, V.Date);
  Set(Tags, &TId3v2Tags::SetComposer, V.Composer);
  Set(Tags, &TId3v2Tags::SetISRC, V.Isrc);
  Set(Tags, &TId3v2Tags::SetBarCode, V.Barcode);
  Set(Tags, &TId3v2Tags::SetDisc, OfSet(V.Disc, V.DiscCount));
  Set(Tags, &TId3v2Tags::SetOriginalDate, V.OriginalDate);
  FillLibrary(Tags, V);
}

void Fill(TId3v1Tags& Tags, const TTrackTags& V) {
  Set(Tags, &TId3v1Tags::SetTitle, V.Title);
  Set(Tags, &TId3v1Tags::SetArtist, V.Artist);
  Set(Tags, &TId3v1Tags::SetAlbum, V.Album);
  // The record has a byte for the track and four digits for the year.
  Tags.SetTrack(static_cast<uint8_t>(std::clamp(V.Track, 0, 255)));
  const auto Digit = [](char C) { return C >= '0' && C <= '9'; };
  // The year is set only when the date starts with four digits: "1998-05-01" gives 1998, while "c.
  // 1998" leaves it unset.
  if (V.Date.size() >= 4 && std::all_of(V.Date.begin(), V.Date.begin() + 4, Digit))
    Tags.SetYear(static_cast<uint16_t>(std::stoi(V.Date.substr(0, 4))));
}

void Fill(TVorbisTags& Tags, const TTrackTags& V) {
  Set(Tags, &TVorbisTags::SetTitle, V.Title);
  // Number would drop track 0, so it is written explicitly; the image's -1 gives no track field.
  Set(Tags, &TVorbisTags::SetTrack, V.Track == 0 ? "0" : Number(V.Track));
  Set(Tags, &TVorbisTags::SetTrackTotal, Number(V.TrackCount));
  Set(Tags, &TVorbisTags::SetArtist, V.Artist);
  Set(Tags, &TVorbisTags::SetAlbum, V.Album);
  Set(Tags, &TVorbisTags::SetAlbumArtist, V.AlbumArtist);
  Set(Tags, &TVorbisTags::SetDate, V.Date);
  Set(Tags, &TVorbisTags::SetComposer, V.Composer);
  Set(Tags, &TVorbisTags::SetISRC, V.Isrc);
  Set(Tags, &TVorbisTags::SetBarCode, V.Barcode);
  Set(Tags, &TVorbisTags::SetDiscNumber, Number(V.Disc));
  Set(Tags, &TVorbisTags::SetDiscTotal, Number(V.DiscCount));
  Set(Tags, &TVorbisTags::SetOriginalDate, V.OriginalDate);
  // Only Vorbis comments carry the cue sheet, and ImageTags fills it only for FLAC and Ogg.
  Set(Tags, &TVorbisTags::SetCueSheet, V.CueSheet);
  FillLibrary(Tags, V);
}

void Fill(TAPEv2Tags& Tags, const TTrackTags& V) {
  Set(Tags, &TAPEv2Tags::SetTitle, V.Title);
  Set(Tags, &TAPEv2Tags::SetTrack, TrackOfSet(V));
  Set(Tags, &TAPEv2Tags::SetArtist, V.Artist);
  Set(Tags, &TAPEv2Tags::SetAlbum, V.Album);
  Set(Tags, &TAPEv2Tags::SetAlbumArtist, V.AlbumArtist);
  Set(Tags, &TAPEv2Tags::SetYear, V.Date);
  Set(Tags, &TAPEv2Tags::SetISRC, V.Isrc);
  Set(Tags, &TAPEv2Tags::SetBarCode, V.Barcode);
  Set(Tags, &TAPEv2Tags::SetDisc, OfSet(V.Disc, V.DiscCount));
  // APEv2 keys the original year alone.
  Set(Tags, &TAPEv2Tags::SetOriginalYear, V.OriginalDate.substr(0, 4));
  FillLibrary(Tags, V);
}

// A container of the kind TTags filled with V.
template <typename TTags> std::unique_ptr<TTags> Filled(const TTrackTags& V) {
  // A fresh container on each call, so no field of an earlier track carries over.
  auto Tags = std::make_unique<TTags>();
  Fill(*Tags, V);
  return Tags;
}

} // namespace

// The first matching type wins, and a class derived from one of these takes that format.
TTagFormat TagFormatOf(const TAuFileOut& Writer) {
  if (dynamic_cast<const TMP3Out*>(&Writer))
    return TTagFormat::Mp3;
  if (dynamic_cast<const TWMAOut*>(&Writer))
    return TTagFormat::Wma;
  if (dynamic_cast<const TWaveOut*>(&Writer))
    return TTagFormat::Wave;
  if (dynamic_cast<const TFLACOut*>(&Writer))
    return TTagFormat::Flac;
  if (dynamic_cast<const TVorbisOut*>(&Writer))
    return TTagFormat::Ogg;
  if (dynamic_cast<const TMACOut*>(&Writer))
    return TTagFormat::Ape;
  return TTagFormat::None;
}

TTrackTags TrackTags(const TAuFileOut& Writer, const disc::TDiscMetadata& Disc, int32_t Track,
                     int32_t TrackCount, const std::string& Title) {
  const disc::TTrackMetadata Known = disc::TrackMetadata(Disc, Track);
  TTrackTags Tags;
  Tags.Format = TagFormatOf(Writer);
  Tags.Title = disc::SafeText(Title);
  // The track's own artist wins; when it has none, the album artist stands in.
  Tags.Artist = Known.Artist.empty() ? Disc.Artist : Known.Artist;
  Tags.Album = Disc.Title;
  Tags.AlbumArtist = Disc.Artist;
  Tags.Date = Disc.Date;
  Tags.Composer = Known.Composer;
  Tags.Isrc = Known.Isrc;
  // A disc's catalogue number is the barcode of its release.
  Tags.Barcode = Disc.Catalog.empty() ? Disc.Barcode : Disc.Catalog;
  Tags.Track = Track;
  Tags.TrackCount = TrackCount;
  Tags.Disc = Disc.DiscNumber;
  Tags.DiscCount = Disc.DiscCount;
  Tags.ReleaseId = Disc.ReleaseId;
  Tags.RecordingId = Known.RecordingId;
  Tags.DiscId = Disc.DiscId;
  Tags.ReleaseTrackId = Known.ReleaseTrackId;
  Tags.ReleaseGroupId = Disc.ReleaseGroupId;
  Tags.Labels = Disc.Labels;
  Tags.CatalogNumbers = Disc.CatalogNumbers;
  Tags.ReleaseTypes = Disc.ReleaseTypes;
  Tags.ArtistIds = Known.ArtistIds;
  Tags.AlbumArtistIds = Disc.ArtistIds;
  Tags.Country = Disc.Country;
  Tags.ReleaseStatus = Disc.ReleaseStatus;
  Tags.OriginalDate = Disc.OriginalDate;
  Tags.Media = Disc.Media;
  Tags.Script = Disc.Script;
  Tags.ArtistSort = Known.ArtistSort;
  Tags.AlbumArtistSort = Disc.ArtistSort;
  return Tags;
}

TTrackTags ImageTags(const TAuFileOut& Writer, const disc::TDiscMetadata& Disc,
                     const disc::TCueSheet& Sheet) {
  // The disc's values; what belongs to one track is left out.
  TTrackTags Tags = TrackTags(Writer, Disc, -1, 0, Disc.Title);
  // The track-level artist fields are replaced by the disc's, so the image names the album artist.
  Tags.Artist = Disc.Artist;
  Tags.ArtistSort = Disc.ArtistSort;
  Tags.ArtistIds = Disc.ArtistIds;
  Tags.Composer = Tags.Isrc = Tags.RecordingId = Tags.ReleaseTrackId = "";
  // Only FLAC and Ogg containers take a cue sheet among their comments.
  if (Tags.Format == TTagFormat::Flac || Tags.Format == TTagFormat::Ogg)
    Tags.CueSheet = disc::CueSheetText(Sheet);
  return Tags;
}

// FLAC's CUESHEET block of an image: places from the file's first sector, the lead-in and any
// audio before track 1 that the file does not hold before it.
TFlacCueSheet FlacCueSheet(const disc::TCueSheet& Sheet, int32_t Sectors) {
  // Start is the disc sector of the file's first sector, and every place below counts from it: a
  // track at sector 13000 in an image starting at 32 sits at 12968.
  const int32_t Start = Sheet.Image ? Sheet.Image->Start : 0;
  TFlacCueSheet Flac;
  Flac.Catalog = disc::SheetCatalog(Sheet.Catalog);
  // The lead-in counts the 150 sectors of the two-second pregap plus the sectors before the file's
  // start: 182 for a start of 32.
  Flac.LeadIn = static_cast<uint32_t>(150 + Start);
  for (const disc::TCueTrack& Track : Sheet.Tracks) {
    TFlacCueTrack Entry;
    Entry.Number = Track.Number;
    // ISRCs are 12 characters; any other length is written blank.
    Entry.Isrc = Track.Isrc.size() == 12 ? Track.Isrc : "";
    Entry.PreEmphasis = Track.PreEmphasis;
    const auto Place = [&](int32_t Sector) { return static_cast<uint32_t>(Sector - Start); };
    // Index 0 is written only when the pregap lies inside the file and before index 1; a pregap
    // before the file's start would give a negative place.
    if (Track.Pregap && *Track.Pregap >= Start && *Track.Pregap < Track.Start)
      Entry.Indexes.emplace_back(0, Place(*Track.Pregap));
    Entry.Indexes.emplace_back(1, Place(Track.Start));
    // Further indexes are numbered from 2, in the sheet's order.
    uint8_t Number = 2;
    for (const int32_t Index : Track.Indexes)
      Entry.Indexes.emplace_back(Number++, Place(Index));
    Flac.Tracks.push_back(std::move(Entry));
  }
  // The lead-out place is the file's length in sectors, as the caller passes it.
  Flac.LeadOut = static_cast<uint32_t>(Sectors);
  return Flac;
}

void SetFlacCueSheet(TAuFileOut& Writer, const disc::TCueSheet* Sheet, int32_t Sectors) {
  // Only a FLAC writer takes the block. A null sheet clears it, and other writers ignore the call.
  if (auto* Flac = dynamic_cast<TFLACOut*>(&Writer))
    Flac->SetCueSheet(Sheet ? std::optional(FlacCueSheet(*Sheet, Sectors)) : std::nullopt);
}

std::shared_ptr<const TTagPicture> CoverPicture(const disc::TCoverImage& Image) {
  auto Picture = std::make_shared<TTagPicture>();
  Picture->MimeType = Image.MimeType;
  // The image's bytes go into the picture, with the dimensions and colour fields as the cover
  // gives them.
  Picture->Data = Image.Bytes;
  Picture->Width = Image.Width;
  Picture->Height = Image.Height;
  Picture->Depth = Image.Depth;
  Picture->Colors = Image.Colors;
  return Picture;
}

void SetTrackTags(TAuFileOut& Writer, const TTrackTags& Tags) {
  // Each writer's own property, which copies what it is given.
  switch (TagFormatOf(Writer)) {
  case TTagFormat::Mp3:
    // MP3 gets both an ID3v1 record and an ID3v2 tag, while WMA and Wave take ID3v2 only.
    static_cast<TMP3Out&>(Writer).SetId3v1Tags(*Filled<TId3v1Tags>(Tags));
    return static_cast<TMP3Out&>(Writer).SetId3v2Tags(*Filled<TId3v2Tags>(Tags));
  case TTagFormat::Wma:
    return static_cast<TWMAOut&>(Writer).SetId3v2Tags(*Filled<TId3v2Tags>(Tags));
  case TTagFormat::Wave:
    return static_cast<TWaveOut&>(Writer).SetId3v2Tags(*Filled<TId3v2Tags>(Tags));
  case TTagFormat::Flac:
    // FLAC and Ogg both get Vorbis comments, through different setters.
    return static_cast<TFLACOut&>(Writer).SetTags(*Filled<TVorbisTags>(Tags));
  case TTagFormat::Ogg:
    return static_cast<TVorbisOut&>(Writer).SetComments(*Filled<TVorbisTags>(Tags));
  case TTagFormat::Ape:
    return static_cast<TMACOut&>(Writer).SetAPEv2Tags(*Filled<TAPEv2Tags>(Tags));
  // A writer without tags is left untouched.
  case TTagFormat::None:
    break;
  }
}

void UpdateTrackTags(const std::string& File, const TTrackTags& Tags) {
  // Chooses by the format stored in Tags when TrackTags built them, so the tags must come from the
  // writer that wrote File. MP3 files are updated with ID3v2 only.
  switch (Tags.Format) {
  case TTagFormat::Mp3:
    return UpdateMP3Tags(File, *Filled<TId3v2Tags>(Tags));
  case TTagFormat::Wma:
    return UpdateWMATags(File, *Filled<TId3v2Tags>(Tags));
  case TTagFormat::Wave:
    return UpdateWaveTags(File, *Filled<TId3v2Tags>(Tags));
  case TTagFormat::Flac:
    return UpdateFLACTags(File, *Filled<TVorbisTags>(Tags));
  case TTagFormat::Ogg:
    return UpdateOggTags(File, *Filled<TVorbisTags>(Tags));
  case TTagFormat::Ape:
    return UpdateAPETags(File, *Filled<TAPEv2Tags>(Tags));
  case TTagFormat::None:
    break;
  }
  // Unlike SetTrackTags, a format without tags is an error here.
  throw EAuException("The writer's files have no tags to update.");
}

} // namespace batch
