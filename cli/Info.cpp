/*
 * Implements the drives and info commands: each makes its own CD input, reads what it needs from
 * it, and prints either aligned text or a JSON document on standard output. Info selects a drive
 * and reads the disc facts with a MusicBrainz lookup. It then asks AccurateRip within a ten-second
 * time-out, but only for a disc that is not the demo and has audio tracks. The same facts and
 * answer feed both the JSON builder and the text printer, so the two outputs carry the same
 * sections. Text from the disc and from databases passes through disc::SafeText before it is
 * written.
 */
#include "cli/Info.h"

#include "cli/Command.h"
#include "disc/AccurateRip.h"
#include "disc/DiscId.h"
#include "disc/DriveOffsets.h"
#include "disc/Metadata.h"
#include "disc/RipLog.h"
#include "runtime/Component.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>

namespace cli {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// AccurateRip's answer is a small file: a server that takes longer is not answering.
constexpr auto LookupTimeout = 10s;

// Maps the offset's source to the word both outputs print; osUnknown falls out of the switch to
// "unknown".
const char* SourceText(TOffsetSource Source) {
  switch (Source) {
  case osSettings:
    return "settings";
  case osDetected:
    return "detected";
  case osAccurateRip:
    return "accuraterip";
  case osUnknown:
    break;
  }
  return "unknown";
}

// Simulated is tested first, so a drive flagged both simulated and virtual is reported as
// simulated.
const char* KindText(const platform::TDriveInfo& Drive) {
  return Drive.Simulated ? "simulated" : Drive.Virtual ? "image" : "physical";
}

// Eight lowercase hex digits, zero-padded: 0x1A2B becomes "00001a2b".
std::string Hex(uint32_t Value) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "%08x", Value);
  return Text;
}

// Only fields with text become keys, so an entry with nothing known is an empty object rather than
// a set of empty strings.
json TextEntry(const platform::TDiscTextEntry& Entry) {
  json Object = json::object();
  const std::pair<const char*, const std::string*> Fields[] = {{"title", &Entry.Title},
                                                               {"performer", &Entry.Performer},
                                                               {"songwriter", &Entry.Songwriter},
                                                               {"isrc", &Entry.Isrc}};
  for (const auto& [Name, Value] : Fields)
    if (!Value->empty())
      Object[Name] = disc::SafeText(*Value);
  return Object;
}

// Each release as one object, with its track titles as a plain array in the order the answer lists
// them.
json ReleasesJson(const std::vector<disc::TRelease>& Releases) {
  json Items = json::array();
  for (const disc::TRelease& Release : Releases) {
    json Tracks = json::array();
    for (const disc::TReleaseTrack& Track : Release.Tracks)
      Tracks.push_back(disc::SafeText(Track.Title));
    Items.push_back({{"id", disc::SafeText(Release.Id)},
                     {"title", disc::SafeText(Release.Title)},
                     {"artist", disc::SafeText(Release.Artist)},
                     {"date", disc::SafeText(Release.Date)},
                     {"country", disc::SafeText(Release.Country)},
                     {"barcode", disc::SafeText(Release.Barcode)},
                     {"disc", Release.DiscNumber},
                     {"discs", Release.DiscCount},
                     {"tracks", Tracks}});
  }
  return Items;
}

