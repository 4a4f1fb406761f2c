#pragma once

// Discs with what the disc-image maker's grammar does not write: audio in track 1's pregap (a
// hidden track, or the near-silence pressing plants leave), INDEX 02 and up, and FLAGS. The
// maker writes the disc (track 1's pregap silent); these helpers change its files as a disc
// with them would have them.
#include "tools/DiscImage.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// What a track has beyond its TTrackSpec: its FLAGS ("PRE DCP") and index points after
// INDEX 01, each a number and a sector count from INDEX 01.
struct TTrackExtras {
  std::string Flags;
  std::vector<std::pair<int, uint32_t>> Indexes;
};

// MM:SS:FF of a sector count.
inline std::string CueMsf(uint32_t Sectors) {
  char Text[16];
  std::snprintf(Text, sizeof Text, "%02u:%02u:%02u", Sectors / 4500, Sectors / 75 % 60,
                Sectors % 75);
  return Text;
}

// Writes Bytes over the BIN file of Layout from sector First on.
inline void OverwriteSectors(const tools::TDiscLayout& Layout, uint32_t First,
                             const std::vector<uint8_t>& Bytes) {
  std::fstream Bin(Layout.BinFile, std::ios::binary | std::ios::in | std::ios::out);
  Bin.seekp(static_cast<std::streamoff>(First) * tools::SectorBytes);
  Bin.write(reinterpret_cast<const char*>(Bytes.data()),
            static_cast<std::streamsize>(Bytes.size()));
  if (!Bin)
    throw std::runtime_error("cannot write " + Layout.BinFile);
}

// Adds Extras[I] to track I + 1 of Layout's cue sheet: the FLAGS line before its INDEX lines,
// the index points after its INDEX 01. The BIN file is one FILE, so its sectors are the disc's.
inline void AddTrackExtras(const tools::TDiscLayout& Layout,
                           const std::vector<TTrackExtras>& Extras) {
  std::ifstream In(Layout.CueFile, std::ios::binary);
  std::string Cue, Line;
  int Track = 0;
  while (std::getline(In, Line)) {
    const bool Index01 = Line.find("INDEX 01") != std::string::npos;
    if (Line.find("TRACK ") != std::string::npos) {
      ++Track;
      Cue += Line + "\n";
      if (Track <= static_cast<int>(Extras.size()) && !Extras[Track - 1].Flags.empty())
        Cue += "    FLAGS " + Extras[Track - 1].Flags + "\n";
      continue;
    }
    Cue += Line + "\n";
    if (Index01 && Track <= static_cast<int>(Extras.size()))
      for (const auto& [Number, After] : Extras[Track - 1].Indexes) {
        char Text[16];
        std::snprintf(Text, sizeof Text, "%02d", Number);
        Cue += "    INDEX " + std::string(Text) + " " + CueMsf(Layout.Starts[Track - 1] + After) +
               "\n";
      }
  }
  std::ofstream(Layout.CueFile, std::ios::binary | std::ios::trunc) << Cue;
}

// Samples of what a hidden range may hold, for Sectors sectors: "silence", "near N" (every
// sample within +/-N, a few of them at N), or "noise SEED" (the maker's pattern, loud).
inline std::vector<uint8_t> HiddenAudio(const std::string& Kind, uint32_t Sectors) {
  std::vector<uint8_t> Bytes(size_t{Sectors} * tools::SectorBytes, 0);
  std::istringstream Words(Kind);
  std::string Name;
  int64_t Value = 0;
  Words >> Name >> Value;
  if (Name == "noise") {
    tools::FillPattern(static_cast<uint64_t>(Value), 0, Bytes);
  } else if (Name == "near") {
    // A low hiss of a few LSB, reaching Value now and then; not periodic, or paranoia could
    // take one stretch of it for another.
    uint64_t State = 0x9E3779B97F4A7C15ULL;
    for (size_t Sample = 0; Sample < Bytes.size() / 2; ++Sample) {
      State = State * 6364136223846793005ULL + 1442695040888963407ULL;
      const auto Level =
          static_cast<int16_t>(Sample % 97 == 0 ? Value : static_cast<int64_t>(State >> 62) - 2);
      Bytes[Sample * 2] = static_cast<uint8_t>(Level);
      Bytes[Sample * 2 + 1] = static_cast<uint8_t>(static_cast<uint16_t>(Level) >> 8);
    }
  }
  return Bytes;
}

// A disc with what collectors keep, each of its kinds once: a 32-sector pregap before track 1
// (silent until a test fills it), a pregap of 2 seconds before track 2 and its index points 02
// and 03, pre-emphasis and copying allowed on track 3 with an index point on its last sector,
// an odd pregap before track 4 and index points a sector apart that skip 03, then a data track.
inline const std::vector<tools::TTrackSpec> KeptDiscTracks = {{false, 300, 32, "pattern 61"},
                                                              {false, 400, 150, "pattern 62"},
                                                              {false, 200, 0, "pattern 63"},
                                                              {false, 150, 33, "pattern 64"},
                                                              {true, 100, 0, ""}};
inline const std::vector<TTrackExtras> KeptDiscExtras = {
    {}, {"", {{2, 100}, {3, 250}}}, {"PRE DCP", {{2, 199}}}, {"DCP", {{2, 1}, {4, 2}}}, {}};

inline tools::TDiscLayout WriteKeptDisc(const std::string& CueFile) {
  const tools::TDiscLayout Layout = tools::WriteDiscImage(KeptDiscTracks, CueFile);
  AddTrackExtras(Layout, KeptDiscExtras);
  return Layout;
}

// What a disc of WriteKeptDisc keeps for each track: its pregap (-1 none), its index points after
// INDEX 01 (number, LSN) and its control bits (1 pre-emphasis, 2 copy permitted, 4 data).
struct TKeptTrack {
  int32_t Pregap = -1;
  std::vector<std::pair<int, int32_t>> Indexes;
  uint8_t Control = 0;
  bool operator==(const TKeptTrack&) const = default;
};

inline void PrintTo(const TKeptTrack& Track, std::ostream* Out) {
  *Out << "{pregap " << Track.Pregap << ", control " << int{Track.Control} << ", indexes";
  for (const auto& [Number, Lsn] : Track.Indexes)
    *Out << " " << Number << "@" << Lsn;
  *Out << "}";
}

inline std::vector<TKeptTrack> KeptDiscExpected(const tools::TDiscLayout& Layout) {
  std::vector<TKeptTrack> Tracks;
  for (size_t I = 0; I < KeptDiscTracks.size(); ++I) {
    const int32_t Start = static_cast<int32_t>(Layout.Starts[I]);
    TKeptTrack Track;
    if (KeptDiscTracks[I].Pregap > 0)
      Track.Pregap = Start - static_cast<int32_t>(KeptDiscTracks[I].Pregap);
    for (const auto& [Number, After] : KeptDiscExtras[I].Indexes)
      Track.Indexes.emplace_back(Number, Start + static_cast<int32_t>(After));
    const std::string& Flags = KeptDiscExtras[I].Flags;
    Track.Control = static_cast<uint8_t>((Flags.find("PRE") != std::string::npos ? 1 : 0) |
                                         (Flags.find("DCP") != std::string::npos ? 2 : 0) |
                                         (KeptDiscTracks[I].Data ? 4 : 0));
    Tracks.push_back(Track);
  }
  return Tracks;
}
