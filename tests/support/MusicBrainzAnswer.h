#pragma once

// Answers shaped like those of MusicBrainz's web service to a disc lookup, made by the tests.
#include <cstdint>
#include <string>
#include <vector>

struct TAnswerTrack {
  std::string Title;
  std::string Artist; // one credited artist, or two joined by " & " as the service credits them
  std::string RecordingId;
  std::vector<std::string> Isrcs;
  int64_t Length = 201000; // milliseconds; 0: unknown
};

struct TAnswerRelease {
  std::string Id, Title, Artist, Date, Country, Barcode;
  // The release's media; the one at DiscMedium is the disc looked up.
  std::vector<std::vector<TAnswerTrack>> Media;
  size_t DiscMedium = 0;
};

// The answer to "discid/DiscId?inc=recordings+artist-credits+isrcs&fmt=json" (or, with an
// empty DiscId, to a lookup by TOC, whose media name no disc).
std::string DiscLookupAnswer(const std::string& DiscId,
                             const std::vector<TAnswerRelease>& Releases);
