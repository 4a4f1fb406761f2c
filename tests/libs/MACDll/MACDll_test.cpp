// The compressor library end to end: files it writes are decoded by ffmpeg with CRC checking
// and must give back the input bit for bit.
#include "libs/MACDll/MACDll.h"
#include "libs/MACDll/Md5.h"
#include "libs/MACDll/NNFilter.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

using TBytes = std::vector<uint8_t>;

// Each round-trip case runs at all five of these levels; the Start tests expect 0, 2500 and 6000
// to be refused.
constexpr int Levels[] = {1000, 2000, 3000, 4000, 5000};
constexpr uint32_t SampleRate = 44100;
// Bytes handed over per chunk by Compress unless a caller passes its own Chunk: 65536 bytes are
// 16384 stereo 16-bit blocks.
constexpr int32_t WriterChunk = 65536;

// Blocks per frame the header is expected to record at each level: 1000 through 3000 share 73728,
// 4000 has four times that and 5000 sixteen times. Round-trip cases derive their block counts from
// it, so changing a value moves every case's frame boundary.
uint32_t BlocksPerFrame(int Level) {
  return Level == 5000 ? 1179648 : Level == 4000 ? 294912 : 73728;
}

// --- Signals, as 16-bit samples per channel ------------------------------------------------

using TChannel = std::vector<int16_t>;

// lround rounds halves away from zero before the clamp, so Clip(-1.5) is -2 and Clip(40000.2)
// saturates to 32767; clamping the long first keeps out-of-range values from wrapping in the int16
// cast.
int16_t Clip(double Value) {
  return static_cast<int16_t>(std::clamp(std::lround(Value), -32768L, 32767L));
}

TChannel Silence(size_t Blocks) {
  return TChannel(Blocks, 0);
}

// Pink noise (Paul Kellet's filter over white noise).
TChannel PinkNoise(size_t Blocks, uint32_t Seed, double Amplitude) {
  // The fixed seed makes every run produce the same samples, so a failing case reproduces.
  std::mt19937 Random(Seed);
  std::uniform_real_distribution<double> White(-1, 1);
  // B[0] to B[5] are one-pole filters of the same white sample; B[6] is written only after the
  // sum, so each output uses the previous sample's B[6] term.
  double B[7] = {};
  TChannel Out(Blocks);
  for (size_t t = 0; t < Blocks; ++t) {
    const double W = White(Random);
    B[0] = 0.99886 * B[0] + W * 0.0555179;
    B[1] = 0.99332 * B[1] + W * 0.0750759;
    B[2] = 0.96900 * B[2] + W * 0.1538520;
    B[3] = 0.86650 * B[3] + W * 0.3104856;
    B[4] = 0.55000 * B[4] + W * 0.5329522;
    B[5] = -0.7616 * B[5] - W * 0.0168980;
    const double Pink = B[0] + B[1] + B[2] + B[3] + B[4] + B[5] + B[6] + W * 0.5362;
    B[6] = W * 0.115926;
    // The 0.11 factor scales the filter sum down before Amplitude sets the level; the cases here
    // pass 400, 3000 and 8000.
    Out[t] = Clip(Pink * 0.11 * Amplitude);
  }
  return Out;
}

// A few tones whose notes swell and decay, over a little pink noise.
TChannel Music(size_t Blocks, uint32_t Seed) {
  // Pink noise at amplitude 400 is the base of every sample, and the tones are added on top of it.
  const TChannel Noise = PinkNoise(Blocks, Seed, 400);
  const double Tones[] = {110.0, 220.5, 329.6, 440.0, 587.3, 880.0};
  TChannel Out(Blocks);
  for (size_t t = 0; t < Blocks; ++t) {
    const double Time = static_cast<double>(t) / SampleRate;
    double Mix = Noise[t];
    for (size_t i = 0; i < std::size(Tones); ++i) {
      // Note is the phase within the current note, from 0 to 1: tone i restarts every 1/(1+0.3i)
      // seconds, from 1 s for the first to 0.4 s for the sixth, and the seed shifts that phase by
      // 0.1 per unit.
      const double Note = std::fmod(Time * (1 + 0.3 * i) + 0.1 * Seed, 1.0);
      // The envelope climbs linearly to 1 over the first 1/40 of a note, then decays by
      // exp(-3*Note); at Note = 0.5 it is about 0.22.
      const double Envelope = std::min(1.0, Note * 40) * std::exp(-3 * Note);
      // Tone i peaks at 3000/(1+0.5i), from 3000 for the first down to about 857 for the sixth,
      // about 9557 together; the seed also detunes each tone by 1% per unit, so Music(N,1) and
      // Music(N,2) give different channels.
      Mix += 3000 / (1 + 0.5 * i) * Envelope *
             std::sin(2 * M_PI * Tones[i] * (1 + 0.01 * Seed) * Time);
    }
    Out[t] = Clip(Mix);
  }
  return Out;
}

// Full-scale white noise, clipped: the widest residuals.
TChannel LoudNoise(size_t Blocks, uint32_t Seed) {
  std::mt19937 Random(Seed);
  // With a standard deviation of 20000, samples beyond about 1.64 deviations hit ±32767 through
  // Clip: roughly a tenth of them.
  std::normal_distribution<double> White(0, 20000);
  TChannel Out(Blocks);
  for (int16_t& Sample : Out)
    Sample = Clip(White(Random));
  return Out;
}

// Each block is the left sample then, when Right is given, the right one, both little-endian; a
// null Right gives mono PCM. Right must hold at least Left.size() samples.
TBytes Interleave(const TChannel& Left, const TChannel* Right) {
  TBytes Pcm;
  Pcm.reserve(Left.size() * (Right ? 4 : 2));
  const auto Put = [&](int16_t S) {
    Pcm.push_back(static_cast<uint8_t>(S));
    // Casting to uint16_t before the shift takes the high byte of the two's-complement value, so
    // -2 gives the bytes FE FF.
    Pcm.push_back(static_cast<uint8_t>(static_cast<uint16_t>(S) >> 8));
  };
  for (size_t t = 0; t < Left.size(); ++t) {
    Put(Left[t]);
    if (Right)
      Put((*Right)[t]);
  }
  return Pcm;
}

// --- The library, used the way the APE writer uses it -------------------------------------

struct THandleCloser {
  // unique_ptr calls this deleter only for a non-null pointer, so a handle of 0 from a failed
  // Create is never destroyed; any other handle is destroyed when its owner leaves scope,
  // including early returns and failed assertions.
  void operator()(void* Handle) const { c_APECompress_Destroy(reinterpret_cast<intptr_t>(Handle)); }
};
using TCompressorPtr = std::unique_ptr<void, THandleCloser>;

TCompressorPtr Create() {
  // Starting at -1 means an Error the call never writes also fails the check below.
  int32_t Error = -1;
  TCompressorPtr Compressor(reinterpret_cast<void*>(c_APECompress_Create(&Error)));
  // These EXPECTs are non-fatal: a failed create is reported, and the empty pointer is still
  // returned to the caller.
  EXPECT_EQ(Error, MAC_ERROR_SUCCESS);
  EXPECT_NE(Compressor, nullptr);
  return Compressor;
}

// Converts back to the intptr_t that every c_APECompress call takes.
intptr_t Handle(const TCompressorPtr& Compressor) {
  return reinterpret_cast<intptr_t>(Compressor.get());
}

// A 16-bit PCM format at SampleRate; OtherCallsRefuseBadArguments shows which fields
// FillWaveFormatEx sets.
WAVEFORMATEX Format(int Channels) {
  WAVEFORMATEX F;
  EXPECT_EQ(FillWaveFormatEx(&F, SampleRate, 16, Channels), MAC_ERROR_SUCCESS);
  return F;
}

