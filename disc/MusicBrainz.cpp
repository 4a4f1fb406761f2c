#include "disc/MusicBrainz.h"

#include "disc/Cache.h"
#include "disc/DiscId.h"
#include "disc/Http.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>

namespace disc {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The release's labels and catalogue numbers and its group (types, first release) come with
// "labels" and "release-groups"; every artist credit names its artists' IDs and sort names.
constexpr const char* Includes =
    "inc=recordings+artist-credits+isrcs+labels+release-groups&fmt=json";
// Deeper nesting than any answer of the service has is refused before it is parsed.
constexpr int MaxDepth = 64;

// The deepest nesting of arrays and objects in Json, strings skipped.
int NestingDepth(std::string_view Json) {
  int Depth = 0, Deepest = 0;
  bool InString = false;
  for (size_t I = 0; I < Json.size(); ++I) {
    const char C = Json[I];
    if (InString) {
      if (C == '\\')
        ++I;
      else if (C == '"')
        InString = false;
    } else if (C == '"') {
      InString = true;
    } else if (C == '[' || C == '{') {
      Deepest = std::max(Deepest, ++Depth);
    } else if (C == ']' || C == '}') {
      --Depth;
    }
  }
  return Deepest;
}

// A member of an object, or null when Value is no object or has none of that name.
const json* Member(const json& Value, const char* Name) {
  if (!Value.is_object())
    return nullptr;
  const auto Found = Value.find(Name);
  return Found == Value.end() ? nullptr : &*Found;
}

// A member's text; empty when it is missing or no text.
std::string Text(const json& Value, const char* Name) {
  const json* Found = Member(Value, Name);
  return Found && Found->is_string() ? Found->get<std::string>() : std::string();
}

// A member's array; an empty one when it is missing or no array.
const json& Array(const json& Value, const char* Name) {
  static const json Empty = json::array();
  const json* Found = Member(Value, Name);
  return Found && Found->is_array() ? *Found : Empty;
}

// The artists credited, as the service spells the credit out: names joined by their phrases,
// the sort names so joined, and each artist's ID.
struct TCredit {
  std::string Names, SortNames;
  std::vector<std::string> Ids;
};

TCredit Credit(const json& Value) {
  TCredit Credit;
  for (const json& Part : Array(Value, "artist-credit")) {
    const json* Artist = Member(Part, "artist");
    std::string Name = Text(Part, "name");
    if (Name.empty() && Artist)
      Name = Text(*Artist, "name");
    // A sort name is the artist's, whatever name the credit gives it.
    std::string SortName = Artist ? Text(*Artist, "sort-name") : "";
    if (SortName.empty())
      SortName = Name;
    const std::string Phrase = Text(Part, "joinphrase");
    Credit.Names += Name + Phrase;
    Credit.SortNames += SortName + Phrase;
    if (const std::string Id = Artist ? Text(*Artist, "id") : ""; !Id.empty())
      Credit.Ids.push_back(Id);
  }
  return Credit;
}

// Adds Value to Values unless it is empty or there already.
void AddOnce(std::vector<std::string>& Values, std::string Value) {
  if (!Value.empty() && std::find(Values.begin(), Values.end(), Value) == Values.end())
    Values.push_back(std::move(Value));
}

int Integer(const json& Value, const char* Name, int Default) {
  const json* Found = Member(Value, Name);
  if (!Found || !Found->is_number_integer())
    return Default;
  const auto Number = Found->get<int64_t>();
  return Number >= 1 && Number <= 999 ? static_cast<int>(Number) : Default;
}

bool HasDisc(const json& Medium, std::string_view DiscId) {
  const json& Discs = Array(Medium, "discs");
  return std::any_of(Discs.begin(), Discs.end(), [&](const json& Disc) {
    return !DiscId.empty() && Text(Disc, "id") == DiscId;
  });
}

size_t TrackCount(const json& Medium) {
  return static_cast<size_t>(
      Integer(Medium, "track-count", static_cast<int>(Array(Medium, "tracks").size())));
}

// A track's length in milliseconds; 0 when unknown or no length of a disc's track.
int64_t Length(const json& Track) {
  const json* Found = Member(Track, "length");
  if (!Found || !Found->is_number_integer())
    return 0;
  const auto Milliseconds = Found->get<int64_t>();
  return Milliseconds > 0 && Milliseconds < 24 * 3600 * 1000 ? Milliseconds : 0;
}

// How far the lengths of a medium's tracks are from the disc's: the mean difference in
// milliseconds over the tracks whose length it knows; none when it knows none.
std::optional<int64_t> LengthDistance(const json& Medium, const TToc& Toc) {
  const json& Tracks = Array(Medium, "tracks");
  const std::vector<size_t> Indexes = MediumTrackIndexes(Toc, Tracks.size());
  int64_t Sum = 0, Known = 0;
  for (size_t Position = 0; Position < Indexes.size(); ++Position) {
    const int64_t Listed = Length(Tracks[Position]);
    if (Listed == 0)
      continue;
    const size_t Index = Indexes[Position];
    const int64_t Own = int64_t{TrackEnd(Toc, Index) - Toc.Tracks[Index].Lsn} * 1000 / 75;
    Sum += std::abs(Listed - Own);
    ++Known;
  }
  if (Known == 0)
    return std::nullopt;
  return Sum / Known;
}

// Pressings of one medium differ by a few frames a track; another medium of a set by seconds.
constexpr int64_t NearLength = 3000;

// The medium of the release that is the disc: by its ID, else, of those with the disc's count of
// tracks, the one whose lengths are nearest the disc's, when near.
const json* DiscMedium(const json& Media, std::string_view DiscId, const TToc& Toc) {
  for (const json& Medium : Media)
    if (HasDisc(Medium, DiscId))
      return &Medium;
  const json* Nearest = nullptr;
  const json* Unmeasured = nullptr;
  int64_t NearestDistance = 0;
  size_t Candidates = 0;
  for (const json& Medium : Media) {
    if (MediumTrackIndexes(Toc, TrackCount(Medium)).empty())
      continue;
    ++Candidates;
    const std::optional<int64_t> Distance = LengthDistance(Medium, Toc);
    if (!Distance)
      Unmeasured = &Medium;
    else if (*Distance <= NearLength && (!Nearest || *Distance < NearestDistance)) {
      Nearest = &Medium;
      NearestDistance = *Distance;
    }
  }
  if (Nearest)
    return Nearest;
  // Without lengths nothing tells one medium from another: only one without rivals is taken.
  return Candidates == 1 ? Unmeasured : nullptr;
}

TReleaseTrack ReadTrack(const json& Track) {
  TReleaseTrack Read;
  Read.Id = Text(Track, "id");
  Read.Title = Text(Track, "title");
  TCredit Artists = Credit(Track);
  Read.Length = Length(Track);
  if (const json* Recording = Member(Track, "recording")) {
    Read.RecordingId = Text(*Recording, "id");
    if (Read.Title.empty())
      Read.Title = Text(*Recording, "title");
    if (Artists.Names.empty())
      Artists = Credit(*Recording);
    for (const json& Isrc : Array(*Recording, "isrcs"))
      if (Isrc.is_string())
        Read.Isrcs.push_back(Isrc.get<std::string>());
  }
  Read.Artist = std::move(Artists.Names);
  Read.ArtistSort = std::move(Artists.SortNames);
  Read.ArtistIds = std::move(Artists.Ids);
  return Read;
}

// What the release group says of every release in it: its ID, types and first release.
void ReadReleaseGroup(const json& Release, TRelease& Read) {
  const json* Group = Member(Release, "release-group");
  if (!Group)
    return;
  Read.ReleaseGroupId = Text(*Group, "id");
  AddOnce(Read.Types, Text(*Group, "primary-type"));
  for (const json& Type : Array(*Group, "secondary-types"))
    if (Type.is_string())
      AddOnce(Read.Types, Type.get<std::string>());
  Read.OriginalDate = Text(*Group, "first-release-date");
}

// Each label and catalogue number of the release, once.
void ReadLabels(const json& Release, TRelease& Read) {
  for (const json& Info : Array(Release, "label-info")) {
    if (const json* Label = Member(Info, "label"))
      AddOnce(Read.Labels, Text(*Label, "name"));
    AddOnce(Read.CatalogNumbers, Text(Info, "catalog-number"));
  }
}

// Waits for this request's turn: one a second for the whole process. A request takes its turn
// only when it goes, so one that is cancelled while it waits holds up nobody. False when
// cancelled.
bool WaitForTurn(const std::atomic<bool>* Cancel) {
  static std::mutex Lock;
  // Guarded by Lock: when the next request may go.
  static std::chrono::steady_clock::time_point Next;
  for (;;) {
    if (Cancel && Cancel->load())
      return false;
    std::chrono::steady_clock::duration Wait;
    {
      const std::lock_guard Guard(Lock);
      const auto Now = std::chrono::steady_clock::now();
      if (Now >= Next) {
        Next = Now + 1s;
        return true;
      }
      Wait = Next - Now;
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(20ms, Wait));
  }
}

THttpAnswer Ask(const std::string& Url, const std::atomic<bool>* Cancel) {
  if (!WaitForTurn(Cancel))
    return {0, "", "cancelled"};
  THttpRequest Request;
  Request.Url = Url;
  Request.UserAgent = ServiceUserAgent();
  Request.Cancel = Cancel;
  return HttpGet(Request);
}

// Why an answer brought no releases, for the user.
std::string FailureReason(const THttpAnswer& Answer) {
  if (!Answer.Error.empty())
    return "MusicBrainz could not be asked: " + Answer.Error;
  if (Answer.Status == 404)
    return "MusicBrainz does not know this disc";
  return "MusicBrainz answered with status " + std::to_string(Answer.Status);
}

} // namespace

