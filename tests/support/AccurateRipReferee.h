#pragma once

// What Debian's accuraterip-checksum (package whipper) says of a track's bytes: the referee of
// our AccurateRip CRCs, and through them of the database files the tests serve.
#include "disc/Checksums.h"
#include "tests/support/Command.h"
#include "tests/support/TempDir.h"

#include <cstdint>
#include <fstream>
#include <span>
#include <string>

struct TRefereeCrcs {
  uint32_t V1 = 0, V2 = 0;
};

// The CRCs of track Track of Tracks (the audio tracks as the rip counts them, from 1).
inline TRefereeCrcs RefereeCrcs(std::span<const uint8_t> Bytes, int Track, int Tracks) {
  const TTempDir Folder;
  {
    std::ofstream Raw(Folder.File("track.raw"), std::ios::binary);
    Raw.write(reinterpret_cast<const char*>(Bytes.data()),
              static_cast<std::streamsize>(Bytes.size()));
  }
  CheckedOutput("sox -t raw -r 44100 -e signed -b 16 -c 2 " + Folder.File("track.raw") + " " +
                Folder.File("track.wav"));
  const auto Crc = [&](const char* Kind) {
    const std::string Text =
        CheckedOutput("accuraterip-checksum " + std::string(Kind) + " " + Folder.File("track.wav") +
                      " " + std::to_string(Track) + " " + std::to_string(Tracks));
    return static_cast<uint32_t>(std::stoul(Text, nullptr, 16));
  };
  return {Crc("--accuraterip-v1"), Crc("--accuraterip-v2")};
}

// The CRC of a track's sector 450 as read with Offset samples more of read offset: the v1 CRC of
// those 588 frames alone as a middle track, whose multipliers run from 1.
inline uint32_t RefereeOffsetCrc(std::span<const uint8_t> Bytes, int32_t Offset) {
  const size_t First = (disc::OffsetSector * disc::SamplesPerSector + Offset) * 4;
  return RefereeCrcs(Bytes.subspan(First, disc::SamplesPerSector * 4), 2, 3).V1;
}
