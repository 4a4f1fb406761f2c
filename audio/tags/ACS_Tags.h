#pragma once

#include "platform/File.h"
#include "runtime/Component.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// One tag value: null, an integer of one of the widths, 8-bit text (UTF-8) or wide text (UTF-16).
using TagValue = std::variant<std::monostate, uint8_t, uint16_t, int8_t, int16_t, int32_t, uint32_t,
                              std::string, std::u16string>;

struct TTagValueInfo {
  TagValue Value;
};

// A picture a tag carries, the album's front cover: the image file's bytes and what its header
// says of it.
struct TTagPicture {
  std::string MimeType; // "image/jpeg" or "image/png"
  std::string Data;
  uint32_t Width = 0, Height = 0;
  uint32_t Depth = 0;  // bits per pixel
  uint32_t Colors = 0; // the palette's entries of an indexed image, else 0
};

// The picture as FLAC's PICTURE metadata block describes it, without the block's own header,
// as the front cover (type 3). Vorbis comments carry the same bytes in base64
// (METADATA_BLOCK_PICTURE).
std::vector<uint8_t> FlacPictureBody(const TTagPicture& Picture);

// Orders names without regard to ASCII letter case.
struct TTagNameLess {
  using is_transparent = void;
  bool operator()(std::string_view A, std::string_view B) const;
};

// A fixed set of named values, declared by the constructor of each tag kind and looked up
// without regard to letter case. Readers of a name the kind does not declare give null, empty
// text or 0, and writing one does nothing. No lock: filled before a writer runs, read by it.
class TAuTags : public TPersistent {
public:
  TAuTags() = default;
  TAuTags(const TAuTags&) = delete;
  TAuTags& operator=(const TAuTags&) = delete;

  // The copy protocol's entry points, which copy like CopyFrom and CopyTo.
  void Assign(const TPersistent* Source) override { CopyFrom(Source); }
  void AssignTo(TPersistent* Dest) const override { CopyTo(Dest); }
  // Resets the receiving container, then takes every value whose name it declares. Anything
  // but a tag container raises "Cannot assign a X to a Y" and leaves the receiver unchanged.
  void CopyFrom(const TPersistent* Source);
  void CopyTo(TPersistent* Dest) const;

  // True until a value changes, and again after ResetValues.
  bool IsBlank() const { return FIsBlank; }
  // Set by ResetValues and by every change of a value; never cleared.
  bool IsModified() const { return FIsModified; }

  int ValueCount() const { return static_cast<int>(FValues.size()); }
  // The name at Index in the sorted list; empty when Index is out of range.
  std::string NameAt(int Index) const;
  TagValue ValueOf(std::string_view Name) const;
  // Stores Value unless the stored one is the same: null only matches null, integers compare by
  // value, texts of either width by their 8-bit form; an integer never matches a text.
  void SetValueOf(std::string_view Name, const TagValue& Value);
  // Integers as decimal text, texts of either width converted; empty for null.
  std::string TextOf(std::string_view Name) const;
  std::u16string WideTextOf(std::string_view Name) const;
  // Integers unchanged; texts parsed as leading blanks, an optional sign, then decimal digits
  // or hexadecimal ones after $, x, X, 0x or 0X, and nothing more (0 when that fails or the
  // value does not fit 32 bits); 0 for null.
  int32_t IntegerOf(std::string_view Name) const;
  // Every value becomes null and the front cover goes; IsBlank and IsModified both become true.
  void ResetValues();

  // A field of several values (the artists' IDs, the release's types): one wide text holding
  // them separated by NUL, as ID3v2.4 and APEv2 store them. Empty values are left out; none
  // leaves the field null.
  std::vector<std::string> ValuesOf(std::string_view Name) const;
  void SetValuesOf(std::string_view Name, const std::vector<std::string>& Values);

  // The album's front cover, shared by the copies of the container; null when there is none.
  // ID3v1 records carry none.
  std::shared_ptr<const TTagPicture> FrontCover() const { return FFrontCover; }
  // A picture without data removes the cover.
  void SetFrontCover(const TTagPicture& Picture);