// Lock, copy at most what is free, unlock with processing, in chunks of Chunk bytes; then
// Finish(nullptr, 0, 0). The result of Finish.
int32_t Compress(const std::string& File, const TBytes& Pcm, int Channels, int Level,
                 int32_t Chunk = WriterChunk) {
  // Every Compress call owns a fresh compressor, destroyed on return whether or not Finish ran.
  TCompressorPtr Compressor = Create();
  const WAVEFORMATEX F = Format(Channels);
  EXPECT_EQ(c_APECompress_Start(Handle(Compressor), File.c_str(), &F, -1, Level, nullptr, 0),
            MAC_ERROR_SUCCESS);
  // The outer loop marks chunk ends at Pos + Chunk; the inner loop may need several locks when the
  // buffer offers less than a chunk. With Chunk 3, each unlock carries 3 bytes, so 4-byte stereo
  // blocks are split across unlocks.
  for (size_t Pos = 0; Pos < Pcm.size();) {
    const size_t ChunkEnd = std::min(Pcm.size(), Pos + Chunk);
    while (Pos < ChunkEnd) {
      int32_t Available = 0;
      uint8_t* Buffer = c_APECompress_LockBuffer(Handle(Compressor), &Available);
      EXPECT_NE(Buffer, nullptr);
      EXPECT_GT(Available, 0);
      // Returning -1, which differs from MAC_ERROR_SUCCESS, fails the caller's ASSERT_EQ; with
      // Available at 0 the loop would otherwise never advance Pos.
      if (Buffer == nullptr || Available <= 0)
        return -1;
      const size_t Count = std::min<size_t>(Available, ChunkEnd - Pos);
      std::memcpy(Buffer, Pcm.data() + Pos, Count);
      Pos += Count;
      // The last argument 1 asks for processing on each unlock;
      // BufferFedInOddPiecesGivesTheSameFile compares this against unlocking with 0.
      EXPECT_EQ(c_APECompress_UnlockBuffer(Handle(Compressor), static_cast<int32_t>(Count), 1),
                MAC_ERROR_SUCCESS);
    }
  }
  // Finish with no tail; round-trip tests require its result to be MAC_ERROR_SUCCESS.
  return c_APECompress_Finish(Handle(Compressor), nullptr, 0, 0);
}

// Output of a command and its exit status.
std::pair<TBytes, int> Run(const std::string& Command) {
  TBytes Out;
  // popen runs Command through the shell, and mode "r" captures only its standard output.
  FILE* Pipe = popen(Command.c_str(), "r");
  if (Pipe == nullptr)
    return {Out, -1};
  uint8_t Buffer[65536];
  // Reads until fread returns 0, at end of output or on an error.
  for (size_t Got; (Got = std::fread(Buffer, 1, sizeof Buffer, Pipe)) > 0;)
    Out.insert(Out.end(), Buffer, Buffer + Got);
  // pclose gives the shell's wait status, which is 0 only when the command exited with 0; -1 above
  // stands for a failed popen.
  return {Out, pclose(Pipe)};
}

TBytes Decode(const std::string& File) {
  // Redirecting "2>&1 >file" in that order sends ffmpeg's messages into the pipe and the raw PCM
  // into File.pcm, and the cat after && runs only on success. A failing decode therefore returns
  // the error text, printed below, while a clean one at -v error returns just the samples.
  // crccheck+explode makes ffmpeg verify CRCs and stop at the first error, so a bad frame fails
  // the status.
  const auto [Pcm, Status] = Run("ffmpeg -v error -err_detect crccheck+explode -i '" + File +
                                 "' -f s16le - 2>&1 >'" + File + ".pcm' && cat '" + File + ".pcm'");
  EXPECT_EQ(Status, 0) << "ffmpeg failed: " << std::string(Pcm.begin(), Pcm.end());
  return Pcm;
}

TBytes ReadFile(const std::string& File) {
  std::ifstream In(File, std::ios::binary);
  // The istreambuf iterators copy every byte without text translation or whitespace skipping; a
  // missing file gives an empty vector.
  return TBytes(std::istreambuf_iterator<char>(In), {});
}

// Little-endian read. B[Offset+3] is widened to uint32_t before the shift by 24, because as a
// promoted int a byte of 128 or more would shift into the sign bit; the lower bytes fit in int.
// There is no bounds check, so callers assert the size first.
uint32_t U32(const TBytes& B, size_t Offset) {
  return B[Offset] | (B[Offset + 1] << 8) | (B[Offset + 2] << 16) | (uint32_t{B[Offset + 3]} << 24);
}
uint16_t U16(const TBytes& B, size_t Offset) {
  return static_cast<uint16_t>(B[Offset] | (B[Offset + 1] << 8));
}

// Where the first byte of Got differs from Want, for a readable failure.
std::string Mismatch(const TBytes& Got, const TBytes& Want) {
  if (Got == Want)
    return "";
  // The four-iterator mismatch stops at the shorter vector, so when one is a prefix of the other
  // the reported byte is the shorter length.
  const auto [G, W] = std::mismatch(Got.begin(), Got.end(), Want.begin(), Want.end());
  return "decoded " + std::to_string(Got.size()) + " bytes, want " + std::to_string(Want.size()) +
         "; first difference at byte " + std::to_string(G - Got.begin());
}

// --- MD5 --------------------------------------------------------------------------------

std::string Hex(const std::array<uint8_t, 16>& Digest) {
  std::string Out;
  // Room for two hex digits plus the NUL that snprintf writes.
  char Two[3];
  for (uint8_t Byte : Digest) {
    std::snprintf(Two, sizeof Two, "%02x", Byte);
    Out += Two;
  }
  return Out;
}

// Feeds Text in Piece-byte slices, the last one shorter, so the digest must not depend on how the
// Update calls split the data; an empty Text makes no Update call at all.
std::string Md5Of(const std::string& Text, size_t Piece) {
  mac::TMd5 Md5;
  for (size_t Pos = 0; Pos < Text.size(); Pos += Piece)
    Md5.Update(
        {reinterpret_cast<const uint8_t*>(Text.data()) + Pos, std::min(Piece, Text.size() - Pos)});
  return Hex(Md5.Final());
}

TEST(MACDllMd5, GivesTheRfc1321Digests) {
  const struct {
    std::string Text, Digest;
  } Cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
  };
  // Pieces of 1 and 7 bytes cross the 64-byte MD5 block boundaries at many offsets, 64 lands
  // exactly on them, and 1<<20 (1048576) exceeds the longest text of 1000000 bytes, which then
  // arrives in one Update.
  for (const auto& Case : Cases)
    for (size_t Piece : {size_t{1}, size_t{7}, size_t{64}, size_t{1} << 20})
      EXPECT_EQ(Md5Of(Case.Text, Piece), Case.Digest)
          << Case.Text.substr(0, 20) << " in pieces of " << Piece;
}

// --- NN filters --------------------------------------------------------------------------

