#include "audio/core/Deemphasis.h"

#include "tests/support/Command.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestComponents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>

namespace {

constexpr double Rate = 44100;

std::vector<uint8_t> Bytes(const std::vector<int16_t>& Samples) {
  std::vector<uint8_t> Out(Samples.size() * 2);
  std::memcpy(Out.data(), Samples.data(), Out.size());
  return Out;
}

std::vector<int16_t> Samples(const std::vector<uint8_t>& Bytes) {
  std::vector<int16_t> Out(Bytes.size() / 2);
  std::memcpy(Out.data(), Bytes.data(), Out.size() * 2);
  return Out;
}

std::vector<uint8_t> Deemphasised(const std::vector<uint8_t>& In) {
  TDeemphasis Filter;
  std::vector<uint8_t> Out;
  Filter.Filter(In, Out);
  Filter.Finish(Out);
  return Out;
}

// Stereo frames of Left(t) and Right(t), t in seconds, scaled to full scale.
template <typename TWave> std::vector<int16_t> Frames(size_t Count, TWave Wave) {
  std::vector<int16_t> Out;
  for (size_t I = 0; I < Count; ++I) {
    const auto [L, R] = Wave(static_cast<double>(I) / Rate);
    Out.push_back(static_cast<int16_t>(std::lrint(L * 32767)));
    Out.push_back(static_cast<int16_t>(std::lrint(R * 32767)));
  }
  return Out;
}

// Music-like audio whose treble matters: a chord, a bright partial that sweeps up to 18 kHz and
// noise, different in each channel.
std::vector<int16_t> Music(size_t Count) {
  std::mt19937 Random(7);
  std::normal_distribution<double> Noise(0, 0.04);
  const double Span = static_cast<double>(Count) / Rate;
  return Frames(Count, [&](double T) {
    const double Pi2 = 2 * std::numbers::pi;
    const double Chord = 0.2 * std::sin(Pi2 * 220 * T) + 0.12 * std::sin(Pi2 * 277.2 * T) +
                         0.1 * std::sin(Pi2 * 329.6 * T);
    // From 2 kHz up to 18 kHz over the stretch.
    const double Sweep = 0.1 * std::sin(Pi2 * (2000 * T + 8000 * T * T / Span));
    return std::pair{Chord + Sweep + Noise(Random), 0.8 * Chord - Sweep + Noise(Random)};
  });
}

// The analog de-emphasis of IEC 60908 at Hz, in dB.
double AnalogDb(double Hz) {
  const double W = 2 * std::numbers::pi * Hz;
  return 10 * std::log10((1 + std::pow(W * 15e-6, 2)) / (1 + std::pow(W * 50e-6, 2)));
}

double Rms(const std::vector<int16_t>& Samples, size_t First, size_t Step) {
  double Sum = 0;
  size_t Count = 0;
  for (size_t I = First; I < Samples.size(); I += Step, ++Count)
    Sum += static_cast<double>(Samples[I]) * Samples[I];
  return std::sqrt(Sum / static_cast<double>(Count));
}

// The filter follows the standard's curve from the bass to the top of the band, in each
// channel, within 0.06 dB (the fit is within 0.051 dB; the rest is the rounding of samples).
TEST(DeemphasisTest, TheResponseFollowsTheStandardsCurve) {
  for (const double Hz : {50.0, 1000.0, 3183.0, 5000.0, 10610.0, 15000.0, 20000.0}) {
    SCOPED_TRACE(Hz);
    const auto In = Frames(44100, [&](double T) {
      const double S = 0.5 * std::sin(2 * std::numbers::pi * Hz * T);
      return std::pair{S, -S};
    });
    const auto Out = Samples(Deemphasised(Bytes(In)));
    ASSERT_EQ(Out.size(), In.size());
    // After the first 100 ms, when the filter has settled.
    for (size_t Channel = 0; Channel < 2; ++Channel) {
      const double Db = 20 * std::log10(Rms(Out, 8820 + Channel, 2) / Rms(In, 8820 + Channel, 2));
      EXPECT_NEAR(Db, AnalogDb(Hz), 0.06) << "channel " << Channel;
    }
  }
}

// Samples at the edges of the range: the bass passes at its level, the treble at the largest
// level is cut and not wrapped, an impulse dies away.
TEST(DeemphasisTest, FullScaleIsClippedNotWrappedAndTheFilterIsStable) {
  const std::vector<int16_t> Dc(2 * 20000, 32767);
  const auto DcOut = Samples(Deemphasised(Bytes(Dc)));
  EXPECT_TRUE(std::all_of(DcOut.end() - 1000, DcOut.end(), [](int16_t S) { return S == 32767; }));

  std::vector<int16_t> Nyquist(2 * 20000);
  for (size_t I = 0; I < Nyquist.size(); ++I)
    Nyquist[I] = I / 2 % 2 ? -32768 : 32767;
  const auto NyquistOut = Samples(Deemphasised(Bytes(Nyquist)));
  for (size_t I = 1000; I < NyquistOut.size(); ++I) {
    // About -9.5 dB, the sign kept.
    ASSERT_EQ(NyquistOut[I] > 0, Nyquist[I] > 0) << I;
    ASSERT_NEAR(std::abs(NyquistOut[I]), 32767 * 0.34, 800) << I;
  }

  std::vector<int16_t> Impulse(2 * 5000);
  Impulse[0] = Impulse[1] = -32768;
  const auto ImpulseOut = Samples(Deemphasised(Bytes(Impulse)));
  EXPECT_TRUE(
      std::all_of(ImpulseOut.begin() + 200, ImpulseOut.end(), [](int16_t S) { return S == 0; }));
}

// A stream cut anywhere, inside a sample too, comes out as the whole stream does; the byte of a
// sample cut short at the very end is kept as it is.
TEST(DeemphasisTest, AnySplitOfTheBytesGivesTheSameResult) {
  std::vector<uint8_t> In = Bytes(Music(30000));
  In.push_back(0x5A);
  const std::vector<uint8_t> Whole = Deemphasised(In);
  ASSERT_EQ(Whole.size(), In.size());
  EXPECT_EQ(Whole.back(), 0x5A);
  EXPECT_NE(Whole, In);

  std::mt19937 Random(3);
  for (int Round = 0; Round < 20; ++Round) {
    TDeemphasis Filter;
    std::vector<uint8_t> Out;
    for (size_t At = 0; At < In.size();) {
      const size_t Count = std::min<size_t>(Random() % 9000, In.size() - At);
      Filter.Filter({In.data() + At, Count}, Out);
      At += Count;
    }
    Filter.Finish(Out);
    ASSERT_EQ(Out, Whole) << "round " << Round;
    // Finish starts afresh: the same stream again gives the same bytes.
    Out.clear();
    Filter.Filter(In, Out);
    Filter.Finish(Out);
    ASSERT_EQ(Out, Whole);
  }
}

// Debian's sox (its deemph effect, without dither so that the filters alone are compared) on
// the same audio: the two filters agree far closer than a lossy codec keeps the audio.
TEST(DeemphasisTest, SoxDeemphasisAgrees) {
  const TTempDir Folder;
  const auto In = Music(10 * 44100);
  std::ofstream(Folder.File("in.raw"), std::ios::binary)
      .write(reinterpret_cast<const char*>(In.data()), static_cast<std::streamsize>(In.size() * 2));
  const std::string Raw = "-t raw -r 44100 -e signed -b 16 -c 2 -L ";
  CheckedOutput("sox -D " + Raw + ShellQuoted(Folder.File("in.raw")) + " " + Raw +
                ShellQuoted(Folder.File("sox.raw")) + " deemph");
  std::ifstream SoxFile(Folder.File("sox.raw"), std::ios::binary);
  const std::vector<uint8_t> SoxBytes{std::istreambuf_iterator<char>(SoxFile), {}};
  const auto Sox = Samples(SoxBytes);
  const auto Ours = Samples(Deemphasised(Bytes(In)));
  ASSERT_EQ(Sox.size(), Ours.size());

  double Signal = 0, Error = 0;
  int Largest = 0;
  for (size_t I = 0; I < Ours.size(); ++I) {
    const int Difference = Ours[I] - Sox[I];
    Largest = std::max(Largest, std::abs(Difference));
    Signal += static_cast<double>(Sox[I]) * Sox[I];
    Error += static_cast<double>(Difference) * Difference;
  }
  const double Snr = 10 * std::log10(Signal / std::max(Error, 1.0));
  RecordProperty("largest_difference", Largest);
  RecordProperty("snr_db", std::to_string(Snr));
  std::printf("against sox deemph: largest difference %d, SNR %.1f dB\n", Largest, Snr);
  EXPECT_LE(Largest, 64);
  EXPECT_GE(Snr, 50);
}

class DeemphasisInputTest : public testing::Test {
protected:
  TComponentPtr<TComponent> Owner{new TComponent(nullptr)};