std::vector<size_t> MediumTrackIndexes(const TToc& Toc, size_t Tracks) {
  const size_t Counted = Toc.Tracks.size() - (IsEnhanced(Toc) ? 1 : 0);
  if (Tracks == Counted) {
    std::vector<size_t> Indexes(Tracks);
    std::iota(Indexes.begin(), Indexes.end(), size_t{0});
    return Indexes;
  }
  std::vector<size_t> Audio = AudioTracks(Toc);
  return Tracks == Audio.size() ? Audio : std::vector<size_t>();
}

TParsedReleases ParseReleases(std::string_view Json, std::string_view DiscId, const TToc& Toc) {
  TParsedReleases Parsed;
  if (NestingDepth(Json) > MaxDepth) {
    Parsed.Error = "its JSON is nested too deep";
    return Parsed;
  }
  const json Answer = json::parse(Json, nullptr, false);
  if (Answer.is_discarded() || !Answer.is_object()) {
    Parsed.Error = "it is not a JSON object";
    return Parsed;
  }
  const json* Releases = Member(Answer, "releases");
  if (!Releases || !Releases->is_array()) {
    Parsed.Error = "it lists no releases";
    return Parsed;
  }
  for (const json& Release : *Releases) {
    const json& Media = Array(Release, "media");
    const json* Medium = DiscMedium(Media, DiscId, Toc);
    if (!Medium)
      continue;
    TRelease Read;
    Read.Id = Text(Release, "id");
    Read.Title = Text(Release, "title");
    TCredit Artists = Credit(Release);
    Read.Artist = std::move(Artists.Names);
    Read.ArtistSort = std::move(Artists.SortNames);
    Read.ArtistIds = std::move(Artists.Ids);
    Read.Date = Text(Release, "date");
    Read.Country = Text(Release, "country");
    Read.Barcode = Text(Release, "barcode");
    Read.Disambiguation = Text(Release, "disambiguation");
    Read.Status = Text(Release, "status");
    if (const json* Representation = Member(Release, "text-representation"))
      Read.Script = Text(*Representation, "script");
    Read.Media = Text(*Medium, "format");
    ReadReleaseGroup(Release, Read);
    ReadLabels(Release, Read);
    Read.DiscCount = std::max<int>(1, static_cast<int>(std::min<size_t>(Media.size(), 999)));
    Read.DiscNumber = Integer(*Medium, "position", 1);
    for (const json& Track : Array(*Medium, "tracks"))
      Read.Tracks.push_back(ReadTrack(Track));
    Parsed.Releases.push_back(std::move(Read));
  }
  return Parsed;
}