// The NN filter step by step as the format describes it, one tap at a time.
class TPlainNNFilter {
public:
  // History, coefficients and deltas all start at zero, so the first prediction is 0 and the first
  // output equals the input.
  TPlainNNFilter(int Order, int Shift)
      : FShift(Shift), FCoef(Order), FInput(Order), FDelta(Order) {}
  int32_t Compress(int32_t Input) {
    // The product of two int16 values fits in int; summing the products in uint32_t lets an
    // overflowing dot product wrap instead of being undefined, and the cast back to int32_t
    // recovers the signed sum.
    uint32_t Dot = 0;
    for (size_t i = 0; i < FCoef.size(); ++i)
      Dot += static_cast<uint32_t>(FInput[i] * FCoef[i]);
    // Adding half of 2^FShift before the shift rounds the prediction to nearest, and in int64 the
    // addition cannot overflow. With Shift 11 it adds 1024, so a dot of 3072 predicts 2 and one of
    // 3071 predicts 1.
    const int64_t Rounded = static_cast<int32_t>(Dot) + (int64_t{1} << (FShift - 1));
    // The subtraction is done in uint32_t so it wraps instead of overflowing when Input lies far
    // from the prediction, as the loud samples in the test do.
    const auto Output = static_cast<int32_t>(static_cast<uint32_t>(Input) -
                                             static_cast<uint32_t>(Rounded >> FShift));
    // The update uses the deltas from earlier calls: a positive output subtracts each delta, a
    // negative one adds it, and zero leaves the coefficients alone; the int16 cast wraps on
    // overflow.
    for (size_t i = 0; i < FCoef.size(); ++i)
      FCoef[i] = static_cast<int16_t>(Output > 0   ? FCoef[i] - FDelta[i]
                                      : Output < 0 ? FCoef[i] + FDelta[i]
                                                   : FCoef[i]);
    // The history shifts by one: the oldest input falls off the front and the clamped input joins
    // the back, so the newest input is always last. The output above was computed from the
    // unclamped Input.
    FInput.erase(FInput.begin());
    FInput.push_back(static_cast<int16_t>(std::clamp(Input, -32768, 32767)));
    const int32_t Magnitude = std::abs(Input);
    // The step compares this magnitude with the running average: 0 for silence, 32 above three
    // times the average, 16 above four thirds of it, and otherwise 8. While FAverage is still 0,
    // any nonzero input takes 32.
    const int16_t Step = Magnitude == 0                   ? 0
                         : Magnitude > 3 * FAverage       ? 32
                         : Magnitude > (4 * FAverage) / 3 ? 16
                                                          : 8;
    FDelta.erase(FDelta.begin());
    // The new delta is -Step for a non-negative input and +Step for a negative one, stored at the
    // back beside the input it belongs to.
    FDelta.push_back(static_cast<int16_t>(Input < 0 ? Step : -Step));
    // Integer division truncates toward zero, so the average moves a sixteenth of the way: from 0,
    // a magnitude of 100 makes it 6, and a gap smaller than 16 does not move it.
    FAverage += (Magnitude - FAverage) / 16;
    // Deltas 2, 3 and 9 places from the back are halved, so each delta shrinks as it ages: a 32
    // becomes 16 on the next call, 8 on the call after, and 4 eight calls after it was added. The
    // filter therefore needs an order of at least 9, and every order tested has 16 or more.
    for (size_t Back : {2, 3, 9})
      FDelta[FDelta.size() - Back] = static_cast<int16_t>(FDelta[FDelta.size() - Back] >> 1);
    return Output;
  }

private:
  int FShift;
  int32_t FAverage = 0;
  std::vector<int16_t> FCoef, FInput, FDelta;
};

// Both vector paths against the plain filter, over quiet and over saturating input, for more
// samples than the history window holds.
TEST(MACDllNNFilter, VectorLoopsMatchThePlainFilter) {
  const struct {
    int Order, Shift;
  } Filters[] = {{16, 11}, {32, 10}, {64, 11}, {256, 13}, {1280, 15}};
  // The non-AVX2 path always runs; the AVX2 path runs only where mac::HasAvx2 reports it.
  std::vector<bool> Paths = {false};
  if (mac::HasAvx2())
    Paths.push_back(true);
  for (const auto& Filter : Filters)
    for (bool Avx2 : Paths) {
      mac::TNNFilter Vector(Filter.Order, Filter.Shift, Avx2);
      TPlainNNFilter Plain(Filter.Order, Filter.Shift);
      // Seeding with the order gives each filter its own but repeatable input stream.
      std::mt19937 Random(Filter.Order);
      std::normal_distribution<double> Quiet(0, 300), Loud(0, 60000);
      const TChannel Tone = Music(6000, 1);
      for (int t = 0; t < 6000; ++t) {
        // 2000 quiet samples, then 2000 with a deviation of 60000 that often lie outside the int16
        // range and so exercise the clamped history and the wrapping arithmetic, then music. The
        // cast to int32_t truncates toward zero.
        const int32_t Input = t < 2000   ? static_cast<int32_t>(Quiet(Random))
                              : t < 4000 ? static_cast<int32_t>(Loud(Random))
                                         : Tone[t];
        const int32_t Want = Plain.Compress(Input);
        // ASSERT_EQ stops this test at the first differing sample, since every later output
        // depends on state that has already diverged.
        ASSERT_EQ(Vector.Compress(Input), Want)
            << "order " << Filter.Order << (Avx2 ? " AVX2" : " SSE2") << " at sample " << t;
      }
    }
}

// --- Round trips through ffmpeg -----------------------------------------------------------

struct TSignalCase {
  // Used as the prefix of the generated test names, so it may hold only letters, digits and
  // underscores.
  const char* Name;
  // 1 for mono PCM and 2 for stereo; it is passed to Format and checked against the header's
  // channel field.
  int Channels;
  // Blocks: Frames whole frames of the level plus Extra.
  uint32_t Frames;
  uint32_t Extra;
  // The interleaved PCM of that many blocks.
  TBytes (*Make)(size_t Blocks);
};

// An Extra of 132300 is three seconds at SampleRate. 100000 blocks make two frames at levels up to
// 3000 (73728 + 26272) and one partial frame at 4000 and 5000. Each non-capturing lambda converts
// to the Make function pointer.
const TSignalCase SignalCases[] = {
    {"Silence", 2, 0, 100000,
     [](size_t N) {
       const TChannel S = Silence(N);
       // Passing the same channel twice makes left and right identical.
       return Interleave(S, &S);
     }},
    {"PinkNoise", 2, 0, 100000,
     [](size_t N) {
       const TChannel L = PinkNoise(N, 1, 8000), R = PinkNoise(N, 2, 8000);
       return Interleave(L, &R);
     }},
    {"Music", 2, 0, 132300,
     [](size_t N) {
       const TChannel L = Music(N, 1), R = Music(N, 2);
       return Interleave(L, &R);
     }},
    {"Mono", 1, 0, 132300, [](size_t N) { return Interleave(Music(N, 3), nullptr); }},
    {"PseudoStereo", 2, 0, 100000,
     [](size_t N) {
       const TChannel M = Music(N, 4);
       return Interleave(M, &M);
     }},
    {"LeftSilent", 2, 0, 100000,
     [](size_t N) {
       const TChannel S = Silence(N), M = Music(N, 5);
       return Interleave(S, &M);
     }},
    {"RightSilent", 2, 0, 100000,
     [](size_t N) {
       const TChannel S = Silence(N), M = Music(N, 6);
       return Interleave(M, &S);
     }},
    {"LoudNoise", 2, 0, 50000,
     [](size_t N) {
       const TChannel L = LoudNoise(N, 7), R = LoudNoise(N, 8);
       return Interleave(L, &R);
     }},
    {"OneBlock", 2, 0, 1,
     [](size_t N) {
       // One stereo block of constant samples: 0 * PerFrame + 1 blocks, 4 bytes of PCM at every
       // level.
       const TChannel L(N, 1234), R(N, -4321);
       return Interleave(L, &R);
     }},
    {"SevenBlocks", 2, 0, 7,
     [](size_t N) {
       const TChannel L = Music(N, 9), R = LoudNoise(N, 10);
       return Interleave(L, &R);
     }},
    {"FramePlusSome", 2, 1, 12345,
     [](size_t N) {
       const TChannel L = Music(N, 11), R = Music(N, 12);
       return Interleave(L, &R);
     }},
    {"TwoFrames", 2, 2, 0,
     [](size_t N) {
       // An Extra of 0 makes Blocks exactly two frames, so the last frame is full and the header's
       // final-frame count equals PerFrame.
       const TChannel L = Music(N, 13), R = PinkNoise(N, 14, 3000);
       return Interleave(L, &R);
     }},
    // Frames of every kind in one file: silent, then pseudo-stereo, then stereo.
    {"MixedFrames", 2, 2, 5000,
     [](size_t N) {
       // R starts as a copy of L. At level 1000, N is 152456 and Third is 50818: blocks 0 to 50817
       // are silent on both sides, blocks 50818 to 101635 are identical, and the rest take a right
       // channel from another seed.
       TChannel L = Music(N, 15), R = L;
       const size_t Third = N / 3;
       std::fill(L.begin(), L.begin() + Third, 0);
       std::fill(R.begin(), R.begin() + Third, 0);
       const TChannel Other = Music(N, 16);
       std::copy(Other.begin() + 2 * Third, Other.end(), R.begin() + 2 * Third);
       return Interleave(L, &R);
     }},
    // A mono file with a silent frame between sound.
    {"MonoSilentFrame", 1, 2, 3000,
     [](size_t N) {
       TChannel M = Music(N, 17);
       // At level 1000, N is 150456, so blocks 50152 to 100303 are zeroed.
       std::fill(M.begin() + N / 3, M.begin() + 2 * N / 3, 0);
       return Interleave(M, nullptr);
     }},
};

