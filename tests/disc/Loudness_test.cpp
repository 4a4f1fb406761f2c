// The ReplayGain figures of a rip's bytes against the referees: loudgain (libebur128 behind its
// own reading of the file) and ffmpeg's ebur128 filter, an implementation of its own.
#include "disc/Loudness.h"

#include "tests/support/Command.h"
#include "tests/support/LoudnessReferee.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using disc::TReplayGain;
using disc::TTrackLoudness;

constexpr double Rate = 44100;

// Stereo 16-bit frames from a formula giving each channel's sample in -1..1 at frame I.
std::vector<uint8_t> Frames(size_t Count, const std::function<double(size_t I, int Channel)>& F) {
  std::vector<uint8_t> Bytes;
  Bytes.reserve(Count * 4);
  for (size_t I = 0; I < Count; ++I)
    for (int Channel = 0; Channel < 2; ++Channel) {
      const auto Value =
          static_cast<int16_t>(std::lround(std::clamp(F(I, Channel), -1.0, 1.0) * 32767));
      Bytes.push_back(static_cast<uint8_t>(Value));
      Bytes.push_back(static_cast<uint8_t>(Value >> 8));
    }
  return Bytes;
}

std::vector<uint8_t> Sine(double Seconds, double Hz, double Amplitude) {
  return Frames(static_cast<size_t>(Seconds * Rate), [=](size_t I, int Channel) {
    return Amplitude * std::sin(2 * M_PI * Hz * I / Rate + Channel * 0.3);
  });
}

// White noise, a different stream in each channel, through a one-pole low-pass.
std::vector<uint8_t> Noise(double Seconds, double Amplitude, uint32_t Seed) {
  uint32_t State = Seed;
  double Last[2] = {};
  return Frames(static_cast<size_t>(Seconds * Rate), [=](size_t, int Channel) mutable {
    State = State * 1664525u + 1013904223u;
    const double White = static_cast<int32_t>(State) / 2147483648.0;
    Last[Channel] = 0.7 * Last[Channel] + 0.3 * White;
    return Amplitude * Last[Channel] * 2.5;
  });
}