  // Whether the file carries a tag of this kind. Base: any valid handle.
  virtual bool DetectTag(platform::THandle FileHandle);
  // Resets the container and reads the file's tag. Base: false only for an invalid handle.
  virtual bool LoadTag(platform::THandle FileHandle);
  // Writes the container into the file as a tag of this kind. Base: writes nothing.
  virtual bool SaveTag(platform::THandle FileHandle, bool AllowUtf8);

protected:
  // Adds Name with a copy of Initial unless it is declared already; false for an empty name.
  bool DeclareName(std::string_view Name, const TagValue& Initial);

private:
  std::map<std::string, TTagValueInfo, TTagNameLess> FValues;
  std::shared_ptr<const TTagPicture> FFrontCover;
  bool FIsBlank = true;
  bool FIsModified = false;
};

using TId3v1TagsGenreId = uint8_t;

// The ID3v1 genres with the Winamp extensions, by genre number.
extern const std::array<std::string_view, 148> Id3v1GenreNames;

// The 128-byte ID3v1 record at the end of a file, in the ID3v1.1 form when it has a track.
// Texts in the record are ISO-8859-1; in the container they are 8-bit text.
class TId3v1Tags : public TAuTags {
public:
  TId3v1Tags();

  std::string Artist() const;
  void SetArtist(const std::string& Value) { SetValueOf("artist", Value); }
  std::string Album() const { return TextOf("album"); }
  void SetAlbum(const std::string& Value) { SetValueOf("album", Value); }
  std::string Title() const { return TextOf("title"); }
  void SetTitle(const std::string& Value) { SetValueOf("title", Value); }
  std::string Comment() const { return TextOf("comment"); }
  void SetComment(const std::string& Value) { SetValueOf("comment", Value); }
  uint16_t Year() const { return static_cast<uint16_t>(IntegerOf("year")); }
  void SetYear(uint16_t Value) { SetValueOf("year", Value); }
  uint8_t Track() const { return static_cast<uint8_t>(IntegerOf("track")); }
  void SetTrack(uint8_t Value) { SetValueOf("track", Value); }
  // A stored number beyond the list reads as 12, "Other".
  TId3v1TagsGenreId GenreId() const;
  void SetGenreId(TId3v1TagsGenreId Value) { SetValueOf("genre", Value); }
  std::string Genre() const { return std::string(Id3v1GenreNames[GenreId()]); }
  // Selects the first genre whose name equals Value, trimmed and ignoring letter case; a name
  // not in the list changes nothing.
  void SetGenre(std::string_view Value);

  // Whether the last 128 bytes start with "TAG"; the file position is kept.
  bool DetectTag(platform::THandle FileHandle) override;
  // Reads the record, leaving the position at the end of the file.
  bool LoadTag(platform::THandle FileHandle) override;
  // Appends a record; AllowUtf8 is not used.
  bool SaveTag(platform::THandle FileHandle, bool AllowUtf8) override;
};

// The ID3v2 text frames, under both the three-character ids of version 2.2 and the
// four-character ids of 2.3 and 2.4; the properties use the set FourCharIds selects. A user
// text frame (TXXX) or an identifier frame (UFID) is kept under its id, ':' and its
// description or owner: "TXXX:MusicBrainz Album Id".
class TId3v2Tags : public TAuTags {
public:
  TId3v2Tags();

  // True unless the last tag read was a version 2.2 tag.
  bool FourCharIds() const { return FFourCharIds; }