std::string DiscIdLookupUrl(const std::string& Base, const std::string& DiscId) {
  return Base + "/discid/" + DiscId + "?" + Includes;
}

std::string TocLookupUrl(const std::string& Base, const std::string& Toc) {
  std::string Joined = Toc;
  std::replace(Joined.begin(), Joined.end(), ' ', '+');
  return Base + "/discid/-?toc=" + Joined + "&" + Includes;
}

TMusicBrainzAnswer LookUpDisc(const TToc& Toc, bool Refresh, const std::atomic<bool>* Cancel) {
  TMusicBrainzAnswer Result;
  Result.DiscId = MusicBrainzId(Toc);
  if (Result.DiscId.empty()) {
    Result.Reason = "the disc has no MusicBrainz disc ID";
    return Result;
  }
  const std::string CacheName = "musicbrainz/" + Result.DiscId + ".json";
  if (!Refresh)
    if (const auto Cached = ReadCache(CacheName)) {
      TParsedReleases Parsed = ParseReleases(*Cached, Result.DiscId, Toc);
      if (Parsed.Error.empty() && !Parsed.Releases.empty()) {
        Result.Releases = std::move(Parsed.Releases);
        return Result;
      }
    }
  const std::string Base = ServiceBase("TAVRUNE_MUSICBRAINZ_URL", "https://musicbrainz.org/ws/2");
  THttpAnswer Answer = Ask(DiscIdLookupUrl(Base, Result.DiscId), Cancel);
  if (Answer.Error.empty() && Answer.Status == 404)
    Answer = Ask(TocLookupUrl(Base, MusicBrainzToc(Toc)), Cancel);
  if (!Answer.Ok()) {
    Result.Reason = FailureReason(Answer);
    return Result;
  }
  TParsedReleases Parsed = ParseReleases(Answer.Body, Result.DiscId, Toc);
  if (!Parsed.Error.empty()) {
    Result.Reason = "MusicBrainz's answer could not be read: " + Parsed.Error;
    return Result;
  }
  if (Parsed.Releases.empty()) {
    Result.Reason = "MusicBrainz knows no release of this disc";
    return Result;
  }
  WriteCache(CacheName, Answer.Body);
  Result.Releases = std::move(Parsed.Releases);
  return Result;
}

} // namespace disc