json InfoJson(const TDiscFacts& Facts, const disc::TArLookup* AccurateRip) {
  json Tracks = json::array();
  for (size_t I = 0; I < Facts.Toc.Tracks.size(); ++I) {
    const disc::TTrack& Track = Facts.Toc.Tracks[I];
    // Length runs from the track's start to where TrackEnd puts its end; a start of 150 and an end
    // of 20150 give 20000 sectors.
    json Item = {{"number", Track.Number},
                 {"start", Track.Lsn},
                 {"length", disc::TrackEnd(Facts.Toc, I) - Track.Lsn},
                 {"audio", Track.Audio}};
    // A negative pregap is left out, as is any track past the end of the entries list.
    if (I < Facts.Entries.size() && Facts.Entries[I].Pregap >= 0)
      Item["pregap"] = Facts.Entries[I].Pregap;
    Tracks.push_back(Item);
  }
  const disc::TAccurateRipId Id = disc::AccurateRipId(Facts.Toc);
  json Text = {{"album", TextEntry(Facts.Text.Album)}, {"tracks", json::array()}};
  for (const platform::TDiscTextEntry& Entry : Facts.Text.Tracks)
    Text["tracks"].push_back(TextEntry(Entry));
  json Document = {{"drive", Facts.Drive.Name},
                   {"toc", {{"tracks", Tracks}, {"leadout", Facts.Toc.LeadOut}}},
                   {"ids",
                    {{"freedb", Hex(disc::FreedbId(Facts.Toc))},
                     {"accuraterip", Id.Text()},
                     {"musicbrainz", disc::MusicBrainzId(Facts.Toc)}}},
                   {"text", Text},
                   {"catalog", disc::SafeText(Facts.Text.Catalog)}};
  if (Facts.Hidden) {
    // Indexed by the hidden kind's enumerator value, so this order has to follow the order of that
    // enumeration.
    const char* Kinds[] = {"none", "silence", "near-silence", "audio", "unknown"};
    Document["before_track_1"] = {{"sectors", Facts.Hidden->EndSector - Facts.Hidden->FirstSector},
                                  {"kind", Kinds[static_cast<int>(Facts.Hidden->Kind)]},
                                  {"text", HiddenKindText(*Facts.Hidden)}};
  }
  if (AccurateRip) {
    // Indexed by the lookup status's value, so this order has to follow the order of
    // TArLookupStatus.
    const char* Status[] = {"found", "unknown", "failed"};
    Document["accuraterip"] = {{"status", Status[static_cast<int>(AccurateRip->Status)]},
                               {"pressings", AccurateRip->Pressings.size()},
                               {"reason", AccurateRip->Reason}};
  }
  if (Facts.MusicBrainz)
    Document["musicbrainz"] = {{"releases", ReleasesJson(Facts.MusicBrainz->Releases)},
                               {"reason", Facts.MusicBrainz->Reason}};
  return Document;
}

void PrintInfo(const TDiscFacts& Facts, const disc::TArLookup* AccurateRip) {
  // The header's columns line up with the row format below: number, start time, length time, raw
  // start sector, title.
  std::printf("Drive: %s\n\nTrack  Start     Length    Sector\n", Facts.Drive.Name.c_str());
  for (size_t I = 0; I < Facts.Toc.Tracks.size(); ++I) {
    const disc::TTrack& Track = Facts.Toc.Tracks[I];
    // Length in sectors; SectorTime turns it into a time for the Length column, while the Sector
    // column shows the raw start.
    const int32_t Length = disc::TrackEnd(Facts.Toc, I) - Track.Lsn;
    const std::string Title =
        I < Facts.Text.Tracks.size() ? disc::SafeText(Facts.Text.Tracks[I].Title) : "";
    std::printf("%5u  %s  %s  %6d  %s%s\n", Track.Number, disc::SectorTime(Track.Lsn).c_str(),
                disc::SectorTime(Length).c_str(), Track.Lsn, Track.Audio ? "" : "data ",
                Title.c_str());
  }
  const disc::TAccurateRipId Id = disc::AccurateRipId(Facts.Toc);
  std::printf("Lead-out at sector %d\n", Facts.Toc.LeadOut);
  if (Facts.Hidden) {
    const int32_t Sectors = Facts.Hidden->EndSector - Facts.Hidden->FirstSector;
    // The range is printed as starting at sector 0 and ending at Sectors - 1, so 300 sectors
    // before track 1 print as sectors 0 to 299.
    std::printf("Before track 1: %s (sectors 0 to %d), %s%s\n", disc::SectorTime(Sectors).c_str(),
                Sectors - 1, HiddenKindText(*Facts.Hidden).c_str(),
                Facts.HasHiddenTrack() ? ", ripped as track 0" : "");
  }
  std::printf("\nfreedb: %s\nAccurateRip: %s\nMusicBrainz: %s\n",
              Hex(disc::FreedbId(Facts.Toc)).c_str(), Id.Text().c_str(),
              disc::MusicBrainzId(Facts.Toc).c_str());
  // Each optional line is printed only when its sanitised text is not empty.
  if (const std::string Album = disc::SafeText(Facts.Text.Album.Title); !Album.empty())
    std::printf("CD-Text album: %s\n", Album.c_str());
  if (const std::string Catalog = disc::SafeText(Facts.Text.Catalog); !Catalog.empty())
    std::printf("Catalogue number: %s\n", Catalog.c_str());
  for (size_t I = 0; I < Facts.Text.Tracks.size(); ++I)
    if (const std::string Isrc = disc::SafeText(Facts.Text.Tracks[I].Isrc); !Isrc.empty())
      std::printf("ISRC of track %zu: %s\n", I + 1, Isrc.c_str());
  if (AccurateRip) {
    // Found gives the number of pressings, Unknown says the disc is absent, and any other status
    // shows the reason the lookup gave.
    const std::string Said = AccurateRip->Status == disc::TArLookupStatus::Found
                                 ? std::to_string(AccurateRip->Pressings.size()) + " pressings"
                             : AccurateRip->Status == disc::TArLookupStatus::Unknown
                                 ? "the disc is not present"
                                 : "could not be asked: " + AccurateRip->Reason;
    std::printf("\nAccurateRip database: %s\n", Said.c_str());
  }
  // Without a lookup nothing of MusicBrainz is printed; an answer with no releases prints its
  // reason instead.
  if (!Facts.MusicBrainz)
    return;
  if (Facts.MusicBrainz->Releases.empty())
    std::printf("MusicBrainz: %s\n", Facts.MusicBrainz->Reason.c_str());
  for (const disc::TRelease& Release : Facts.MusicBrainz->Releases)
    std::printf("MusicBrainz release %s: %s - %s (%s%s%s, disc %d of %d)\n",
                disc::SafeText(Release.Id).c_str(), disc::SafeText(Release.Artist).c_str(),
                disc::SafeText(Release.Title).c_str(), disc::SafeText(Release.Date).c_str(),
                Release.Country.empty() ? "" : ", ", disc::SafeText(Release.Country).c_str(),
                Release.DiscNumber, Release.DiscCount);
}

} // namespace

