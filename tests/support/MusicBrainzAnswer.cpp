#include "tests/support/MusicBrainzAnswer.h"

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

json Artist(const std::string& Name) {
  return {{"id", "0383dadf-2a4e-4d10-a46a-e9e041da8eb3"},
          {"name", Name},
          {"sort-name", Name},
          {"disambiguation", ""}};
}

// "A & B" is credited as two artists joined by a phrase.
json Credit(const std::string& Names) {
  json Credit = json::array();
  const size_t And = Names.find(" & ");
  if (And == std::string::npos) {
    Credit.push_back({{"name", Names}, {"joinphrase", ""}, {"artist", Artist(Names)}});
    return Credit;
  }
  const std::string First = Names.substr(0, And), Second = Names.substr(And + 3);
  Credit.push_back({{"name", First}, {"joinphrase", " & "}, {"artist", Artist(First)}});
  Credit.push_back({{"name", Second}, {"joinphrase", ""}, {"artist", Artist(Second)}});
  return Credit;
}

json Medium(const std::vector<TAnswerTrack>& Tracks, size_t Position, const std::string& DiscId) {
  json Discs = json::array();
  if (!DiscId.empty())
    Discs.push_back({{"id", DiscId}, {"sectors", 267257}, {"offset-count", Tracks.size()}});
  json Items = json::array();
  for (size_t I = 0; I < Tracks.size(); ++I) {
    const TAnswerTrack& Track = Tracks[I];
    // The service gives null for a length nobody knows.
    const json Length = Track.Length > 0 ? json(Track.Length) : json(nullptr);
    Items.push_back({{"id", "c6b5cb0b-0000-4000-8000-00000000000" + std::to_string(I % 10)},
                     {"position", I + 1},
                     {"number", std::to_string(I + 1)},
                     {"title", Track.Title},
                     {"length", Length},
                     {"artist-credit", Credit(Track.Artist)},
                     {"recording",
                      {{"id", Track.RecordingId},
                       {"title", Track.Title},
                       {"length", Length},
                       {"video", false},
                       {"disambiguation", ""},
                       {"isrcs", Track.Isrcs},
                       {"artist-credit", Credit(Track.Artist)}}}});
  }
  return {
      {"position", Position}, {"format", "CD"}, {"title", ""},    {"track-count", Tracks.size()},
      {"track-offset", 0},    {"discs", Discs}, {"tracks", Items}};
}

} // namespace

std::string DiscLookupAnswer(const std::string& DiscId,
                             const std::vector<TAnswerRelease>& Releases) {
  json Items = json::array();
  for (const TAnswerRelease& Release : Releases) {
    json Media = json::array();
    for (size_t I = 0; I < Release.Media.size(); ++I)
      Media.push_back(Medium(Release.Media[I], I + 1, I == Release.DiscMedium ? DiscId : ""));
    Items.push_back({{"id", Release.Id},
                     {"title", Release.Title},
                     {"status", "Official"},
                     {"quality", "normal"},
                     {"date", Release.Date},
                     {"country", Release.Country},
                     {"barcode", Release.Barcode},
                     {"disambiguation", ""},
                     {"artist-credit", Credit(Release.Artist)},
                     {"media", Media}});
  }
  json Answer = {{"releases", Items}};
  if (!DiscId.empty()) {
    Answer["id"] = DiscId;
    Answer["sectors"] = 267257;
  } else {
    Answer["release-count"] = Releases.size();
    Answer["release-offset"] = 0;
  }
  return Answer.dump();
}