// The parameters are an index into SignalCases and a level; each test instance gets its own
// temporary directory.
class MACDllRoundTrip : public testing::TestWithParam<std::tuple<size_t, int>> {
protected:
  TTempDir FDir;
};

TEST_P(MACDllRoundTrip, FfmpegDecodesTheInputExactly) {
  const auto [Index, Level] = GetParam();
  const TSignalCase& Case = SignalCases[Index];
  // Silence at level 1000 gives 0 * 73728 + 100000 = 100000 blocks, 400000 bytes of stereo PCM.
  const size_t Blocks = size_t{Case.Frames} * BlocksPerFrame(Level) + Case.Extra;
  const TBytes Pcm = Case.Make(Blocks);
  const std::string File = FDir.File("x.ape");
  // ASSERT stops here rather than decoding a file that Finish did not accept.
  ASSERT_EQ(Compress(File, Pcm, Case.Channels, Level), MAC_ERROR_SUCCESS);
  const TBytes Decoded = Decode(File);
  EXPECT_TRUE(Decoded == Pcm) << Mismatch(Decoded, Pcm);

  // The header describes the frames written.
  const TBytes Ape = ReadFile(File);
  ASSERT_GE(Ape.size(), 76u);
  const uint32_t PerFrame = BlocksPerFrame(Level);
  // Frames is Blocks over PerFrame rounded up: 100000 blocks at level 1000 make 2 frames, the last
  // holding 100000 - 73728 = 26272 blocks; TwoFrames has 147456 blocks and a full last frame of
  // 73728.
  const uint32_t Frames = static_cast<uint32_t>((Blocks + PerFrame - 1) / PerFrame);
  // Header fields are read at fixed offsets after the 52-byte descriptor: level at 52, a flag word
  // at 54, blocks per frame at 56, blocks in the final frame at 60, frame count at 64 and channels
  // at 70.
  EXPECT_EQ(U16(Ape, 52), Level);
  // With no WAV header given to Start the flags must be 0x20; the descriptor test, which stores a
  // header, expects 0.
  EXPECT_EQ(U16(Ape, 54), 0x20);
  EXPECT_EQ(U32(Ape, 56), PerFrame);
  EXPECT_EQ(U32(Ape, 60), Blocks - size_t{Frames - 1} * PerFrame);
  EXPECT_EQ(U32(Ape, 64), Frames);
  EXPECT_EQ(U16(Ape, 70), Case.Channels);
}

// Combine crosses all 14 signal cases with all 5 levels into 70 tests, named like Silence_1000.
INSTANTIATE_TEST_SUITE_P(Cases, MACDllRoundTrip,
                         testing::Combine(testing::Range<size_t>(0, std::size(SignalCases)),
                                          testing::ValuesIn(Levels)),
                         [](const auto& Info) {
                           return std::string(SignalCases[std::get<0>(Info.param)].Name) + "_" +
                                  std::to_string(std::get<1>(Info.param));
                         });

// --- The file's structure ----------------------------------------------------------------

class MACDllFile : public testing::Test {
protected:
  TTempDir FDir;
  // FDir is declared before FFile, so it is constructed first and FFile can name a file inside it.
  const std::string FFile = FDir.File("x.ape");
};

// The descriptor's MD5 covers the WAV header, the frame data, the WAV tail, the header and
// the seek table, in that order; the seek table points at the frames.
TEST_F(MACDllFile, DescriptorCarriesTheMd5AndSeekTableOfTheFile) {
  // 2 * 73728 + 999 blocks at level 2000 make three frames, the last one 999 blocks long, and
  // 593820 bytes of PCM.
  const TChannel L = Music(2 * 73728 + 999, 20), R = Music(2 * 73728 + 999, 21);
  const TBytes Pcm = Interleave(L, &R);
  // 44 bytes, zero apart from RIFF; the checks below expect them stored verbatim right after the
  // seek table.
  TBytes WavHeader(44, 0);
  std::memcpy(WavHeader.data(), "RIFF", 4);
  const TBytes Tail = {'t', 'a', 'i', 'l', 0, 1, 2, 3, 4, 5};

  TCompressorPtr Compressor = Create();
  const WAVEFORMATEX F = Format(2);
  // Passing the PCM size as the maximum sizes the seek table for exactly three frames.
  ASSERT_EQ(c_APECompress_Start(Handle(Compressor), FFile.c_str(), &F,
                                static_cast<int32_t>(Pcm.size()), 2000, WavHeader.data(),
                                static_cast<int32_t>(WavHeader.size())),
            MAC_ERROR_SUCCESS);
  // AddData hands over all of the PCM in one call instead of going through the lock protocol.
  ASSERT_EQ(c_APECompress_AddData(Handle(Compressor), Pcm.data(), static_cast<int32_t>(Pcm.size())),
            MAC_ERROR_SUCCESS);
  // The 10-byte tail is passed as data and with a length of 10 twice; the descriptor field at 32
  // must then record 10, and the tail must end the file.
  ASSERT_EQ(c_APECompress_Finish(Handle(Compressor), Tail.data(), 10, 10), MAC_ERROR_SUCCESS);

  const TBytes Ape = ReadFile(FFile);
  ASSERT_GE(Ape.size(), 76u);
  // The descriptor holds the magic "MAC ", the version 3990 at 4 (the value GetVersionNumber
  // returns), its own size 52 at 8 and the header size 24 at 12.
  EXPECT_EQ(std::string(Ape.begin(), Ape.begin() + 4), "MAC ");
  EXPECT_EQ(U16(Ape, 4), 3990);
  EXPECT_EQ(U32(Ape, 8), 52u);
  EXPECT_EQ(U32(Ape, 12), 24u);
  // The byte counts of the seek table, the stored WAV header and the frame data follow at 16, 20
  // and 24.
  const uint32_t SeekBytes = U32(Ape, 16), HeaderData = U32(Ape, 20), FrameData = U32(Ape, 24);
  EXPECT_EQ(SeekBytes, 4u * 3); // sized from maxAudioBytes: three frames
  EXPECT_EQ(HeaderData, 44u);
  EXPECT_EQ(U32(Ape, 28), 0u);
  EXPECT_EQ(U32(Ape, 32), 10u);
  EXPECT_EQ(FrameData % 4, 0u);
  EXPECT_EQ(U16(Ape, 54), 0); // a WAV header is stored
  EXPECT_EQ(U32(Ape, 64), 3u);
  // 76 bytes of descriptor and header, 12 of seek table and 44 of WAV header put the first frame
  // at 132; FrameData bytes of frames follow, then the tail.
  const size_t FirstFrame = 76 + SeekBytes + HeaderData;
  ASSERT_EQ(Ape.size(), FirstFrame + FrameData + Tail.size());
  EXPECT_TRUE(std::equal(WavHeader.begin(), WavHeader.end(), Ape.begin() + 76 + SeekBytes));
  EXPECT_TRUE(std::equal(Tail.begin(), Tail.end(), Ape.end() - Tail.size()));
  // Seek entries are absolute file offsets: the first must be 132 and each next one larger.
  EXPECT_EQ(U32(Ape, 76), FirstFrame);
  EXPECT_GT(U32(Ape, 80), U32(Ape, 76));
  EXPECT_GT(U32(Ape, 84), U32(Ape, 80));

  mac::TMd5 Md5;
  // Pieces go in the order the existing comment gives, with frame data and tail hashed as one run
  // and the header taken from 52; the descriptor itself stays out of the hash, and the digest is
  // compared at 36.
  Md5.Update({Ape.data() + 76 + SeekBytes, HeaderData});
  Md5.Update({Ape.data() + FirstFrame, FrameData + Tail.size()});
  Md5.Update({Ape.data() + 52, 24});
  Md5.Update({Ape.data() + 76, SeekBytes});
  const std::array<uint8_t, 16> Digest = Md5.Final();
  EXPECT_TRUE(std::equal(Digest.begin(), Digest.end(), Ape.begin() + 36));

  const TBytes Decoded = Decode(FFile);
  EXPECT_TRUE(Decoded == Pcm) << Mismatch(Decoded, Pcm);
}