  std::u16string Album() const { return WideAt(0); }
  void SetAlbum(const std::u16string& Value) { SetAt(0, Value); }
  std::u16string Artist() const { return WideAt(1); }
  void SetArtist(const std::u16string& Value) { SetAt(1, Value); }
  std::u16string Genre() const { return WideAt(2); }
  void SetGenre(const std::u16string& Value) { SetAt(2, Value); }
  std::u16string Title() const { return WideAt(3); }
  void SetTitle(const std::u16string& Value) { SetAt(3, Value); }
  std::string Track() const { return TextAt(4); }
  void SetTrack(const std::string& Value) { SetAt(4, Value); }
  std::string Year() const { return TextAt(5); }
  void SetYear(const std::string& Value) { SetAt(5, Value); }
  std::u16string Comment() const { return WideAt(6); }
  void SetComment(const std::u16string& Value) { SetAt(6, Value); }
  std::u16string Composer() const { return WideAt(7); }
  void SetComposer(const std::u16string& Value) { SetAt(7, Value); }
  std::u16string Encoder() const { return WideAt(8); }
  void SetEncoder(const std::u16string& Value) { SetAt(8, Value); }
  std::u16string Copyright() const { return WideAt(9); }
  void SetCopyright(const std::u16string& Value) { SetAt(9, Value); }
  std::u16string Language() const { return WideAt(10); }
  void SetLanguage(const std::u16string& Value) { SetAt(10, Value); }
  std::u16string Link() const { return WideAt(11); }
  void SetLink(const std::u16string& Value) { SetAt(11, Value); }
  std::u16string AlbumArtist() const { return WideAt(12); }
  void SetAlbumArtist(const std::u16string& Value) { SetAt(12, Value); }
  // The disc of a set, "1/2".
  std::string Disc() const { return TextAt(13); }
  void SetDisc(const std::string& Value) { SetAt(13, Value); }
  std::string ISRC() const { return TextAt(14); }
  void SetISRC(const std::string& Value) { SetAt(14, Value); }
  std::string BarCode() const { return TextAt(15); }
  void SetBarCode(const std::string& Value) { SetAt(15, Value); }
  std::string MusicBrainzAlbumId() const { return TextAt(16); }
  void SetMusicBrainzAlbumId(const std::string& Value) { SetAt(16, Value); }
  std::string MusicBrainzDiscId() const { return TextAt(17); }
  void SetMusicBrainzDiscId(const std::string& Value) { SetAt(17, Value); }
  // The recording's identifier, in MusicBrainz's identifier frame.
  std::string MusicBrainzTrackId() const { return TextAt(18); }
  void SetMusicBrainzTrackId(const std::string& Value) { SetAt(18, Value); }
  // What a library sorts and groups by, named as MusicBrainz's tagger names it: the label
  // (TPUB), its catalogue numbers, the release's country, types and status, the original date
  // (TDOR), the media, the script, the sort names (TSOP, TSO2) and the MusicBrainz IDs of the
  // artists, the album's artists, the release group and the release's track.
  std::vector<std::string> Labels() const { return ValuesOf(IdAt(19)); }
  void SetLabels(const std::vector<std::string>& Values) { SetValuesOf(IdAt(19), Values); }
  std::vector<std::string> CatalogNumbers() const { return ValuesOf(IdAt(20)); }
  void SetCatalogNumbers(const std::vector<std::string>& Values) { SetValuesOf(IdAt(20), Values); }
  std::string ReleaseCountry() const { return TextAt(21); }
  void SetReleaseCountry(const std::string& Value) { SetAt(21, Value); }
  std::vector<std::string> ReleaseTypes() const { return ValuesOf(IdAt(22)); }
  void SetReleaseTypes(const std::vector<std::string>& Values) { SetValuesOf(IdAt(22), Values); }
  std::string ReleaseStatus() const { return TextAt(23); }
  void SetReleaseStatus(const std::string& Value) { SetAt(23, Value); }
  std::string OriginalDate() const { return TextAt(24); }
  void SetOriginalDate(const std::string& Value) { SetAt(24, Value); }
  std::u16string Media() const { return WideAt(25); }
  void SetMedia(const std::u16string& Value) { SetAt(25, Value); }
  std::string Script() const { return TextAt(26); }
  void SetScript(const std::string& Value) { SetAt(26, Value); }
  std::u16string ArtistSort() const { return WideAt(27); }
  void SetArtistSort(const std::u16string& Value) { SetAt(27, Value); }
  std::u16string AlbumArtistSort() const { return WideAt(28); }
  void SetAlbumArtistSort(const std::u16string& Value) { SetAt(28, Value); }
  std::vector<std::string> MusicBrainzArtistIds() const { return ValuesOf(IdAt(29)); }
  void SetMusicBrainzArtistIds(const std::vector<std::string>& Values) {
    SetValuesOf(IdAt(29), Values);
  }
  std::vector<std::string> MusicBrainzAlbumArtistIds() const { return ValuesOf(IdAt(30)); }
  void SetMusicBrainzAlbumArtistIds(const std::vector<std::string>& Values) {
    SetValuesOf(IdAt(30), Values);
  }
  std::string MusicBrainzReleaseGroupId() const { return TextAt(31); }
  void SetMusicBrainzReleaseGroupId(const std::string& Value) { SetAt(31, Value); }
  std::string MusicBrainzReleaseTrackId() const { return TextAt(32); }
  void SetMusicBrainzReleaseTrackId(const std::string& Value) { SetAt(32, Value); }
  // ReplayGain 2.0, as "-6.51 dB" and "0.988525", in user text frames.
  std::string ReplayGainTrackGain() const { return TextAt(33); }
  void SetReplayGainTrackGain(const std::string& Value) { SetAt(33, Value); }
  std::string ReplayGainTrackPeak() const { return TextAt(34); }
  void SetReplayGainTrackPeak(const std::string& Value) { SetAt(34, Value); }
  std::string ReplayGainAlbumGain() const { return TextAt(35); }
  void SetReplayGainAlbumGain(const std::string& Value) { SetAt(35, Value); }
  std::string ReplayGainAlbumPeak() const { return TextAt(36); }
  void SetReplayGainAlbumPeak(const std::string& Value) { SetAt(36, Value); }
  // "1" for a track mastered with pre-emphasis whose audio the file keeps as read (PreEmphasis
  // in every container of a lossless file).
  std::string PreEmphasis() const { return TextAt(37); }
  void SetPreEmphasis(const std::string& Value) { SetAt(37, Value); }

