/*
 * Builds JSON text in the shape of MusicBrainz web service answers, either a disc ID lookup or a
 * release list, from TAnswerRelease descriptions. DiscLookupAnswer walks each release's media and
 * tracks and adds credits, labels and a release group. Artist, label and track IDs come from
 * hashing a key with MadeId, so within one run the same name or position always gives the same ID.
 * This lets tests compute the IDs they expect through AnswerArtistId and AnswerTrackId.
 */
#include "tests/support/MusicBrainzAnswer.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>

namespace {

using nlohmann::json;

// An ID of MusicBrainz's form that stands for Key alone.
std::string MadeId(const std::string& Key, unsigned Kind) {
  const size_t Hash = std::hash<std::string>()(Key);
  char Id[40];
  // The hash fills the ID's groups: its low 32 bits, then Kind, then bits 32-43 after a '4', bits
  // 44-55 after an '8', and its low 48 bits. Different Kind values keep an artist and a label of
  // the same name apart.
  std::snprintf(Id, sizeof Id, "%08x-%04x-4%03x-8%03x-%012llx", static_cast<unsigned>(Hash), Kind,
                static_cast<unsigned>(Hash >> 32) & 0xfff,
                static_cast<unsigned>(Hash >> 44) & 0xfff,
                static_cast<unsigned long long>(Hash) & 0xffffffffffffull);
  return Id;
}

json Artist(const std::string& Name) {
  // "Various Artists" gets a fixed ID and the type "Other"; every other name is typed "Person".
  return {{"id", AnswerArtistId(Name)},
          {"name", Name},
          {"sort-name", AnswerSortName(Name)},
          {"disambiguation", ""},
          {"type", Name == "Various Artists" ? "Other" : "Person"},
          {"type-id", "b6e035f4-3ce9-331c-97df-83397230b0df"}};
}

// "A & B" is credited as two artists joined by a phrase.
json Credit(const std::string& Names) {
  json Credit = json::array();
  // Only the first " & " splits the names. "A & B & C" becomes "A", joined by " & ", and "B & C"
  // as one artist.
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

json Medium(const std::vector<TAnswerTrack>& Tracks, size_t Position, const std::string& DiscId,
            const std::string& Format) {
  json Discs = json::array();
  // Only the medium that holds the looked-up disc lists it, with one offset for each of its
  // tracks.
  if (!DiscId.empty())
    Discs.push_back({{"id", DiscId}, {"sectors", 267257}, {"offset-count", Tracks.size()}});
  json Items = json::array();
  for (size_t I = 0; I < Tracks.size(); ++I) {
    const TAnswerTrack& Track = Tracks[I];
    // The service gives null for a length nobody knows.
    const json Length = Track.Length > 0 ? json(Track.Length) : json(nullptr);
    // Track IDs come from the medium and track positions, both counted from 1. A length of zero or
    // less is written as null both on the track and on its recording.
    Items.push_back({{"id", AnswerTrackId(Position, I + 1)},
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
                       {"first-release-date", "1999-03-01"},
                       {"isrcs", Track.Isrcs},
                       {"artist-credit", Credit(Track.Artist)}}}});
  }
  return {{"position", Position},
          {"format", Format},
          {"format-id", "9712d52a-4509-3d4b-a1a2-67c88c643e31"},
          {"title", ""},
          {"track-count", Tracks.size()},
          {"track-offset", 0},
          {"discs", Discs},
          {"tracks", Items}};
}

// A label the service knows, or null for a catalogue number it has no label for.
json LabelInfo(const TAnswerLabel& Label) {
  json Known = nullptr;
  // An empty Name gives a null label, and an empty catalogue number gives null.
  if (!Label.Name.empty())
    Known = {{"id", MadeId(Label.Name, 0x1abe)},
             {"name", Label.Name},
             {"sort-name", Label.Name},
             {"disambiguation", ""},
             {"label-code", nullptr},
             {"type", "Original Production"},
             {"type-id", "7aaa37fe-2def-3476-b359-80245850062d"}};
  return {
      {"catalog-number", Label.CatalogNumber.empty() ? json(nullptr) : json(Label.CatalogNumber)},
      {"label", Known}};
}

