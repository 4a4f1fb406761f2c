#pragma once

// One track of the CD input's disc ripped to a WAV file, as the window's batch rips it.
#include "audio/cd/ACS_CDROM.h"
#include "audio/encoders/ACS_Wave.h"
#include "tests/support/Pump.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace bench {

// Rips Track through Out (whose input is the CD input) into Folder's trackN.wav; the bytes of
// audio written. A track that fails ends the benchmark.
inline uint64_t RipTrackToWav(TWaveOut& Out, TCDIn& Input, int32_t Track,
                              const std::string& Folder) {
  Input.SetStartTrack(Track);
  Input.SetEndTrack(Track);
  Out.SetFileName(Folder + "track" + std::to_string(Track) + ".wav");
  Out.Run();
  PumpUntil([&] { return !Out.Running(); }, 3600000);
  if (!Out.ExceptionText().empty()) {
    std::fprintf(stderr, "track %d: %s\n", Track, Out.ExceptionText().c_str());
    std::exit(1);
  }
  return std::filesystem::file_size(Out.FileName()) - 44;
}

} // namespace bench