  // Whether a valid tag header starts at the current position, which is kept.
  bool DetectTag(platform::THandle FileHandle) override;
  // Reads the tag at the current position (versions 2.2, 2.3, 2.4) and leaves the position
  // just after it; true whenever the header is valid. Version 2.4 frames whose sizes other
  // taggers wrote plain are read too, and the date frame TDRC gives the year.
  bool LoadTag(platform::THandle FileHandle) override;
  // Puts a version 2.4 tag of the four-character frames in front of the file's content, the
  // values of either id set (those the properties use first); the year goes into the date
  // frame TDRC and the front cover into an attached picture frame (APIC, type 3). Texts are
  // ISO-8859-1, or UTF-8 for wide values when AllowUtf8; the comment is not written. The room is
  // taken before any byte moves, so a full disk fails the save and leaves the file as it was.
  bool SaveTag(platform::THandle FileHandle, bool AllowUtf8) override;
  // The tag SaveTag writes, with at least Padding zero bytes after its frames (and as many
  // more as make it a multiple of 16 bytes); empty when a value is too long for a tag.
  std::vector<uint8_t> TagBytes(bool AllowUtf8, size_t Padding = 1) const;
  // The same tag padded to exactly Size bytes, to take the place of another in a file; empty
  // when it does not fit.
  std::vector<uint8_t> TagBytesOfSize(bool AllowUtf8, size_t Size) const;

private:
  std::string_view IdAt(int Index) const;
  std::u16string WideAt(int Index) const { return WideTextOf(IdAt(Index)); }
  std::string TextAt(int Index) const { return TextOf(IdAt(Index)); }
  void SetAt(int Index, const TagValue& Value) { SetValueOf(IdAt(Index), Value); }
  // The value SaveTag writes for a frame: the properties' id first, then the other set's.
  TagValue SavedValue(int Index) const;
  void ReadFrames(platform::THandle FileHandle, int64_t End, int Version);

  bool FFourCharIds = true;
};

// The items a ripper adds for a disc, keyed as other taggers key them (ISRC and EAN/UPC are
// Monkey's Audio's own too): those the APE writer writes beyond the seven of its library's
// simple tagging.
extern const std::array<std::string_view, 26> ApeDiscItems;

// The APEv2 items that the APE writer hands to its codec library; no byte format of its own.
// Monkey's Audio's own items, then those a ripper adds for a disc, keyed as other taggers key
// them.
class TAPEv2Tags : public TAuTags {
public:
  TAPEv2Tags();