// Walks the platform's drive list and the input's drives in step, stopping at the shorter, and
// selects each drive in turn to read its offset and whether it holds tracks. The JSON items are
// built in both modes, and in text mode their count tells whether any drive was found.
int Drives(bool Json) {
  TComponentPtr<TCDIn> Input(new TCDIn(nullptr));
  const std::vector<platform::TDriveInfo> Drives = platform::CDDrives();
  json Items = json::array();
  for (size_t I = 0; I < Drives.size() && static_cast<int32_t>(I) < Input->DrivesCount(); ++I) {
    const platform::TDriveInfo& Drive = Drives[I];
    // Selecting the drive changes the input's current drive, so ReadOffset and TracksCount below
    // answer for drive I.
    Input->SetCurrentDrive(static_cast<int32_t>(I));
    const auto [Offset, Source] = Input->ReadOffset();
    const bool Disc = Input->TracksCount() > 0;
    Items.push_back({{"letter", std::string(1, Drive.Letter)},
                     {"name", Drive.Name},
                     {"kind", KindText(Drive)},
                     {"identity", Drive.Identity},
                     {"path", Drive.Path},
                     {"offset", Offset},
                     {"offset_source", SourceText(Source)},
                     {"disc", Disc}});
    if (!Json)
      std::printf("%c:  %-9s  %-40s  offset %s (%s)  %s\n", Drive.Letter, KindText(Drive),
                  (Drive.Identity.empty() ? Drive.Path : Drive.Identity).c_str(),
                  disc::OffsetText(Offset).c_str(), SourceText(Source), Disc ? "disc" : "no disc");
  }
  if (Json)
    std::cout << json{{"drives", Items}}.dump(2) << "\n";
  else if (Items.empty())
    std::printf("There is no CD drive, nor a disc image listed in drives.ini.\n");
  return ExitOk;
}

int Info(char Letter, bool Json) {
  TComponentPtr<TCDIn> Input(new TCDIn(nullptr));
  const TDiscFacts Facts = ReadDisc(*Input, SelectDrive(*Input, Letter), true);
  std::optional<disc::TArLookup> AccurateRip;
  // The lookup is skipped for the demo drive and for a disc with no audio track, leaving
  // AccurateRip empty, so neither output shows an AccurateRip database section.
  if (!Facts.Drive.Demo && disc::AccurateRipId(Facts.Toc).AudioTracks > 0)
    AccurateRip = disc::LookupAccurateRip(disc::AccurateRipId(Facts.Toc), nullptr, LookupTimeout);
  if (Json)
    std::cout << InfoJson(Facts, AccurateRip ? &*AccurateRip : nullptr).dump(2) << "\n";
  else
    PrintInfo(Facts, AccurateRip ? &*AccurateRip : nullptr);
  return ExitOk;
}

} // namespace cli