json ReleaseGroup(const TAnswerRelease& Release) {
  // An empty PrimaryType is written as null.
  return {{"id", Release.GroupId},
          {"title", Release.Title},
          {"primary-type", Release.PrimaryType.empty() ? json(nullptr) : json(Release.PrimaryType)},
          {"primary-type-id", "f529b476-6e62-324f-b0aa-1f3e33d313fc"},
          {"secondary-types", Release.SecondaryTypes},
          {"secondary-type-ids", json::array()},
          {"first-release-date", Release.FirstReleaseDate},
          {"disambiguation", ""},
          {"artist-credit", Credit(Release.Artist)}};
}

} // namespace

std::string AnswerArtistId(const std::string& Name) {
  return Name == "Various Artists" ? "89ad4ac3-39f7-470e-963a-56509c546377" : MadeId(Name, 0xa47);
}

std::string AnswerSortName(const std::string& Name) {
  // Moves the last word first. "John Paul Smith" becomes "Smith, John Paul", while one-word names
  // and "Various Artists" stay as they are.
  const size_t Space = Name.rfind(' ');
  if (Name == "Various Artists" || Space == std::string::npos)
    return Name;
  return Name.substr(Space + 1) + ", " + Name.substr(0, Space);
}

std::string AnswerTrackId(size_t MediumPosition, size_t Position) {
  // The key is "medium/track": medium 2, track 3 hashes "2/3".
  return MadeId(std::to_string(MediumPosition) + "/" + std::to_string(Position), 0x7a0c);
}

std::string DiscLookupAnswer(const std::string& DiscId,
                             const std::vector<TAnswerRelease>& Releases) {
  json Items = json::array();
  for (const TAnswerRelease& Release : Releases) {
    json Media = json::array();
    // DiscMedium counts from 0, while medium positions count from 1.
    for (size_t I = 0; I < Release.Media.size(); ++I)
      Media.push_back(
          Medium(Release.Media[I], I + 1, I == Release.DiscMedium ? DiscId : "", Release.Format));
    json Labels = json::array();
    for (const TAnswerLabel& Label : Release.Labels)
      Labels.push_back(LabelInfo(Label));
    Items.push_back({{"id", Release.Id},
                     {"title", Release.Title},
                     {"status", Release.Status},
                     {"status-id", "4e304316-386d-3409-af2e-78857eec5cfe"},
                     {"quality", "normal"},
                     {"packaging", "Jewel Case"},
                     {"packaging-id", "ec27701a-4a22-37f4-bfac-6616e0f9750a"},
                     {"text-representation", {{"language", "eng"}, {"script", Release.Script}}},
                     {"date", Release.Date},
                     {"country", Release.Country},
                     {"barcode", Release.Barcode},
                     {"asin", nullptr},
                     {"disambiguation", ""},
                     {"cover-art-archive",
                      {{"artwork", false},
                       {"count", 0},
                       {"front", false},
                       {"back", false},
                       {"darkened", false}}},
                     {"artist-credit", Credit(Release.Artist)},
                     {"release-group", ReleaseGroup(Release)},
                     {"label-info", Labels},
                     {"media", Media}});
  }
  json Answer = {{"releases", Items}};
  // A disc ID gives a lookup answer with the disc's id and sectors; without one, the answer has
  // release-count and release-offset like a list of releases.
  if (!DiscId.empty()) {
    Answer["id"] = DiscId;
    Answer["sectors"] = 267257;
  } else {
    Answer["release-count"] = Releases.size();
    Answer["release-offset"] = 0;
  }
  return Answer.dump();
}