  std::u16string Artist() const { return WideTextOf("Artist"); }
  void SetArtist(const std::u16string& Value) { SetValueOf("Artist", Value); }
  std::u16string Composer() const { return WideTextOf("Composer"); }
  void SetComposer(const std::u16string& Value) { SetValueOf("Composer", Value); }
  std::u16string Album() const { return WideTextOf("Album"); }
  void SetAlbum(const std::u16string& Value) { SetValueOf("Album", Value); }
  std::u16string DebutAlbum() const { return WideTextOf("Debut album"); }
  void SetDebutAlbum(const std::u16string& Value) { SetValueOf("Debut album", Value); }
  std::u16string Publisher() const { return WideTextOf("Publisher"); }
  void SetPublisher(const std::u16string& Value) { SetValueOf("Publisher", Value); }
  std::u16string Conductor() const { return WideTextOf("Conductor"); }
  void SetConductor(const std::u16string& Value) { SetValueOf("Conductor", Value); }
  std::u16string Copyright() const { return WideTextOf("Copyright"); }
  void SetCopyright(const std::u16string& Value) { SetValueOf("Copyright", Value); }
  std::string ISBN() const { return TextOf("ISBN"); }
  void SetISBN(const std::string& Value) { SetValueOf("ISBN", Value); }
  std::string ISRC() const { return TextOf("ISRC"); }
  void SetISRC(const std::string& Value) { SetValueOf("ISRC", Value); }
  std::string BarCode() const { return TextOf("EAN/UPC"); }
  void SetBarCode(const std::string& Value) { SetValueOf("EAN/UPC", Value); }
  std::string LabelCode() const { return TextOf("LC"); }
  void SetLabelCode(const std::string& Value) { SetValueOf("LC", Value); }
  std::string Catalog() const { return TextOf("Catalog"); }
  void SetCatalog(const std::string& Value) { SetValueOf("Catalog", Value); }
  std::u16string Language() const { return WideTextOf("Language"); }
  void SetLanguage(const std::u16string& Value) { SetValueOf("Language", Value); }
  std::u16string Genre() const { return WideTextOf("Genre"); }
  void SetGenre(const std::u16string& Value) { SetValueOf("Genre", Value); }
  std::string Year() const { return TextOf("Year"); }
  void SetYear(const std::string& Value) { SetValueOf("Year", Value); }
  std::string RecordDate() const { return TextOf("Record Date"); }
  void SetRecordDate(const std::string& Value) { SetValueOf("Record Date", Value); }
  std::u16string RecordLocation() const { return WideTextOf("Record Location"); }
  void SetRecordLocation(const std::u16string& Value) { SetValueOf("Record Location", Value); }
  std::u16string File_() const { return WideTextOf("File"); }
  void SetFile_(const std::u16string& Value) { SetValueOf("File", Value); }
  std::u16string Related() const { return WideTextOf("Related"); }
  void SetRelated(const std::u16string& Value) { SetValueOf("Related", Value); }
  std::u16string Abstract() const { return WideTextOf("Abstract"); }
  void SetAbstract(const std::u16string& Value) { SetValueOf("Abstract", Value); }
  std::u16string Bibliography() const { return WideTextOf("Bibliography"); }
  void SetBibliography(const std::u16string& Value) { SetValueOf("Bibliography", Value); }
  std::string Track() const { return TextOf("Track"); }
  void SetTrack(const std::string& Value) { SetValueOf("Track", Value); }
  std::u16string Title() const { return WideTextOf("Title"); }
  void SetTitle(const std::u16string& Value) { SetValueOf("Title", Value); }
  std::u16string SubTitle() const { return WideTextOf("Subtitle"); }
  void SetSubTitle(const std::u16string& Value) { SetValueOf("Subtitle", Value); }
  std::u16string Comment() const { return WideTextOf("Comment"); }
  void SetComment(const std::u16string& Value) { SetValueOf("Comment", Value); }
  std::u16string AlbumArtist() const { return WideTextOf("Album Artist"); }
  void SetAlbumArtist(const std::u16string& Value) { SetValueOf("Album Artist", Value); }
  std::string Disc() const { return TextOf("Disc"); }
  void SetDisc(const std::string& Value) { SetValueOf("Disc", Value); }
  std::string MusicBrainzAlbumId() const { return TextOf("MUSICBRAINZ_ALBUMID"); }
  void SetMusicBrainzAlbumId(const std::string& Value) { SetValueOf("MUSICBRAINZ_ALBUMID", Value); }
  std::string MusicBrainzTrackId() const { return TextOf("MUSICBRAINZ_TRACKID"); }
  void SetMusicBrainzTrackId(const std::string& Value) { SetValueOf("MUSICBRAINZ_TRACKID", Value); }
  std::string MusicBrainzDiscId() const { return TextOf("MUSICBRAINZ_DISCID"); }
  void SetMusicBrainzDiscId(const std::string& Value) { SetValueOf("MUSICBRAINZ_DISCID", Value); }
  // What a library sorts and groups by, keyed as MusicBrainz's tagger keys it; APEv2 has the
  // original year only.
  std::vector<std::string> Labels() const { return ValuesOf("Label"); }
  void SetLabels(const std::vector<std::string>& Values) { SetValuesOf("Label", Values); }
  std::vector<std::string> CatalogNumbers() const { return ValuesOf("CatalogNumber"); }
  void SetCatalogNumbers(const std::vector<std::string>& Values) {
    SetValuesOf("CatalogNumber", Values);
  }
  std::string ReleaseCountry() const { return TextOf("RELEASECOUNTRY"); }
  void SetReleaseCountry(const std::string& Value) { SetValueOf("RELEASECOUNTRY", Value); }
  std::vector<std::string> ReleaseTypes() const { return ValuesOf("MUSICBRAINZ_ALBUMTYPE"); }
  void SetReleaseTypes(const std::vector<std::string>& Values) {
    SetValuesOf("MUSICBRAINZ_ALBUMTYPE", Values);
  }
  std::string ReleaseStatus() const { return TextOf("MUSICBRAINZ_ALBUMSTATUS"); }
  void SetReleaseStatus(const std::string& Value) { SetValueOf("MUSICBRAINZ_ALBUMSTATUS", Value); }
  std::string OriginalYear() const { return TextOf("ORIGINALYEAR"); }
  void SetOriginalYear(const std::string& Value) { SetValueOf("ORIGINALYEAR", Value); }
  std::u16string Media() const { return WideTextOf("Media"); }
  void SetMedia(const std::u16string& Value) { SetValueOf("Media", Value); }
  std::string Script() const { return TextOf("Script"); }
  void SetScript(const std::string& Value) { SetValueOf("Script", Value); }
  std::u16string ArtistSort() const { return WideTextOf("ARTISTSORT"); }
  void SetArtistSort(const std::u16string& Value) { SetValueOf("ARTISTSORT", Value); }
  std::u16string AlbumArtistSort() const { return WideTextOf("ALBUMARTISTSORT"); }
  void SetAlbumArtistSort(const std::u16string& Value) { SetValueOf("ALBUMARTISTSORT", Value); }
  std::vector<std::string> MusicBrainzArtistIds() const { return ValuesOf("MUSICBRAINZ_ARTISTID"); }
  void SetMusicBrainzArtistIds(const std::vector<std::string>& Values) {
    SetValuesOf("MUSICBRAINZ_ARTISTID", Values);
  }
  std::vector<std::string> MusicBrainzAlbumArtistIds() const {
    return ValuesOf("MUSICBRAINZ_ALBUMARTISTID");
  }
  void SetMusicBrainzAlbumArtistIds(const std::vector<std::string>& Values) {
    SetValuesOf("MUSICBRAINZ_ALBUMARTISTID", Values);
  }
  std::string MusicBrainzReleaseGroupId() const { return TextOf("MUSICBRAINZ_RELEASEGROUPID"); }
  void SetMusicBrainzReleaseGroupId(const std::string& Value) {
    SetValueOf("MUSICBRAINZ_RELEASEGROUPID", Value);
  }
  std::string MusicBrainzReleaseTrackId() const { return TextOf("MUSICBRAINZ_RELEASETRACKID"); }
  void SetMusicBrainzReleaseTrackId(const std::string& Value) {
    SetValueOf("MUSICBRAINZ_RELEASETRACKID", Value);
  }
  std::string ReplayGainTrackGain() const { return TextOf("REPLAYGAIN_TRACK_GAIN"); }
  void SetReplayGainTrackGain(const std::string& Value) {
    SetValueOf("REPLAYGAIN_TRACK_GAIN", Value);
  }
  std::string ReplayGainTrackPeak() const { return TextOf("REPLAYGAIN_TRACK_PEAK"); }
  void SetReplayGainTrackPeak(const std::string& Value) {
    SetValueOf("REPLAYGAIN_TRACK_PEAK", Value);
  }
  std::string ReplayGainAlbumGain() const { return TextOf("REPLAYGAIN_ALBUM_GAIN"); }
  void SetReplayGainAlbumGain(const std::string& Value) {
    SetValueOf("REPLAYGAIN_ALBUM_GAIN", Value);
  }
  std::string ReplayGainAlbumPeak() const { return TextOf("REPLAYGAIN_ALBUM_PEAK"); }
  void SetReplayGainAlbumPeak(const std::string& Value) {
    SetValueOf("REPLAYGAIN_ALBUM_PEAK", Value);
  }
  std::string PreEmphasis() const { return TextOf("PRE_EMPHASIS"); }
  void SetPreEmphasis(const std::string& Value) { SetValueOf("PRE_EMPHASIS", Value); }
};

