#pragma once

// loudgain, the referee of ReplayGain figures: libebur128 behind its own reading of the files.
#include <cstdint>
#include <string>
#include <vector>

struct TReferee {
  double Gain = 0, Peak = 0; // dB, and the true peak (1.0 is full scale)
};

// loudgain's figures: one row per file and, with Album, a last row for the album.
std::vector<TReferee> Loudgain(const std::vector<std::string>& Files, bool Album);

// A WAV file of stereo 16-bit frames at 44100 Hz, for the referee.
void WriteWave(const std::string& File, const std::vector<uint8_t>& Pcm);
