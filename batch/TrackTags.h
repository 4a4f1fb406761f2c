#pragma once

#include "audio/tags/ACS_Tags.h"
#include "disc/CoverImage.h"
#include "disc/CueSheet.h"
#include "disc/Loudness.h"
#include "disc/Metadata.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TAuFileOut;

namespace batch {

// The kind of tags a writer's files carry.
enum class TTagFormat { None, Mp3, Wma, Wave, Flac, Ogg, Ape };
TTagFormat TagFormatOf(const TAuFileOut& Writer);

// What one track's file is tagged with, whatever its format: the row's title, the track's
// number and the disc's count of tracks, what is known of the disc and the track, the front
// cover and ReplayGain. Plain data, so that a copy can update the file on another thread while
// the writer goes on with the next track. Empty texts and lists, and what is none, are unknown
// and left out of the file.
struct TTrackTags {
  TTagFormat Format = TTagFormat::None;
  std::string Title, Artist, Album, AlbumArtist, Date, Composer, Isrc, Barcode;
  int32_t Track = 0; // 0 the audio before track 1; -1 none, a file of several tracks
  int32_t TrackCount = 0, Disc = 0, DiscCount = 0; // 0 when unknown
  std::string ReleaseId, RecordingId, DiscId, ReleaseTrackId, ReleaseGroupId;
  std::vector<std::string> Labels, CatalogNumbers, ReleaseTypes, ArtistIds, AlbumArtistIds;
  std::string Country, ReleaseStatus, OriginalDate, Media, Script, ArtistSort, AlbumArtistSort;
  std::shared_ptr<const TTagPicture> Cover;
  std::optional<disc::TReplayGain> TrackGain, AlbumGain;
  // The audio was mastered with pre-emphasis and kept so (PRE_EMPHASIS "1"), for players and
  // tools that de-emphasise on playback.
  bool PreEmphasis = false;
  // An image's cue sheet, in a Vorbis comment CUESHEET that players read its tracks from.
  std::string CueSheet;
};

// The tags of track Track (from 1) of the disc for Writer's files, without cover or gain.
TTrackTags TrackTags(const TAuFileOut& Writer, const disc::TDiscMetadata& Disc, int32_t Track,
                     int32_t TrackCount, const std::string& Title);

// The tags of a file that holds the disc as one image that Sheet divides into tracks: the
// disc's, and the sheet in a CUESHEET comment where the format has Vorbis comments.
TTrackTags ImageTags(const TAuFileOut& Writer, const disc::TDiscMetadata& Disc,
                     const disc::TCueSheet& Sheet);

// A FLAC writer's CUESHEET block: Sheet's, for an image of Sectors sectors, or none (Sheet
// null). Other writers have none.
void SetFlacCueSheet(TAuFileOut& Writer, const disc::TCueSheet* Sheet, int32_t Sectors);

// The cover as tags carry it.
std::shared_ptr<const TTagPicture> CoverPicture(const disc::TCoverImage& Image);

// Fills the tag property of Writer's format with Tags, before its run.
void SetTrackTags(TAuFileOut& Writer, const TTrackTags& Tags);

// Rewrites the tags of File, which a writer of Tags' format finished, with Tags; the audio stays
// as it is (see UpdateFileTags). Raises EAuException with the reason. Blocking; any thread.
void UpdateTrackTags(const std::string& File, const TTrackTags& Tags);

} // namespace batch