// The buffer lent in pieces that split blocks, and data added without processing, still make
// the same file as the writer's chunks.
TEST_F(MACDllFile, BufferFedInOddPiecesGivesTheSameFile) {
  const TChannel L = Music(80000, 22), R = Music(80000, 23);
  const TBytes Pcm = Interleave(L, &R);
  ASSERT_EQ(Compress(FFile, Pcm, 2, 3000), MAC_ERROR_SUCCESS);
  const TBytes Reference = ReadFile(FFile);
  // Chunks of 3 bytes split every stereo block, 4099 bytes never align with blocks, and 300001
  // cuts the 320000 bytes into two chunks, the second 19999 bytes long; each file must equal the
  // 65536-byte reference byte for byte.
  for (int32_t Chunk : {3, 4099, 300001}) {
    const std::string Other = FDir.File("odd" + std::to_string(Chunk) + ".ape");
    ASSERT_EQ(Compress(Other, Pcm, 2, 3000, Chunk), MAC_ERROR_SUCCESS);
    EXPECT_TRUE(ReadFile(Other) == Reference) << "pieces of " << Chunk;
  }

  // Filling the whole buffer without processing: the next unlock with processing codes it.
  const std::string Unprocessed = FDir.File("unprocessed.ape");
  TCompressorPtr Compressor = Create();
  const WAVEFORMATEX F = Format(2);
  ASSERT_EQ(c_APECompress_Start(Handle(Compressor), Unprocessed.c_str(), &F, -1, 3000, nullptr, 0),
            MAC_ERROR_SUCCESS);
  // Unlocks pass 0, so nothing is coded until the buffer has no room; then an empty unlock with
  // processing codes what is queued, and the loop locks again without advancing Pos.
  for (size_t Pos = 0; Pos < Pcm.size();) {
    int32_t Available = 0;
    uint8_t* Buffer = c_APECompress_LockBuffer(Handle(Compressor), &Available);
    ASSERT_NE(Buffer, nullptr);
    if (Available == 0) {
      ASSERT_EQ(c_APECompress_UnlockBuffer(Handle(Compressor), 0, 1), MAC_ERROR_SUCCESS);
      continue;
    }
    const size_t Count = std::min<size_t>(Available, Pcm.size() - Pos);
    std::memcpy(Buffer, Pcm.data() + Pos, Count);
    Pos += Count;
    ASSERT_EQ(c_APECompress_UnlockBuffer(Handle(Compressor), static_cast<int32_t>(Count), 0),
              MAC_ERROR_SUCCESS);
  }
  // Finish codes whatever the buffer still holds, and the result must equal the reference.
  ASSERT_EQ(c_APECompress_Finish(Handle(Compressor), nullptr, 0, 0), MAC_ERROR_SUCCESS);
  EXPECT_TRUE(ReadFile(Unprocessed) == Reference);
}

TEST_F(MACDllFile, MusicAtLevel2000IsWellBelowItsPcmSize) {
  // Ten seconds: 441000 stereo blocks, 1764000 bytes of PCM. With a 44-byte WAV header the file
  // must stay under 1764044 * 6 / 10 = 1058426 bytes.
  const size_t Blocks = 10 * SampleRate;
  const TChannel L = Music(Blocks, 24), R = Music(Blocks, 25);
  const TBytes Pcm = Interleave(L, &R);
  ASSERT_EQ(Compress(FFile, Pcm, 2, 2000), MAC_ERROR_SUCCESS);
  const size_t Wav = Pcm.size() + 44;
  const size_t Ape = ReadFile(FFile).size();
  EXPECT_LT(Ape, Wav * 6 / 10) << Ape << " bytes for " << Wav << " bytes of WAV";
}

// --- Tags --------------------------------------------------------------------------------

// The format tags ffprobe reads, keys in lower case.
std::map<std::string, std::string> ProbeTags(const std::string& File) {
  // ffprobe prints each format tag as a line TAG:key=value, and noprint_wrappers drops the section
  // markers around them.
  const auto [Out, Status] = Run("ffprobe -v error -show_entries format_tags "
                                 "-of default=noprint_wrappers=1 '" +
                                 File + "'");
  EXPECT_EQ(Status, 0);
  std::map<std::string, std::string> Tags;
  const std::string Text(Out.begin(), Out.end());
  size_t Pos = 0;
  for (size_t End; (End = Text.find('\n', Pos)) != std::string::npos; Pos = End + 1) {
    const std::string Line = Text.substr(Pos, End - Pos);
    const size_t Equals = Line.find('=');
    // rfind at position 0 only checks for the TAG: prefix; lines without '=' are skipped, and a
    // last line with no newline is never read.
    if (Line.rfind("TAG:", 0) != 0 || Equals == std::string::npos)
      continue;
    std::string Key = Line.substr(4, Equals - 4);
    std::transform(Key.begin(), Key.end(), Key.begin(), ::tolower);
    // The value runs from the first '=' to the end of the line, so an '=' inside a value survives;
    // a repeated key keeps its last value.
    Tags[Key] = Line.substr(Equals + 1);
  }
  return Tags;
}

