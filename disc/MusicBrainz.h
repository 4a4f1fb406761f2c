#pragma once

#include "disc/Toc.h"

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

// What MusicBrainz knows of a disc: the releases that have it, from the answers of its web
// service to a lookup by disc ID (or by TOC, when the disc ID is unknown).
namespace disc {

struct TReleaseTrack {
  std::string Title, Artist;
  std::string RecordingId;
  std::vector<std::string> Isrcs; // the recording's
  int64_t Length = 0;             // milliseconds; 0 when unknown
  std::string Id{};               // the release's track
  // The credit's sort names joined as its names are, and its artists' IDs; as Artist, empty
  // when neither the track nor its recording credits anyone.
  std::string ArtistSort{};
  std::vector<std::string> ArtistIds{};
};

struct TRelease {
  std::string Id, Title, Artist, Date, Country, Barcode, Disambiguation;
  // This disc's medium among the release's.
  int DiscNumber = 1, DiscCount = 1;
  std::vector<TReleaseTrack> Tracks; // the medium's, in order of their positions
  std::string ArtistSort;
  std::vector<std::string> ArtistIds;
  // Each label's name and catalogue number, once each, in the answer's order.
  std::vector<std::string> Labels, CatalogNumbers;
  std::string Status, Script; // "Official", "Latn"
  std::string Media;          // the disc's medium's format: "CD"
  // The release group's: its ID, primary and secondary types ("Album", "Compilation") and the
  // date of its first release.
  std::string ReleaseGroupId;
  std::vector<std::string> Types;
  std::string OriginalDate;
};

// The TOC index of each of a medium's Tracks tracks, by position on the medium. MusicBrainz counts
// what the disc ID counts, a mixed-mode disc's leading data track too; a medium that leaves
// that data track out holds the audio tracks in order. Empty when the medium has neither count.
std::vector<size_t> MediumTrackIndexes(const TToc& Toc, size_t Tracks);

struct TParsedReleases {
  std::vector<TRelease> Releases;
  std::string Error; // why the answer is not one of the service's; empty when it is
};

// The releases of an answer to a disc lookup, each with its medium that is the disc DiscId, or
// else (a lookup by TOC finds releases whose discs only come close) its medium of the disc's
// count of tracks whose lengths are nearest to those of Toc, when they are near; a release
// without such a medium is left out. Texts are as the answer gives them: outside input, for the
// caller to make safe.
TParsedReleases ParseReleases(std::string_view Json, std::string_view DiscId, const TToc& Toc);

// The addresses of the two lookups below Base.
std::string DiscIdLookupUrl(const std::string& Base, const std::string& DiscId);
std::string TocLookupUrl(const std::string& Base, const std::string& Toc);

struct TMusicBrainzAnswer {
  std::string DiscId;
  std::vector<TRelease> Releases;
  std::string Reason; // why there are none: for the user, who asks why nothing was found
};

// Looks the disc up: the answer kept in the cache when there is one, unless Refresh; else the
// web service at TAVRUNE_MUSICBRAINZ_URL (https://musicbrainz.org/ws/2 when unset), by disc ID
// and, when that is unknown, by TOC. At most one request a second leaves the process, as the
// service asks. Blocking: call it off the user-interface thread. Cancel ends it within a few
// milliseconds.
TMusicBrainzAnswer LookUpDisc(const TToc& Toc, bool Refresh, const std::atomic<bool>* Cancel);

} // namespace disc