std::vector<uint8_t> Joined(std::vector<uint8_t> A, const std::vector<uint8_t>& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

// Feeds the bytes in pieces of the sizes given, in turn, so that frames split across calls.
TTrackLoudness Measured(const std::vector<uint8_t>& Bytes, std::vector<size_t> Pieces = {176400}) {
  TTrackLoudness Meter;
  for (size_t At = 0, Turn = 0; At < Bytes.size(); ++Turn) {
    const size_t Piece = std::min(Pieces[Turn % Pieces.size()], Bytes.size() - At);
    Meter.Add({Bytes.data() + At, Piece});
    At += Piece;
  }
  return Meter;
}

// The gain from ffmpeg's integrated loudness (given to one decimal).
double Ffmpeg(const std::string& File) {
  const std::string Summary = CheckedOutput("ffmpeg -nostats -hide_banner -i " + ShellQuoted(File) +
                                            " -af ebur128 -f null - 2>&1 | sed -n '/Summary:/,$p'");
  double Loudness = 0;
  const size_t I = Summary.find("I:");
  EXPECT_NE(I, std::string::npos) << Summary;
  std::sscanf(Summary.c_str() + I, "I: %lf", &Loudness);
  return disc::ReplayGainReference - Loudness;
}

struct TSignal {
  const char* Name;
  std::vector<uint8_t> Bytes;
};

std::vector<TSignal> Signals() {
  return {
      {"a loud sine", Sine(4, 440, 0.9)},
      {"soft noise", Noise(4, 0.05, 7)},
      // The quiet part lies below the relative gate and does not count.
      {"quiet, then loud", Joined(Sine(2, 220, 0.01), Noise(3, 0.5, 11))},
      // The samples miss every crest of the wave: its peak lies between them, 0.44 dB higher.
      {"peaks between samples", Frames(4 * 44100,
                                       [](size_t I, int) {
                                         return 0.9 *
                                                std::sin(2 * M_PI * 4410 * I / Rate + M_PI / 10);
                                       })},
  };
}

TEST(LoudnessTest, TrackFiguresAgreeWithLoudgainAndFfmpeg) {
  const TTempDir Folder;
  for (const TSignal& Signal : Signals()) {
    SCOPED_TRACE(Signal.Name);
    const std::string File = Folder.File("track.wav");
    WriteWave(File, Signal.Bytes);
    const auto Ours = Measured(Signal.Bytes, {1, 4097, 3, 176399}).Result();
    ASSERT_TRUE(Ours);
    const std::vector<TReferee> Loud = Loudgain({File}, false);
    ASSERT_EQ(Loud.size(), 1u);
    EXPECT_NEAR(Ours->Gain, Loud[0].Gain, 0.1);
    EXPECT_NEAR(Ours->Peak, Loud[0].Peak, 0.001);
    // ffmpeg's true peak reads a few tenths of a dB high; its loudness is the referee here.
    EXPECT_NEAR(Ours->Gain, Ffmpeg(File), 0.1);
  }
  // The crest of the wave between the samples, not the largest sample (0.856).
  EXPECT_NEAR(Measured(Signals().back().Bytes).Result()->Peak, 0.9, 0.01);
}

TEST(LoudnessTest, AlbumFiguresAgreeWithLoudgain) {
  const TTempDir Folder;
  std::vector<TSignal> Album = Signals();
  // Without the loud sine the tracks are near enough for every one to pass the album's gate.
  Album.erase(Album.begin());
  std::vector<std::string> Files;
  std::vector<TTrackLoudness> Meters;
  for (size_t I = 0; I < Album.size(); ++I) {
    Files.push_back(Folder.File("track" + std::to_string(I) + ".wav"));
    WriteWave(Files.back(), Album[I].Bytes);
    Meters.push_back(Measured(Album[I].Bytes));
  }
  std::vector<const TTrackLoudness*> Tracks;
  for (const TTrackLoudness& Meter : Meters)
    Tracks.push_back(&Meter);
  const auto Ours = disc::AlbumGain(Tracks);
  ASSERT_TRUE(Ours);
  const std::vector<TReferee> Loud = Loudgain(Files, true);
  ASSERT_EQ(Loud.size(), Album.size() + 1);
  EXPECT_NEAR(Ours->Gain, Loud.back().Gain, 0.1);
  EXPECT_NEAR(Ours->Peak, Loud.back().Peak, 0.001);
  // Not an average of the tracks' gains.
  double Sum = 0;
  for (size_t I = 0; I < Album.size(); ++I)
    Sum += Loud[I].Gain;
  EXPECT_GT(std::abs(Ours->Gain - Sum / static_cast<double>(Album.size())), 0.5);
}

TEST(LoudnessTest, SilenceAndTracksTooShortHaveNoGain) {
  EXPECT_FALSE(Measured(std::vector<uint8_t>(4 * 44100 * 4, 0)).Result());
  EXPECT_FALSE(Measured(Sine(0.3, 440, 0.5)).Result());
  EXPECT_FALSE(TTrackLoudness().Result());
  const TTrackLoudness Silent = Measured(std::vector<uint8_t>(44100 * 4, 0));
  EXPECT_FALSE(disc::AlbumGain({&Silent}));
  EXPECT_FALSE(disc::AlbumGain({}));
}

TEST(LoudnessTest, FiguresReadAsPlayersExpect) {
  const struct {
    TReplayGain Gain;
    const char* GainText;
    const char* PeakText;
  } Cases[] = {
      {{-6.5149, 0.9885251}, "-6.51 dB", "0.988525"},
      {{3.087, 0.3083}, "3.09 dB", "0.308300"},
      {{-0.004, 1.2}, "0.00 dB", "1.200000"},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(Case.Gain.GainText(), Case.GainText);
    EXPECT_EQ(Case.Gain.PeakText(), Case.PeakText);
  }
}

} // namespace