TEST_F(MACDllFile, TagFileSimpleWritesAnApeTagAndReplacesIt) {
  const TChannel M = Music(20000, 26);
  const TBytes Pcm = Interleave(M, &M);
  ASSERT_EQ(Compress(FFile, Pcm, 2, 2000), MAC_ERROR_SUCCESS);
  // The untagged size marks where the audio ends, for the prefix and removal checks below.
  const size_t Untagged = ReadFile(FFile).size();

  // The arguments are artist, album, title, comment, genre, year and track, then a flag that, as
  // the later calls show, clears existing fields when 1, and one that selects ID3v1 when 1. The
  // non-ASCII UTF-8 must come back unchanged through ffprobe.
  ASSERT_EQ(TagFileSimple(FFile.c_str(), "Motörhead", "Ace of Spades", "日本語のタイトル",
                          "a comment", "Rock", "1980", "1", 1, 0),
            MAC_ERROR_SUCCESS);
  const std::map<std::string, std::string> First = {{"artist", "Motörhead"},
                                                    {"album", "Ace of Spades"},
                                                    {"title", "日本語のタイトル"},
                                                    {"comment", "a comment"},
                                                    {"genre", "Rock"},
                                                    {"year", "1980"},
                                                    {"track", "1"}};
  EXPECT_EQ(ProbeTags(FFile), First);
  const TBytes Tagged = ReadFile(FFile);
  // The tag adds more than 64 bytes, and the last 32 bytes of the file start with APETAGEX.
  ASSERT_GT(Tagged.size(), Untagged + 64);
  EXPECT_EQ(std::string(Tagged.end() - 32, Tagged.end() - 24), "APETAGEX");

  // A second call replaces the tag; empty values leave their fields out.
  ASSERT_EQ(
      TagFileSimple(FFile.c_str(), "Ünïcode Ärtist", "", "Second", "", "", "2001", "12", 1, 0),
      MAC_ERROR_SUCCESS);
  const std::map<std::string, std::string> Second = {
      {"artist", "Ünïcode Ärtist"}, {"title", "Second"}, {"year", "2001"}, {"track", "12"}};
  EXPECT_EQ(ProbeTags(FFile), Second);
  const TBytes Retagged = ReadFile(FFile);
  // Retagging leaves every byte before the tag, the audio, unchanged.
  EXPECT_TRUE(std::equal(Tagged.begin(), Tagged.begin() + Untagged, Retagged.begin()));

  // Without clearing, the fields already there stay unless a value replaces or removes them.
  ASSERT_EQ(
      TagFileSimple(FFile.c_str(), "Third", nullptr, "Second", nullptr, "Jazz", "2001", "12", 0, 0),
      MAC_ERROR_SUCCESS);
  // A nullptr album or comment keeps whatever was there, which after the second call is nothing;
  // artist and genre are replaced or added, and title, year and track are kept.
  const std::map<std::string, std::string> Third = {{"artist", "Third"},
                                                    {"title", "Second"},
                                                    {"genre", "Jazz"},
                                                    {"year", "2001"},
                                                    {"track", "12"}};
  EXPECT_EQ(ProbeTags(FFile), Third);

  // Decoding after three rewrites checks that tagging never touched the frames.
  const TBytes Decoded = Decode(FFile);
  EXPECT_TRUE(Decoded == Pcm) << Mismatch(Decoded, Pcm);

  // No field left: no tag, the file as it was.
  ASSERT_EQ(TagFileSimple(FFile.c_str(), "", "", "", "", "", "", "", 1, 0), MAC_ERROR_SUCCESS);
  // With clearing and every value empty, the tag is removed and the file returns to its untagged
  // size.
  EXPECT_EQ(ReadFile(FFile).size(), Untagged);
}

TEST_F(MACDllFile, TagFileItemsSetsAnyItemAndKeepsTheOthers) {
  const TChannel M = Music(5000, 28);
  ASSERT_EQ(Compress(FFile, Interleave(M, &M), 2, 1000), MAC_ERROR_SUCCESS);
  ASSERT_EQ(TagFileSimple(FFile.c_str(), "Artist", "", "Title", "", "", "", "3/12", 1, 0),
            MAC_ERROR_SUCCESS);
  // Text, text of two values, and a binary item that holds NULs.
  const std::string Picture("cover.jpg\0\xFF\xD8\0\x01", 15);
  const char* Keys[] = {"Album Artist", "MUSICBRAINZ_ARTISTID", "artist", "Cover Art (Front)"};
  // "a1\0b2" with length 5 is one item holding two NUL-separated values; ffprobe shows only the
  // first, a1, while the raw bytes below keep both.
  const char* Values[] = {"Ann \xC3\xA4", "a1\0b2", "Other", Picture.data()};
  const int32_t Lengths[] = {7, 5, 5, static_cast<int32_t>(Picture.size())};
  // Only the cover is flagged binary; it is absent from ffprobe's tags and is looked for in the
  // raw file bytes instead.
  const int32_t Binary[] = {0, 0, 0, 1};
  ASSERT_EQ(TagFileItems(FFile.c_str(), Keys, Values, Lengths, Binary, 4), MAC_ERROR_SUCCESS);
  const std::map<std::string, std::string> Expected = {{"artist", "Other"},
                                                       {"title", "Title"},
                                                       {"track", "3/12"},
                                                       {"album artist", "Ann \xC3\xA4"},
                                                       {"musicbrainz_artistid", "a1"}};
  EXPECT_EQ(ProbeTags(FFile), Expected);
  // Both ReadFile temporaries live until the end of the statement, so data() stays valid and both
  // reads have the same size.
  const std::string Bytes(reinterpret_cast<const char*>(ReadFile(FFile).data()),
                          ReadFile(FFile).size());
  // 26 bytes: the 20-byte key, a NUL, then both values with their separator.
  EXPECT_NE(Bytes.find(std::string("MUSICBRAINZ_ARTISTID\0a1\0b2", 26)), std::string::npos);
  // A binary item appears in the file as its key, a NUL and then its bytes.
  EXPECT_NE(Bytes.find(std::string("Cover Art (Front)\0", 18) + Picture), std::string::npos);
  // Another rewrite keeps the binary item; a length of 0 takes an item away.
  const char* Gone[] = {"MUSICBRAINZ_ARTISTID"};
  const char* Empty[] = {""};
  const int32_t None[] = {0};
  // A length of 0 removes MUSICBRAINZ_ARTISTID, while the cover and the other items stay.
  ASSERT_EQ(TagFileItems(FFile.c_str(), Gone, Empty, None, None, 1), MAC_ERROR_SUCCESS);
  EXPECT_EQ(ProbeTags(FFile).count("musicbrainz_artistid"), 0u);
  const std::string After(reinterpret_cast<const char*>(ReadFile(FFile).data()),
                          ReadFile(FFile).size());
  EXPECT_NE(After.find(std::string("Cover Art (Front)\0", 18) + Picture), std::string::npos);
  const char* NoKey[] = {""};
  // An empty key, null arrays, a null file name and a negative length are each refused with
  // MAC_ERROR_BAD_PARAMETER.
  EXPECT_EQ(TagFileItems(FFile.c_str(), NoKey, Values, Lengths, Binary, 1),
            MAC_ERROR_BAD_PARAMETER);
  EXPECT_EQ(TagFileItems(FFile.c_str(), nullptr, nullptr, nullptr, nullptr, 1),
            MAC_ERROR_BAD_PARAMETER);
  EXPECT_EQ(TagFileItems(nullptr, Keys, Values, Lengths, Binary, 1), MAC_ERROR_BAD_PARAMETER);
  const int32_t Negative[] = {-1};
  EXPECT_EQ(TagFileItems(FFile.c_str(), Keys, Values, Negative, Binary, 1),
            MAC_ERROR_BAD_PARAMETER);
}

