#pragma once

#include "disc/MusicBrainz.h"
#include "disc/Toc.h"
#include "platform/DriveRegistry.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What is known of a disc and its tracks, from MusicBrainz or from the disc's own CD-Text:
// plain data for the window's titles, the files' tags and a cue sheet. Every text is safe to
// show, to tag and to name a file by (SafeText).
namespace disc {

struct TTrackMetadata {
  std::string Title, Artist, Composer;
  std::string Isrc;
  // MusicBrainz's: the recording, the release's track, the artists' sort names and IDs.
  std::string RecordingId, ReleaseTrackId;
  std::string ArtistSort;
  std::vector<std::string> ArtistIds;
};

// Empty texts and lists are what nobody knows.
struct TDiscMetadata {
  std::string Source; // "MusicBrainz", "CD-Text", or empty when no titles are known
  std::string Title, Artist, Date;
  std::string Catalog;                // the disc's own media catalogue number
  std::string Barcode;                // the release's, from MusicBrainz
  std::string ReleaseId, DiscId;      // MusicBrainz's
  int DiscNumber = 0, DiscCount = 0;  // 0 when unknown
  std::vector<TTrackMetadata> Tracks; // one per track of the table of contents
  // The release's, from MusicBrainz, as its tagger writes them: labels and their catalogue
  // numbers, country ("GB"), types and status in lower case ("album", "official"), the release
  // group's first date, the medium's format ("CD"), the script ("Latn"), the album artists'
  // sort names and IDs, and the release group's ID.
  std::vector<std::string> Labels, CatalogNumbers;
  std::string Country;
  std::vector<std::string> ReleaseTypes;
  std::string ReleaseStatus, OriginalDate, Media, Script;
  std::string ArtistSort;
  std::vector<std::string> ArtistIds;
  std::string ReleaseGroupId;
};

// What is known of track Number (from 1) of the table; nothing for a track beyond it.
TTrackMetadata TrackMetadata(const TDiscMetadata& Disc, int32_t Number);

// The longest text kept from outside; no title is longer, and every format takes it.
inline constexpr size_t MaxTextBytes = 2000;

// A text from outside (a disc, a web service) made safe: well-formed UTF-8, control characters
// as blanks, no blanks at either end, at most MaxTextBytes bytes.
std::string SafeText(std::string_view Text);

// What the disc's own text says, one entry per track of Toc: its CD-Text, its catalogue number
// and its tracks' ISRCs. The source is "CD-Text" when that names the album or a track.
TDiscMetadata MetadataOfDiscText(const platform::TDiscText& Text, const TToc& Toc);

// What a release that has the disc says: its medium's tracks for the tracks of Toc by their
// positions (MediumTrackIndexes); a track it leaves untitled keeps its CD-Text title. The disc's
// own ISRCs come first.
TDiscMetadata MetadataOfRelease(const TRelease& Release, const std::string& DiscId,
                                const platform::TDiscText& Text, const TToc& Toc);

} // namespace disc
