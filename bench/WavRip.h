#pragma once

// One track of the CD input's disc ripped to a file, as the window's batch rips it.
#include "audio/cd/ACS_CDROM.h"
#include "audio/encoders/ACS_Wave.h"
#include "tests/support/Pump.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace bench {

// Rips Track through Out (whose input is the CD input) into File. A track that fails ends the
// benchmark.
inline void RipTrack(TAuFileOut& Out, TCDIn& Input, int32_t Track, const std::string& File) {
  Input.SetStartTrack(Track);
  Input.SetEndTrack(Track);
  Out.SetFileName(File);
  Out.Run();
  PumpUntil([&] { return !Out.Running(); }, 3600000);
  if (!Out.ExceptionText().empty()) {
    std::fprintf(stderr, "track %d: %s\n", Track, Out.ExceptionText().c_str());
    std::exit(1);
  }
}

// Track into Folder's trackN.wav; the bytes of audio written.
inline uint64_t RipTrackToWav(TWaveOut& Out, TCDIn& Input, int32_t Track,
                              const std::string& Folder) {
  RipTrack(Out, Input, Track, Folder + "track" + std::to_string(Track) + ".wav");
  return std::filesystem::file_size(Out.FileName()) - 44;
}

} // namespace bench