TEST_F(MACDllFile, TagFileSimpleCanWriteAnId3v1TagInstead) {
  const TChannel M = Music(5000, 27);
  ASSERT_EQ(Compress(FFile, Interleave(M, &M), 2, 1000), MAC_ERROR_SUCCESS);
  // An APE tag is written first, so the ID3v1 call below has one to replace.
  ASSERT_EQ(TagFileSimple(FFile.c_str(), "Artist", "Album", "Title", "", "", "1999", "5", 1, 0),
            MAC_ERROR_SUCCESS);
  const size_t ApeTagged = ReadFile(FFile).size();
  ASSERT_EQ(TagFileSimple(FFile.c_str(), "Artist", "Album", "Café", "", "", "1999", "5", 1, 1),
            MAC_ERROR_SUCCESS);
  const TBytes Tagged = ReadFile(FFile);
  ASSERT_GE(Tagged.size(), 128u);
  // The ID3v1 tag is the fixed last 128 bytes: "TAG", then a 30-byte title field from offset 3.
  const uint8_t* Id3 = Tagged.data() + Tagged.size() - 128;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Id3), 3), "TAG");
  // "Café" arrives as UTF-8 and is stored as four single-byte characters with E9 for the accented
  // letter, followed by a zero pad.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(Id3 + 3), 4), "Caf\xE9");
  EXPECT_EQ(Id3[7], 0);
  // Byte 126 holds the track number 5 as a binary value, the ID3v1.1 layout.
  EXPECT_EQ(Id3[126], 5);
  // The APE tag went: the ID3v1 tag follows the audio directly.
  EXPECT_LT(Tagged.size(), ApeTagged);
}

// --- Errors ------------------------------------------------------------------------------

TEST(MACDllErrors, StartRefusesBadArguments) {
  TTempDir Dir;
  const std::string File = Dir.File("x.ape");
  // Every case starts from this good format, and its Change breaks one field.
  const WAVEFORMATEX Good = Format(2);
  const struct {
    const char* What;
    void (*Change)(WAVEFORMATEX&);
    const char* File;
    int32_t Level, MaxBytes, HeaderBytes;
    int32_t Expected;
  } Cases[] = {
      {"24 bits",
       [](WAVEFORMATEX& F) {
         F.wBitsPerSample = 24;
         // Block alignment stays consistent with the changed field (3 bytes × 2 channels here, 2
         // bytes × 3 channels below), so only bit depth or channel count differs.
         F.nBlockAlign = 6;
       },
       "", 2000, -1, 0, MAC_ERROR_INPUT_FILE_UNSUPPORTED_BIT_DEPTH},
      {"3 channels",
       [](WAVEFORMATEX& F) {
         F.nChannels = 3;
         F.nBlockAlign = 6;
       },
       "", 2000, -1, 0, MAC_ERROR_INPUT_FILE_UNSUPPORTED_CHANNEL_COUNT},
      {"0 channels", [](WAVEFORMATEX& F) { F.nChannels = 0; }, "", 2000, -1, 0,
       MAC_ERROR_INPUT_FILE_UNSUPPORTED_CHANNEL_COUNT},
      {"float", [](WAVEFORMATEX& F) { F.wFormatTag = 3; }, "", 2000, -1, 0,
       MAC_ERROR_INVALID_INPUT_FILE},
      {"rate 0", [](WAVEFORMATEX& F) { F.nSamplesPerSec = 0; }, "", 2000, -1, 0,
       MAC_ERROR_INPUT_FILE_UNSUPPORTED_SAMPLE_RATE},
      {"level 2500", [](WAVEFORMATEX&) {}, "", 2500, -1, 0, MAC_ERROR_BAD_PARAMETER},
      {"level 0", [](WAVEFORMATEX&) {}, "", 0, -1, 0, MAC_ERROR_BAD_PARAMETER},
      {"level 6000", [](WAVEFORMATEX&) {}, "", 6000, -1, 0, MAC_ERROR_BAD_PARAMETER},
      {"max bytes -2", [](WAVEFORMATEX&) {}, "", 2000, -2, 0, MAC_ERROR_BAD_PARAMETER},
      {"header bytes without data", [](WAVEFORMATEX&) {}, "", 2000, -1, 44,
       MAC_ERROR_BAD_PARAMETER},
      {"no folder", [](WAVEFORMATEX&) {}, "/no/such/folder/x.ape", 2000, -1, 0,
       MAC_ERROR_INVALID_OUTPUT_FILE},
      {"disk full", [](WAVEFORMATEX&) {}, "/dev/full", 2000, -1, 0, MAC_ERROR_IO_WRITE},
  };
  for (const auto& Case : Cases) {
    // A fresh compressor for each case, since a started one refuses a second Start, as the end of
    // this test shows.
    TCompressorPtr Compressor = Create();
    WAVEFORMATEX F = Good;
    Case.Change(F);
    // An empty File in a case means the temporary file; *Case.File tests its first character.
    const std::string Name = *Case.File ? Case.File : File;
    EXPECT_EQ(c_APECompress_Start(Handle(Compressor), Name.c_str(), &F, Case.MaxBytes, Case.Level,
                                  nullptr, Case.HeaderBytes),
              Case.Expected)
        << Case.What;
  }
  // A null format and a null file name are refused, then a good Start succeeds and a second Start
  // on the same handle is refused.
  TCompressorPtr Compressor = Create();
  EXPECT_EQ(c_APECompress_Start(Handle(Compressor), File.c_str(), nullptr, -1, 2000, nullptr, 0),
            MAC_ERROR_BAD_PARAMETER);
  EXPECT_EQ(c_APECompress_Start(Handle(Compressor), nullptr, &Good, -1, 2000, nullptr, 0),
            MAC_ERROR_INVALID_OUTPUT_FILE);
  ASSERT_EQ(c_APECompress_Start(Handle(Compressor), File.c_str(), &Good, -1, 2000, nullptr, 0),
            MAC_ERROR_SUCCESS);
  EXPECT_EQ(c_APECompress_Start(Handle(Compressor), File.c_str(), &Good, -1, 2000, nullptr, 0),
            MAC_ERROR_BAD_PARAMETER);
}

TEST(MACDllErrors, UnknownHandlesAreRefused) {
  int Local = 0;
  // Null, an arbitrary number and the address of a local are all unknown handles: every call must
  // refuse them, and Destroy must return quietly.
  for (intptr_t Bad : {intptr_t{0}, intptr_t{12345}, reinterpret_cast<intptr_t>(&Local)}) {
    const WAVEFORMATEX F = Format(2);
    EXPECT_EQ(c_APECompress_Start(Bad, "/tmp/never.ape", &F, -1, 2000, nullptr, 0),
              MAC_ERROR_BAD_PARAMETER);
    // Available starts at 7, so the check below shows LockBuffer resets it to 0 when it refuses.
    int32_t Available = 7;
    EXPECT_EQ(c_APECompress_LockBuffer(Bad, &Available), nullptr);
    EXPECT_EQ(Available, 0);
    EXPECT_EQ(c_APECompress_UnlockBuffer(Bad, 0, 1), MAC_ERROR_BAD_PARAMETER);
    EXPECT_EQ(c_APECompress_Finish(Bad, nullptr, 0, 0), MAC_ERROR_BAD_PARAMETER);
    c_APECompress_Destroy(Bad);
  }
  // A destroyed handle is unknown from then on.
  int32_t Error = -1;
  const intptr_t Gone = c_APECompress_Create(&Error);
  c_APECompress_Destroy(Gone);
  // After Destroy, the same handle value is refused.
  EXPECT_EQ(c_APECompress_UnlockBuffer(Gone, 0, 1), MAC_ERROR_BAD_PARAMETER);
}

