#pragma once

// Answers shaped like those of MusicBrainz's web service to a disc lookup, made by the tests.
#include <cstdint>
#include <string>
#include <vector>

// What a disc lookup asks the service to include, as the request's query gives it.
inline constexpr const char* MusicBrainzIncludes =
    "inc=recordings+artist-credits+isrcs+labels+release-groups&fmt=json";

struct TAnswerTrack {
  std::string Title;
  std::string Artist; // one credited artist, or two joined by " & " as the service credits them
  std::string RecordingId;
  std::vector<std::string> Isrcs;
  int64_t Length = 201000; // milliseconds; 0: unknown
};

struct TAnswerLabel {
  std::string Name;          // empty: a catalogue number without a label, as the service gives it
  std::string CatalogNumber; // empty: none
};

struct TAnswerRelease {
  std::string Id, Title, Artist, Date, Country, Barcode;
  // The release's media; the one at DiscMedium is the disc looked up.
  std::vector<std::vector<TAnswerTrack>> Media;
  size_t DiscMedium = 0;
  std::vector<TAnswerLabel> Labels{};
  // The release group's.
  std::string GroupId = "c6d7b7b2-8c0a-4a59-9a5a-3a8a2b1c0d0e";
  std::string PrimaryType = "Album";
  std::vector<std::string> SecondaryTypes{};
  std::string FirstReleaseDate = "1999-03-01";
  std::string Status = "Official";
  std::string Script = "Latn";
  std::string Format = "CD"; // every medium's
};

// The MusicBrainz ID and the sort name the answers give an artist: "Ann Lee" sorts as
// "Lee, Ann"; Various Artists has the service's own ID.
std::string AnswerArtistId(const std::string& Name);
std::string AnswerSortName(const std::string& Name);
// The ID of the track at Position (from 1) of a medium at MediumPosition (from 1).
std::string AnswerTrackId(size_t MediumPosition, size_t Position);

// The answer to "discid/DiscId?" + MusicBrainzIncludes (or, with an empty DiscId, to a lookup
// by TOC, whose media name no disc).
std::string DiscLookupAnswer(const std::string& DiscId,
                             const std::vector<TAnswerRelease>& Releases);