  std::vector<uint8_t> Run(TAuInput* Source, bool Active, std::string* Error = nullptr) {
    auto* Input = new TDeemphasisInput(Owner.get());
    Input->SetSource(Source);
    Input->SetActive(Active);
    auto* Sink = new TTestSink(Owner.get(), 1001);
    Sink->SetInput(Input);
    int Done = 0;
    Sink->SetOnDone([&](TComponent*) { ++Done; });
    Sink->Run();
    EXPECT_TRUE(PumpUntil([&] { return Done == 1; }));
    if (Error)
      *Error = Sink->ExceptionText();
    else
      EXPECT_EQ(Sink->ExceptionText(), "");
    return Sink->Received();
  }
};

// Between a source that hands out odd pieces and a writer that asks for odd amounts, the
// writer gets the filter's bytes of the whole stream; inactive, the source's own.
TEST_F(DeemphasisInputTest, TheWriterGetsTheDeemphasisedStream) {
  const std::vector<uint8_t> Data = Bytes(Music(20000));
  EXPECT_EQ(Run(new TMemoryInput(Owner.get(), Data, 777), true), Deemphasised(Data));
  EXPECT_EQ(Run(new TMemoryInput(Owner.get(), Data, 777), false), Data);
}

TEST_F(DeemphasisInputTest, OnlyCdAudioIsDeemphasised) {
  std::string Error;
  const std::vector<uint8_t> Data = PatternBytes(6000);
  EXPECT_EQ(Run(new TFormatInput(Owner.get(), Data, 16, 2, 48000), true, &Error),
            std::vector<uint8_t>{});
  EXPECT_EQ(Error, "De-emphasis needs 16-bit stereo 44100 Hz audio");
  EXPECT_EQ(Run(new TFormatInput(Owner.get(), Data, 24, 2), false), Data);
}

} // namespace