TEST(MACDllErrors, BufferProtocolIsEnforced) {
  TTempDir Dir;
  const std::string File = Dir.File("x.ape");
  TCompressorPtr Compressor = Create();
  int32_t Available = 7;
  // Before Start there is no buffer: Available is reset to 0, and Finish is refused.
  EXPECT_EQ(c_APECompress_LockBuffer(Handle(Compressor), &Available), nullptr) << "not started";
  EXPECT_EQ(Available, 0);
  EXPECT_EQ(c_APECompress_Finish(Handle(Compressor), nullptr, 0, 0), MAC_ERROR_BAD_PARAMETER);

  const WAVEFORMATEX F = Format(1);
  ASSERT_EQ(c_APECompress_Start(Handle(Compressor), File.c_str(), &F, -1, 1000, nullptr, 0),
            MAC_ERROR_SUCCESS);
  EXPECT_EQ(c_APECompress_UnlockBuffer(Handle(Compressor), 0, 1), MAC_ERROR_BAD_PARAMETER)
      << "not locked";
  ASSERT_NE(c_APECompress_LockBuffer(Handle(Compressor), &Available), nullptr);
  // For mono 16-bit at level 1000, the buffer offers one frame: 73728 blocks × 2 bytes = 147456.
  EXPECT_EQ(Available, 73728 * 2);
  EXPECT_EQ(c_APECompress_GetBufferBytesAvailable(Handle(Compressor)), 73728 * 2);
  EXPECT_EQ(c_APECompress_LockBuffer(Handle(Compressor), &Available), nullptr) << "locked twice";
  EXPECT_EQ(c_APECompress_Finish(Handle(Compressor), nullptr, 0, 0), MAC_ERROR_BAD_PARAMETER)
      << "finished while locked";
  // Unlocking one byte more than was lent is refused; the Finish below then gets TOO_SMALL rather
  // than the locked-buffer refusal, so the refused unlock still ends the lock.
  EXPECT_EQ(c_APECompress_UnlockBuffer(Handle(Compressor), 73728 * 2 + 1, 1),
            MAC_ERROR_BAD_PARAMETER);
  // Nothing was added: there is no frame to write.
  EXPECT_EQ(c_APECompress_Finish(Handle(Compressor), nullptr, 0, 0),
            MAC_ERROR_INPUT_FILE_TOO_SMALL);
  // After Finish the handle refuses another Finish and any further lock.
  EXPECT_EQ(c_APECompress_Finish(Handle(Compressor), nullptr, 0, 0), MAC_ERROR_BAD_PARAMETER)
      << "finished twice";
  EXPECT_EQ(c_APECompress_LockBuffer(Handle(Compressor), &Available), nullptr) << "finished";
}

// A partial block at the end cannot be coded: the file keeps the whole blocks and Finish says
// the input was not whole.
TEST(MACDllErrors, PartialLastBlockIsDroppedAndReported) {
  TTempDir Dir;
  const std::string File = Dir.File("x.ape");
  // 1000 stereo blocks make 4000 bytes, and the two bytes pushed below add half a block.
  const TChannel L = Music(1000, 30), R = Music(1000, 31);
  TBytes Pcm = Interleave(L, &R);
  TCompressorPtr Compressor = Create();
  const WAVEFORMATEX F = Format(2);
  ASSERT_EQ(c_APECompress_Start(Handle(Compressor), File.c_str(), &F, -1, 2000, nullptr, 0),
            MAC_ERROR_SUCCESS);
  Pcm.push_back(1);
  Pcm.push_back(2);
  ASSERT_EQ(c_APECompress_AddData(Handle(Compressor), Pcm.data(), static_cast<int32_t>(Pcm.size())),
            MAC_ERROR_SUCCESS);
  // Finish reports the partial block as MAC_ERROR_BAD_PARAMETER, yet the file holds the 1000 whole
  // blocks, as decoding it against the trimmed PCM shows.
  EXPECT_EQ(c_APECompress_Finish(Handle(Compressor), nullptr, 0, 0), MAC_ERROR_BAD_PARAMETER);
  Pcm.resize(Pcm.size() - 2);
  const TBytes Decoded = Decode(File);
  EXPECT_TRUE(Decoded == Pcm) << Mismatch(Decoded, Pcm);
}

TEST(MACDllErrors, MoreDataThanTheSeekTableHoldsIsRefused) {
  TTempDir Dir;
  const std::string File = Dir.File("x.ape");
  TCompressorPtr Compressor = Create();
  const WAVEFORMATEX F = Format(2);
  // Room for one frame only.
  ASSERT_EQ(c_APECompress_Start(Handle(Compressor), File.c_str(), &F, 4 * 73728, 2000, nullptr, 0),
            MAC_ERROR_SUCCESS);
  // 4 * 73728 = 294912 bytes are 73728 stereo blocks, one frame at level 2000 and exactly the
  // maximum given to Start; with every byte 1, every sample is 257.
  const TBytes Frame(4 * 73728, 1);
  EXPECT_EQ(c_APECompress_AddData(Handle(Compressor), Frame.data(), 4 * 73728), MAC_ERROR_SUCCESS);
  // A second frame's worth exceeds that maximum and is refused.
  EXPECT_EQ(c_APECompress_AddData(Handle(Compressor), Frame.data(), 4 * 73728),
            MAC_ERROR_APE_COMPRESS_TOO_MUCH_DATA);
}

TEST(MACDllErrors, OtherCallsRefuseBadArguments) {
  int32_t Error = -1;
  const intptr_t Handle = c_APECompress_Create(&Error);
  EXPECT_NE(Handle, 0);
  EXPECT_EQ(Error, MAC_ERROR_SUCCESS);
  c_APECompress_Destroy(Handle);
  // Create also accepts a null error pointer and still returns a handle.
  EXPECT_NE(c_APECompress_Create(nullptr), 0) << "the error code is optional";

  WAVEFORMATEX F;
  EXPECT_EQ(FillWaveFormatEx(nullptr, 44100, 16, 2), MAC_ERROR_BAD_PARAMETER);
  EXPECT_EQ(FillWaveFormatEx(&F, 0, 16, 2), MAC_ERROR_BAD_PARAMETER);
  // 12 bits are refused, while 16 and 24 are accepted.
  EXPECT_EQ(FillWaveFormatEx(&F, 44100, 12, 2), MAC_ERROR_BAD_PARAMETER);
  EXPECT_EQ(FillWaveFormatEx(&F, 44100, 16, 0), MAC_ERROR_BAD_PARAMETER);
  // For 24-bit stereo at 48000: block align is 2 × 3 = 6 bytes, 48000 × 6 = 288000 bytes per
  // second, format tag 1 and no extra bytes.
  ASSERT_EQ(FillWaveFormatEx(&F, 48000, 24, 2), MAC_ERROR_SUCCESS);
  EXPECT_EQ(F.wFormatTag, 1);
  EXPECT_EQ(F.nChannels, 2);
  EXPECT_EQ(F.nSamplesPerSec, 48000u);
  EXPECT_EQ(F.nAvgBytesPerSec, 288000u);
  EXPECT_EQ(F.nBlockAlign, 6);
  EXPECT_EQ(F.wBitsPerSample, 24);
  EXPECT_EQ(F.cbSize, 0);

  EXPECT_EQ(TagFileSimple(nullptr, "a", "", "", "", "", "", "", 1, 0), MAC_ERROR_BAD_PARAMETER);
  // A file that does not exist is reported as an invalid input file.
  EXPECT_EQ(TagFileSimple("/no/such/file.ape", "a", "", "", "", "", "", "", 1, 0),
            MAC_ERROR_INVALID_INPUT_FILE);
  // CompressFile is expected to return MAC_ERROR_UNDEFINED for these arguments.
  EXPECT_EQ(CompressFile("a", "b", 2000, nullptr, nullptr, nullptr), MAC_ERROR_UNDEFINED);
  // 3990 is also the version the descriptor carries at offset 4.
  EXPECT_EQ(GetVersionNumber(), 3990);
}

} // namespace