// The Vorbis comment fields of the FLAC and Ogg Vorbis writers; no byte format of its own: six
// fields of every file, then those a ripper adds for a disc, named as other taggers name them.
class TVorbisTags : public TAuTags {
public:
  TVorbisTags();

  std::u16string Album() const { return WideTextOf("album"); }
  void SetAlbum(const std::u16string& Value) { SetValueOf("album", Value); }
  std::u16string Artist() const { return WideTextOf("artist"); }
  void SetArtist(const std::u16string& Value) { SetValueOf("artist", Value); }
  std::u16string Date() const { return WideTextOf("date"); }
  void SetDate(const std::u16string& Value) { SetValueOf("date", Value); }
  std::u16string Genre() const { return WideTextOf("genre"); }
  void SetGenre(const std::u16string& Value) { SetValueOf("genre", Value); }
  std::u16string Title() const { return WideTextOf("title"); }
  void SetTitle(const std::u16string& Value) { SetValueOf("title", Value); }
  std::u16string Track() const { return WideTextOf("tracknumber"); }
  void SetTrack(const std::u16string& Value) { SetValueOf("tracknumber", Value); }
  std::u16string TrackTotal() const { return WideTextOf("tracktotal"); }
  void SetTrackTotal(const std::u16string& Value) { SetValueOf("tracktotal", Value); }
  std::u16string AlbumArtist() const { return WideTextOf("albumartist"); }
  void SetAlbumArtist(const std::u16string& Value) { SetValueOf("albumartist", Value); }
  std::u16string DiscNumber() const { return WideTextOf("discnumber"); }
  void SetDiscNumber(const std::u16string& Value) { SetValueOf("discnumber", Value); }
  std::u16string DiscTotal() const { return WideTextOf("disctotal"); }
  void SetDiscTotal(const std::u16string& Value) { SetValueOf("disctotal", Value); }
  std::u16string Composer() const { return WideTextOf("composer"); }
  void SetComposer(const std::u16string& Value) { SetValueOf("composer", Value); }
  std::u16string ISRC() const { return WideTextOf("isrc"); }
  void SetISRC(const std::u16string& Value) { SetValueOf("isrc", Value); }
  std::u16string BarCode() const { return WideTextOf("barcode"); }
  void SetBarCode(const std::u16string& Value) { SetValueOf("barcode", Value); }
  std::u16string MusicBrainzAlbumId() const { return WideTextOf("musicbrainz_albumid"); }
  void SetMusicBrainzAlbumId(const std::u16string& Value) {
    SetValueOf("musicbrainz_albumid", Value);
  }
  std::u16string MusicBrainzTrackId() const { return WideTextOf("musicbrainz_trackid"); }
  void SetMusicBrainzTrackId(const std::u16string& Value) {
    SetValueOf("musicbrainz_trackid", Value);
  }
  std::u16string MusicBrainzDiscId() const { return WideTextOf("musicbrainz_discid"); }
  void SetMusicBrainzDiscId(const std::u16string& Value) {
    SetValueOf("musicbrainz_discid", Value);
  }
  // What a library sorts and groups by, named as MusicBrainz's tagger names it; a field of
  // several values is one comment each.
  std::vector<std::string> Labels() const { return ValuesOf("label"); }
  void SetLabels(const std::vector<std::string>& Values) { SetValuesOf("label", Values); }
  std::vector<std::string> CatalogNumbers() const { return ValuesOf("catalognumber"); }
  void SetCatalogNumbers(const std::vector<std::string>& Values) {
    SetValuesOf("catalognumber", Values);
  }
  std::u16string ReleaseCountry() const { return WideTextOf("releasecountry"); }
  void SetReleaseCountry(const std::u16string& Value) { SetValueOf("releasecountry", Value); }
  std::vector<std::string> ReleaseTypes() const { return ValuesOf("releasetype"); }
  void SetReleaseTypes(const std::vector<std::string>& Values) {
    SetValuesOf("releasetype", Values);
  }
  std::u16string ReleaseStatus() const { return WideTextOf("releasestatus"); }
  void SetReleaseStatus(const std::u16string& Value) { SetValueOf("releasestatus", Value); }
  std::u16string OriginalDate() const { return WideTextOf("originaldate"); }
  void SetOriginalDate(const std::u16string& Value) { SetValueOf("originaldate", Value); }
  std::u16string Media() const { return WideTextOf("media"); }
  void SetMedia(const std::u16string& Value) { SetValueOf("media", Value); }
  std::u16string Script() const { return WideTextOf("script"); }
  void SetScript(const std::u16string& Value) { SetValueOf("script", Value); }
  std::u16string ArtistSort() const { return WideTextOf("artistsort"); }
  void SetArtistSort(const std::u16string& Value) { SetValueOf("artistsort", Value); }
  std::u16string AlbumArtistSort() const { return WideTextOf("albumartistsort"); }
  void SetAlbumArtistSort(const std::u16string& Value) { SetValueOf("albumartistsort", Value); }
  std::vector<std::string> MusicBrainzArtistIds() const { return ValuesOf("musicbrainz_artistid"); }
  void SetMusicBrainzArtistIds(const std::vector<std::string>& Values) {
    SetValuesOf("musicbrainz_artistid", Values);
  }
  std::vector<std::string> MusicBrainzAlbumArtistIds() const {
    return ValuesOf("musicbrainz_albumartistid");
  }
  void SetMusicBrainzAlbumArtistIds(const std::vector<std::string>& Values) {
    SetValuesOf("musicbrainz_albumartistid", Values);
  }
  std::u16string MusicBrainzReleaseGroupId() const {
    return WideTextOf("musicbrainz_releasegroupid");
  }
  void SetMusicBrainzReleaseGroupId(const std::u16string& Value) {
    SetValueOf("musicbrainz_releasegroupid", Value);
  }
  std::u16string MusicBrainzReleaseTrackId() const {
    return WideTextOf("musicbrainz_releasetrackid");
  }
  void SetMusicBrainzReleaseTrackId(const std::u16string& Value) {
    SetValueOf("musicbrainz_releasetrackid", Value);
  }
  std::u16string ReplayGainTrackGain() const { return WideTextOf("replaygain_track_gain"); }
  void SetReplayGainTrackGain(const std::u16string& Value) {
    SetValueOf("replaygain_track_gain", Value);
  }
  std::u16string ReplayGainTrackPeak() const { return WideTextOf("replaygain_track_peak"); }
  void SetReplayGainTrackPeak(const std::u16string& Value) {
    SetValueOf("replaygain_track_peak", Value);
  }
  std::u16string ReplayGainAlbumGain() const { return WideTextOf("replaygain_album_gain"); }
  void SetReplayGainAlbumGain(const std::u16string& Value) {
    SetValueOf("replaygain_album_gain", Value);
  }
  std::u16string ReplayGainAlbumPeak() const { return WideTextOf("replaygain_album_peak"); }
  void SetReplayGainAlbumPeak(const std::u16string& Value) {
    SetValueOf("replaygain_album_peak", Value);
  }
  std::u16string PreEmphasis() const { return WideTextOf("pre_emphasis"); }
  void SetPreEmphasis(const std::u16string& Value) { SetValueOf("pre_emphasis", Value); }
  // The text of a cue sheet that names this very file, for an image of a whole disc: the track
  // titles and index points that per-track players read (the CUESHEET comment), beside FLAC's
  // own CUESHEET block.
  std::u16string CueSheet() const { return WideTextOf("cuesheet"); }
  void SetCueSheet(const std::u16string& Value) { SetValueOf("cuesheet", Value); }

  // The comments a file carries, name and UTF-8 value, in the container's order: one for each
  // value of a field of several, none for an empty one, and the front cover last as
  // METADATA_BLOCK_PICTURE.
  std::vector<std::pair<std::string, std::string>> Comments() const;
};
