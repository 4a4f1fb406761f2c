/*
 * Turns a plain-text disc description into a CD image: a BIN file of raw sectors and a CUE sheet
 * that names it. ParseDiscDescription reads the description line by line into track specs and
 * CD-Text. ParseTrack and ParsePregapLine check each audio source's syntax with ParseSource and
 * keep it as text. WriteDiscImage then checks the whole disc, lays the tracks out end to end,
 * builds a TAudioSource for each audio track's pregap and body, and WriteImage streams sectors to
 * the BIN in blocks before writing the cue sheet. Each source works a sector out from its position
 * in the track, not from running state. Every error is a std::runtime_error, prefixed with the
 * line or track number on the way up, and TImageFile deletes any file that was not finished.
 */
#include "tools/DiscImage.h"

#include "platform/File.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace tools {
namespace {

static_assert(std::endian::native == std::endian::little,
              "CD audio and WAV data are little-endian and copied as they are");

// A frame is one stereo pair of 16-bit samples, so it takes four bytes.
constexpr uint32_t FramesPerSector = SectorBytes / 4;
constexpr double SampleRate = 44100;
constexpr size_t MaxTracks = 99;
// The 2 seconds before track 1 count in every address on the disc, and the last address is
// 99:59:74; the lead-out must start there at the latest.
constexpr uint64_t LeadIn = 2 * SectorsPerSecond;
constexpr uint64_t LastAddress = (99 * 60 + 59) * SectorsPerSecond + 74;
// The disc's own sector 0 sits at address LeadIn, so a disc of MaxDiscSectors sectors ends exactly
// at LastAddress.
constexpr uint64_t MaxDiscSectors = LastAddress - LeadIn;
// Sectors made and written at once (2.4 MB).
constexpr size_t BlockSectors = 1024;

// Every error goes through here; callers further up catch std::runtime_error and rethrow with a
// line or track number in front.
[[noreturn]] void Fail(const std::string& Text) {
  throw std::runtime_error(Text);
}

// Minutes are not wrapped at 60 hours or 99. At the CD's 75 sectors per second, 4653 sectors gives
// 62 s and 3 sectors, printed as 01:02:03.
std::string Msf(uint64_t Sectors) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%02llu:%02llu:%02llu",
                static_cast<unsigned long long>(Sectors / (60 * SectorsPerSecond)),
                static_cast<unsigned long long>(Sectors / SectorsPerSecond % 60),
                static_cast<unsigned long long>(Sectors % SectorsPerSecond));
  return Text;
}

// Nothing inside is escaped, which is why text bound for the cue sheet is checked for '"' before
// it gets here.
std::string Quoted(std::string_view Text) {
  return "\"" + std::string(Text) + "\"";
}

// SplitMix64: output Index of the generator seeded with Seed.
uint64_t SplitMix(uint64_t Seed, uint64_t Index) {
  // Index + 1 puts the state where a SplitMix64 generator would be after Index + 1 steps. Each
  // output depends only on Seed and Index, so any output can be drawn directly without producing
  // the ones before it.
  uint64_t Z = Seed + (Index + 1) * 0x9E3779B97F4A7C15;
  Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9;
  Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EB;
  return Z ^ (Z >> 31);
}

// '\n' is not a blank because the description is split into lines before any word is taken.
bool IsBlank(char C) {
  return C == ' ' || C == '\t' || C == '\r';
}

std::string_view Trim(std::string_view Text) {
  while (!Text.empty() && IsBlank(Text.front()))
    Text.remove_prefix(1);
  while (!Text.empty() && IsBlank(Text.back()))
    Text.remove_suffix(1);
  return Text;
}

// Takes the first word off Rest.
std::string_view NextWord(std::string_view& Rest) {
  Rest = Trim(Rest);
  size_t End = 0;
  while (End < Rest.size() && !IsBlank(Rest[End]))
    ++End;
  const std::string_view Word = Rest.substr(0, End);
  Rest = Trim(Rest.substr(End));
  return Word;
}

// from_chars accepts no leading blanks or '+', and the whole word must be used, so "12x" fails.
// For an unsigned type a '-' fails. For double it accepts forms such as "1e3", "inf" and "nan",
// which callers must range-check.
template <typename TNumber> TNumber ParseNumber(std::string_view Word, const char* What) {
  TNumber Value{};
  const auto [End, Error] = std::from_chars(Word.data(), Word.data() + Word.size(), Value);
  if (Error != std::errc() || End != Word.data() + Word.size() || Word.empty())
    Fail(Quoted(Word) + " is not " + What);
  return Value;
}

// A count of sectors or a time MM:SS:FF.
uint32_t ParseLength(std::string_view Word) {
  uint64_t Sectors = 0;
  const size_t Colon = Word.find(':');
  if (Colon == std::string_view::npos) {
    Sectors = ParseNumber<uint64_t>(Word, "a number of sectors");
  } else {
    const size_t Colon2 = Word.find(':', Colon + 1);
    if (Colon2 == std::string_view::npos)
      Fail(Quoted(Word) + " is not a time MM:SS:FF");
    const char* What = "a time MM:SS:FF";
    const auto Minutes = ParseNumber<uint64_t>(Word.substr(0, Colon), What);
    const auto Seconds = ParseNumber<uint64_t>(Word.substr(Colon + 1, Colon2 - Colon - 1), What);
    const auto Frames = ParseNumber<uint64_t>(Word.substr(Colon2 + 1), What);
    // Bounding Minutes first keeps (Minutes·60 + Seconds)·SectorsPerSecond far from 64-bit
    // overflow, so the check after it sees the true length.
    if (Minutes > MaxDiscSectors || Seconds >= 60 || Frames >= SectorsPerSecond)
      Fail(Quoted(Word) + " is not " + What + " (seconds below 60, frames below 75)");
    Sectors = (Minutes * 60 + Seconds) * SectorsPerSecond + Frames;
  }
  if (Sectors > MaxDiscSectors)
    Fail(Quoted(Word) + " is longer than a disc");
  // The value fits in 32 bits because it is at most MaxDiscSectors.
  return static_cast<uint32_t>(Sectors);
}

enum class TSourceKind { Sine, Chord, Silence, Noise, Pattern, Quiet, Wav };

// A source's first word picks the row. MinArgs and MaxArgs bound how many blank-separated words
// may follow it, and Usage is quoted back in error messages.
struct TSourceSyntax {
  std::string_view Name;
  TSourceKind Kind;
  size_t MinArgs, MaxArgs;
  std::string_view Usage;
};

constexpr std::array<TSourceSyntax, 7> SourceSyntax{{
    {"sine", TSourceKind::Sine, 1, 2, "sine HZ [AMPLITUDE]"},
    {"chord", TSourceKind::Chord, 1, 1, "chord SEED"},
    {"silence", TSourceKind::Silence, 0, 0, "silence"},
    {"noise", TSourceKind::Noise, 1, 1, "noise SEED"},
    {"pattern", TSourceKind::Pattern, 1, 1, "pattern SEED"},
    {"quiet", TSourceKind::Quiet, 1, 1, "quiet SEED"},
    {"wav", TSourceKind::Wav, 1, SIZE_MAX, "wav FILE"},
}};

// Only the field that Kind uses is set. Amplitude keeps 0.5 when a sine gives none.
struct TSourceSpec {
  TSourceKind Kind = TSourceKind::Silence;
  double Hz = 0;
  double Amplitude = 0.5;
  uint64_t Seed = 0;
  std::string File;
};

// Called twice for each source: while parsing, only to reject bad syntax early with a line number,
// and again in WriteDiscImage to build the source from the stored text.
TSourceSpec ParseSource(std::string_view Text) {
  std::string_view Rest = Text;
  const std::string_view Name = NextWord(Rest);
  if (Name.empty())
    Fail("the audio source is missing");
  const auto Syntax = std::find_if(SourceSyntax.begin(), SourceSyntax.end(),
                                   [&](const TSourceSyntax& S) { return S.Name == Name; });
  if (Syntax == SourceSyntax.end())
    Fail("unknown audio source " + Quoted(Name) +
         " (sine, chord, silence, noise, pattern, quiet or wav)");

  TSourceSpec Spec;
  Spec.Kind = Syntax->Kind;
  // A file name is the rest of the text, blanks and all.
  if (Spec.Kind == TSourceKind::Wav) {
    Spec.File = Rest;
    if (Spec.File.empty())
      Fail("the file name is missing: " + Quoted(Syntax->Usage) + " expected");
    return Spec;
  }
  std::vector<std::string_view> Args;
  while (!Rest.empty())
    Args.push_back(NextWord(Rest));
  if (Args.size() < Syntax->MinArgs || Args.size() > Syntax->MaxArgs)
    Fail(Quoted(Syntax->Usage) + " expected, not " + Quoted(Trim(Text)));

  switch (Spec.Kind) {
  case TSourceKind::Sine:
    Spec.Hz = ParseNumber<double>(Args[0], "a frequency in Hz");
    // Written as a negation so that a NaN from "nan" fails too, since every comparison with NaN is
    // false; "inf" fails the upper bound.
    if (!(Spec.Hz > 0 && Spec.Hz < SampleRate / 2))
      Fail("a sine needs a frequency above 0 and below 22050 Hz, not " + Quoted(Args[0]));
    if (Args.size() > 1)
      Spec.Amplitude = ParseNumber<double>(Args[1], "an amplitude");
    if (!(Spec.Amplitude >= 0 && Spec.Amplitude <= 1))
      Fail("a sine's amplitude goes from 0 to 1, not " + Quoted(Args[1]));
    break;
  case TSourceKind::Chord:
  case TSourceKind::Noise:
  case TSourceKind::Pattern:
  case TSourceKind::Quiet:
    Spec.Seed = ParseNumber<uint64_t>(Args[0], "a seed (a whole number from 0)");
    break;
  case TSourceKind::Silence:
  case TSourceKind::Wav:
    break;
  }
  return Spec;
}

// WriteSectors calls Render on consecutive ranges from sector 0. The sources here work everything
// out from First, so block boundaries never show in the audio.
class TAudioSource {
public:
  virtual ~TAudioSource() = default;
  // Fills Count sectors from sector First of the track (counted from INDEX 01) on.
  virtual void Render(uint64_t First, size_t Count, uint8_t* Out) = 0;
};

// Each value is clamped to [-1, 1], scaled by 32767 and rounded to the nearest integer, so -1
// becomes -32767 and never -32768. Out moves on by one 4-byte frame.
void PutFrame(uint8_t*& Out, double Left, double Right) {
  const auto Sample = [](double Value) {
    return static_cast<int16_t>(std::lrint(std::clamp(Value, -1.0, 1.0) * 32767));
  };
  const int16_t Frame[2] = {Sample(Left), Sample(Right)};
  std::memcpy(Out, Frame, sizeof Frame);
  Out += sizeof Frame;
}

// A sine by rotation, started again from the exact phase wherever it is needed: no error
// builds up, and a sector comes out the same whichever block it is made in.
class TPhasor {
public:
  // fmod keeps the turns below 1 before the multiply by 2π, so a large Frame does not cost cos and
  // sin their precision. For example, 441 Hz at frame 100 is 441·100/44100 = 1 turn, which becomes
  // angle 0 plus Offset.
  void Start(double Hz, uint64_t Frame, double Offset = 0) {
    const double Turns = std::fmod(Hz * static_cast<double>(Frame) / SampleRate, 1.0);
    const double Angle = 2 * std::numbers::pi * Turns + Offset;
    const double Step = 2 * std::numbers::pi * Hz / SampleRate;
    FX = std::cos(Angle);
    FY = std::sin(Angle);
    FC = std::cos(Step);
    FS = std::sin(Step);
  }
  // Returns the sine at the current angle, then rotates (FX, FY) by one step with the
  // angle-addition formulas.
  double Next() {
    const double Value = FY;
    const double X = FX * FC - FY * FS;
    FY = FY * FC + FX * FS;
    FX = X;
    return Value;
  }

private:
  // FX and FY hold the cosine and sine of the current angle, FC and FS those of one sample's step.
  // The defaults make Next return 0 until Start is called.
  double FX = 1, FY = 0, FC = 1, FS = 0;
};

class TSilenceSource : public TAudioSource {
public:
  // Ignores the position, since every sector is all zero bytes.
  void Render(uint64_t, size_t Count, uint8_t* Out) override {
    std::memset(Out, 0, Count * SectorBytes);
  }
};

class TPatternSource : public TAudioSource {
public:
  explicit TPatternSource(uint64_t Seed) : FSeed(Seed) {}
  // The byte offset First · SectorBytes into the seed's stream makes sector n the same bytes
  // whichever block it falls in.
  void Render(uint64_t First, size_t Count, uint8_t* Out) override {
    FillPattern(FSeed, First * SectorBytes, {Out, Count * SectorBytes});
  }

private:
  uint64_t FSeed;
};

// Full-scale random samples halved, from a stream of its own so that it never repeats a pattern.
class TNoiseSource : public TAudioSource {
public:
  // The seed is mixed through SplitMix at a fixed index, so a noise track and a pattern track with
  // the same seed use different streams.
  explicit TNoiseSource(uint64_t Seed) : FSeed(SplitMix(Seed, 0x6E6F697365)) {}
  void Render(uint64_t First, size_t Count, uint8_t* Out) override {
    FillPattern(FSeed, First * SectorBytes, {Out, Count * SectorBytes});
    // The right shift on each 16-bit sample is arithmetic in C++20, so the sign is kept and the
    // range becomes -16384 to 16383.
    for (size_t I = 0; I < Count * SectorBytes; I += 2) {
      int16_t Sample;
      std::memcpy(&Sample, Out + I, 2);
      Sample = static_cast<int16_t>(Sample >> 1);
      std::memcpy(Out + I, &Sample, 2);
    }
  }

private:
  uint64_t FSeed;
};

// Digital silence but for one sample in 32 that is +1 or -1: the least significant bit that
// a pressing's gaps often keep, which is no digital silence to a ripper that looks for it.
class TQuietSource : public TAudioSource {
public:
  explicit TQuietSource(uint64_t Seed) : FSeed(SplitMix(Seed, 0x7175696574)) {}
  void Render(uint64_t First, size_t Count, uint8_t* Out) override {
    // Sample0 is the index of the range's first 16-bit sample in the track. Each sample takes its
    // own SplitMix output, so sample k is the same whatever block it is made in.
    const uint64_t Sample0 = First * SectorBytes / 2;
    for (size_t I = 0; I < Count * SectorBytes / 2; ++I) {
      const uint64_t Draw = SplitMix(FSeed, Sample0 + I);
      // The low bits decide whether a sample is nonzero (Draw % 32 == 0), and bit 32 decides its
      // sign.
      const int16_t Sample = Draw % 32 != 0 ? 0 : (Draw >> 32 & 1) != 0 ? 1 : -1;
      std::memcpy(Out + 2 * I, &Sample, 2);
    }
  }

private:
  uint64_t FSeed;
};

class TSineSource : public TAudioSource {
public:
  TSineSource(double Hz, double Amplitude) : FHz(Hz), FAmplitude(Amplitude) {}
  void Render(uint64_t First, size_t Count, uint8_t* Out) override {
    // The right channel leads a little, so that a swapped pair shows.
    constexpr double RightLead = std::numbers::pi / 16;
    // Both phasors restart at each sector's exact frame, so rounding in the rotation never carries
    // over into the next sector.
    for (uint64_t Sector = First; Sector < First + Count; ++Sector) {
      TPhasor Left, Right;
      Left.Start(FHz, Sector * FramesPerSector);
      Right.Start(FHz, Sector * FramesPerSector, RightLead);
      for (uint32_t I = 0; I < FramesPerSector; ++I)
        PutFrame(Out, FAmplitude * Left.Next(), FAmplitude * Right.Next());
    }
  }

private:
  double FHz, FAmplitude;
};

// Gives 0 below 0 and 1 above 1, and 3x² − 2x³ in between, with a flat slope at both ends. For
// example, 0.5 maps to 0.5 and 0.25 to 0.15625.
double SmoothStep(double X) {
  X = std::clamp(X, 0.0, 1.0);
  return X * X * (3 - 2 * X);
}

// MIDI note 69 is 440 Hz, with 12 notes to an octave, so note 57 gives 220 Hz and note 81 gives
// 880 Hz.
double NoteHz(int Midi) {
  return 440 * std::exp2((Midi - 69) / 12.0);
}

// Soft chords over a bass, with an arpeggio above. The seed picks the key, major or minor, the
// progression, the arpeggio's figure and the tempo. Chords change on sector boundaries: each
// swells in while the one before dies away, each arpeggio note rises and decays, so nothing
// clicks; the track fades out at its end.
class TChordSource : public TAudioSource {
public:
  TChordSource(uint64_t Seed, uint32_t Sectors);
  void Render(uint64_t First, size_t Count, uint8_t* Out) override;

private:
  static constexpr size_t PadTones = 3, ArpNotes = 8;
  // Both lengths are in frames: the new chord swells in over half a second, and the old one dies
  // away over 0.8 s.
  static constexpr double Swell = 0.5 * SampleRate, Fade = 0.8 * SampleRate;
  struct TChord {
    double Bass;
    std::array<double, PadTones> Pad;
    std::array<double, PadTones + 1> Arp; // the pad an octave up, and its root two octaves up
  };
  using TMix = std::array<double, 2 * FramesPerSector>;

  template <typename TEnvelope>
  static void AddPad(const TChord& Chord, uint64_t Frame0, TEnvelope Envelope, TMix& Mix);
  void AddArpeggio(const TChord& Chord, uint64_t Frame0, uint64_t ChordStart, TMix& Mix) const;

  // The four chords are played in turn, over and over. FFigure holds indexes into TChord::Arp.
  std::array<TChord, 4> FChords;
  std::array<uint8_t, ArpNotes> FFigure;
  // FChordFrames is one chord's length, FNoteFrames one arpeggio step, and FTrackFrames the whole
  // track, used for the final fade.
  uint64_t FChordFrames, FNoteFrames, FTrackFrames;
};

TChordSource::TChordSource(uint64_t Seed, uint32_t Sectors)
    : FTrackFrames(uint64_t{Sectors} * FramesPerSector) {
  constexpr std::array<int, 7> Major{0, 2, 4, 5, 7, 9, 11}, Minor{0, 2, 3, 5, 7, 8, 10};
  // Scale degrees from 0; the first three are for major keys, the rest for minor ones.
  constexpr std::array<std::array<int, 4>, 6> Progressions{
      {{0, 4, 5, 3}, {0, 5, 3, 4}, {0, 3, 4, 3}, {0, 5, 2, 6}, {0, 3, 5, 4}, {0, 6, 5, 6}}};
  constexpr std::array<std::array<uint8_t, ArpNotes>, 3> Figures{
      {{0, 1, 2, 3, 2, 1, 2, 1}, {0, 2, 1, 3, 0, 2, 1, 3}, {3, 2, 1, 0, 1, 2, 3, 2}}};
  constexpr std::array<uint32_t, 5> ChordSectors{150, 165, 180, 195, 210};

  uint64_t Draw = 0;
  // Each Pick takes the next SplitMix output, in the fixed order root, mode, progression, figure,
  // chord length. Reordering the picks changes the music of every seed.
  const auto Pick = [&](uint64_t Choices) { return SplitMix(Seed, Draw++) % Choices; };
  // The key's root is MIDI note 53 to 62.
  const int Root = 53 + static_cast<int>(Pick(10));
  const bool IsMinor = Pick(2) == 1;
  const auto& Scale = IsMinor ? Minor : Major;
  const auto& Progression = Progressions[(IsMinor ? 3 : 0) + Pick(3)];
  FFigure = Figures[Pick(Figures.size())];
  // 150 to 210 sectors, or 2 to 2.8 s at 75 sectors per second. At 150 sectors the chord is 88200
  // frames, so each of the 8 notes gets 11025 frames.
  FChordFrames = uint64_t{ChordSectors[Pick(ChordSectors.size())]} * FramesPerSector;
  FNoteFrames = FChordFrames / ArpNotes;

  // Maps a scale step to semitones above the root, carrying steps past 7 into the next octave: in
  // major, step 9 gives 4 + 12 = 16.
  const auto Degree = [&](int Step) { return Scale[Step % 7] + 12 * (Step / 7); };
  for (size_t C = 0; C < FChords.size(); ++C) {
    const int Step = Progression[C];
    TChord& Chord = FChords[C];
    // The bass plays the chord's root an octave below the key's root.
    Chord.Bass = NoteHz(Root + Degree(Step) - 12);
    for (size_t T = 0; T < PadTones; ++T) {
      // Within one octave above the key's root: the chord is voiced close.
      int Note = Root + Degree(Step + 2 * static_cast<int>(T));
      if (Note >= Root + 12)
        Note -= 12;
      Chord.Pad[T] = NoteHz(Note);
      Chord.Arp[T] = NoteHz(Note + 12);
    }
    Chord.Arp[PadTones] = NoteHz(Root + Degree(Step) + 24);
  }
}

template <typename TEnvelope>
void TChordSource::AddPad(const TChord& Chord, uint64_t Frame0, TEnvelope Envelope, TMix& Mix) {
  constexpr double BassGain = 0.16, PadGain = 0.09;
  constexpr std::array<double, PadTones> Pan{-0.4, 0, 0.4};
  TPhasor Bass;
  std::array<TPhasor, PadTones> Pad;
  Bass.Start(Chord.Bass, Frame0);
  for (size_t T = 0; T < PadTones; ++T)
    Pad[T].Start(Chord.Pad[T], Frame0);
  for (uint32_t I = 0; I < FramesPerSector; ++I) {
    const double Level = Envelope(Frame0 + I);
    const double B = BassGain * Level * Bass.Next();
    double Left = B, Right = B;
    for (size_t T = 0; T < PadTones; ++T) {
      const double V = PadGain * Level * Pad[T].Next();
      Left += V * (1 - Pan[T]);
      Right += V * (1 + Pan[T]);
    }
    Mix[2 * I] += Left;
    Mix[2 * I + 1] += Right;
  }
}

// Finds the figure note that Frame0 falls in and rebuilds that note's state as if it had played
// since NoteStart, so splitting a chord across sectors changes nothing.
void TChordSource::AddArpeggio(const TChord& Chord, uint64_t Frame0, uint64_t ChordStart,
                               TMix& Mix) const {
  constexpr double Gain = 0.14, Attack = 0.005 * SampleRate, Release = 0.01 * SampleRate;
  constexpr double DecayTime = 0.25 * SampleRate;
  const double Decay = std::exp(-1 / DecayTime);
  // A chord ends on a sector boundary, so its last note does too.
  uint64_t InChord = Frame0 - ChordStart;
  // The clamp gives the last note the remainder when FChordFrames is not a multiple of 8, and
  // EndOf stretches that note to the chord's end.
  uint64_t Note = std::min<uint64_t>(InChord / FNoteFrames, ArpNotes - 1);
  const auto EndOf = [&](uint64_t N) {
    return N + 1 == ArpNotes ? FChordFrames : (N + 1) * FNoteFrames;
  };
  uint64_t NoteStart = Note * FNoteFrames, NoteEnd = EndOf(Note);
  TPhasor Arp;
  Arp.Start(Chord.Arp[FFigure[Note]], Frame0);
  // exp(−age / DecayTime) is the value that multiplying by Decay once per frame since NoteStart
  // would have reached.
  double Level = std::exp(-static_cast<double>(InChord - NoteStart) / DecayTime);
  for (uint32_t I = 0; I < FramesPerSector; ++I, ++InChord) {
    // A note boundary inside the sector restarts the phasor at that frame and the decay at full
    // level.
    if (InChord == NoteEnd) {
      ++Note;
      NoteStart = NoteEnd;
      NoteEnd = EndOf(Note);
      Arp.Start(Chord.Arp[FFigure[Note]], Frame0 + I);
      Level = 1;
    }
    const double Age = static_cast<double>(InChord - NoteStart);
    // A linear 5 ms attack, a smooth 10 ms release that reaches zero at NoteEnd, and the
    // exponential decay, all multiplied together.
    const double V = Gain * Level * std::min(Age * (1 / Attack), 1.0) *
                     SmoothStep(static_cast<double>(NoteEnd - InChord) * (1 / Release)) *
                     Arp.Next();
    Level *= Decay;
    // Notes alternate between right and left.
    const double Pan = Note % 2 ? 0.3 : -0.3;
    Mix[2 * I] += V * (1 - Pan);
    Mix[2 * I + 1] += V * (1 + Pan);
  }
}

void TChordSource::Render(uint64_t First, size_t Count, uint8_t* Out) {
  // The track fades out over its last 1.5 s, or over the whole track if it is shorter.
  const double PerFadeFrame = 1 / std::min(1.5 * SampleRate, static_cast<double>(FTrackFrames));
  for (uint64_t Sector = First; Sector < First + Count; ++Sector) {
    const uint64_t Frame0 = Sector * FramesPerSector;
    // The chord is chosen by absolute frame. Index counts chords from the track's start, and
    // FChords cycles through all four.
    const uint64_t Index = Frame0 / FChordFrames, ChordStart = Index * FChordFrames;
    const TChord& Chord = FChords[Index % FChords.size()];
    TMix Mix{};
    AddPad(
        Chord, Frame0,
        [&](uint64_t Frame) {
          return SmoothStep(static_cast<double>(Frame - ChordStart) * (1 / Swell));
        },
        Mix);
    // The previous chord sounds only during the new chord's first Fade frames. The first chord has
    // no predecessor, hence Index > 0.
    if (Index > 0 && static_cast<double>(Frame0 - ChordStart) < Fade)
      AddPad(
          FChords[(Index - 1) % FChords.size()], Frame0,
          [&](uint64_t Frame) {
            return SmoothStep(1 - static_cast<double>(Frame - ChordStart) * (1 / Fade));
          },
          Mix);
    AddArpeggio(Chord, Frame0, ChordStart, Mix);
    for (uint32_t I = 0; I < FramesPerSector; ++I) {
      // Counts the frames left in the track, this one included, so the level is 1 until the fade
      // begins and smallest on the last frame.
      const double Level =
          SmoothStep(static_cast<double>(FTrackFrames - Frame0 - I) * PerFadeFrame);
      PutFrame(Out, Level * Mix[2 * I], Level * Mix[2 * I + 1]);
    }
  }
}

// Reads little-endian fields byte by byte, whatever the host order.
uint16_t Le16(const uint8_t* P) {
  return static_cast<uint16_t>(P[0] | P[1] << 8);
}

uint32_t Le32(const uint8_t* P) {
  return Le16(P) | uint32_t{Le16(P + 2)} << 16;
}

// The PCM of a RIFF WAVE file, which must be CD audio already; cut or padded with silence.
class TWavSource : public TAudioSource {
public:
  explicit TWavSource(const std::string& FileName);
  void Render(uint64_t First, size_t Count, uint8_t* Out) override;

private:
  bool ReadAt(uint64_t Offset, void* Buffer, size_t Count);
  void CheckFormat(uint64_t Offset, uint32_t Size);

  std::string FName;
  platform::TFileHandle FFile;
  // FDataStart is the PCM's byte offset in the file and FDataSize its length in bytes.
  uint64_t FDataStart = 0, FDataSize = 0;
};

// After the 12-byte RIFF header, walks the chunks in order, skipping any unknown ones, until the
// data chunk. The walk ends with a failed read when the file has no data chunk.
TWavSource::TWavSource(const std::string& FileName) : FName(FileName) {
  FFile = platform::FileOpen(FName, platform::TFileAccess::Read, platform::TFileShare::Read);
  if (!FFile.Valid())
    Fail("cannot open " + FName + ": " + platform::SysErrorMessage(errno));
  const int64_t FileSize = platform::FileSize(FFile.Get());
  uint8_t Head[12];
  if (!ReadAt(0, Head, sizeof Head) || std::memcmp(Head, "RIFF", 4) != 0 ||
      std::memcmp(Head + 8, "WAVE", 4) != 0)
    Fail(FName + ": not a RIFF WAVE file");

  bool HaveFormat = false;
  for (uint64_t At = sizeof Head;;) {
    uint8_t Chunk[8];
    if (!ReadAt(At, Chunk, sizeof Chunk))
      Fail(FName + ": no data chunk");
    const uint32_t Size = Le32(Chunk + 4);
    const uint64_t Body = At + sizeof Chunk;
    if (std::memcmp(Chunk, "fmt ", 4) == 0) {
      CheckFormat(Body, Size);
      HaveFormat = true;
    } else if (std::memcmp(Chunk, "data", 4) == 0) {
      if (!HaveFormat)
        Fail(FName + ": the data chunk comes before the fmt chunk");
      // Body + Size is computed in 64 bits, so a huge declared size cannot wrap past the check.
      if (Body + Size > static_cast<uint64_t>(FileSize))
        Fail(FName + ": the data chunk runs past the end of the file");
      // Frames are 4 bytes, so the data must hold whole frames.
      if (Size % 4 != 0)
        Fail(FName + ": the data chunk ends inside a sample frame");
      FDataStart = Body;
      FDataSize = Size;
      return;
    }
    // Chunks are padded to an even size.
    At = Body + Size + (Size & 1);
  }
}

// Reads up to 40 bytes into a zeroed buffer, so a plain 16-byte fmt chunk leaves the extension
// zero. For WAVE_FORMAT_EXTENSIBLE, the tag is taken from the sub-format's first two bytes, but
// only when the rest matches PcmGuidTail.
void TWavSource::CheckFormat(uint64_t Offset, uint32_t Size) {
  constexpr uint16_t Pcm = 1, Extensible = 0xFFFE;
  // The PCM sub-format of WAVE_FORMAT_EXTENSIBLE, after its first two bytes.
  constexpr uint8_t PcmGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                       0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  uint8_t Format[40] = {};
  if (Size < 16 || !ReadAt(Offset, Format, std::min<size_t>(Size, sizeof Format)))
    Fail(FName + ": the fmt chunk is too short");
  uint16_t Tag = Le16(Format);
  if (Tag == Extensible && Size >= 40 &&
      std::memcmp(Format + 26, PcmGuidTail, sizeof PcmGuidTail) == 0)
    Tag = Le16(Format + 24);
  const uint16_t Channels = Le16(Format + 2), BlockAlign = Le16(Format + 12);
  const uint16_t Bits = Le16(Format + 14);
  const uint32_t Rate = Le32(Format + 4);
  if (Tag == Pcm && Channels == 2 && Rate == 44100 && Bits == 16 && BlockAlign == 4)
    return;
  Fail(FName + ": format " + std::to_string(Tag) + ", " + std::to_string(Channels) + " channels, " +
       std::to_string(Rate) + " Hz, " + std::to_string(Bits) +
       "-bit; a CD track needs 16-bit stereo 44100 Hz PCM");
}

// False when the seek fails or fewer than Count bytes come back.
bool TWavSource::ReadAt(uint64_t Offset, void* Buffer, size_t Count) {
  return platform::FileSeek(FFile.Get(), static_cast<int64_t>(Offset),
                            platform::TSeekOrigin::Begin) >= 0 &&
         platform::FileRead(FFile.Get(), Buffer, Count) == static_cast<int64_t>(Count);
}

// Reads only what the data chunk holds and zero-fills the rest, so a longer track ends in silence.
// For example, a 1000-byte data chunk rendered from sector 0 yields those 1000 bytes and then
// zeros. errno is reset so that a short read with no error reports the file shrinking.
void TWavSource::Render(uint64_t First, size_t Count, uint8_t* Out) {
  const uint64_t Offset = First * SectorBytes, Wanted = Count * SectorBytes;
  const uint64_t Have = Offset < FDataSize ? std::min(FDataSize - Offset, Wanted) : 0;
  errno = 0;
  if (Have > 0 && !ReadAt(FDataStart + Offset, Out, Have))
    Fail("cannot read " + FName + ": " +
         (errno ? platform::SysErrorMessage(errno) : "the file got shorter"));
  std::memset(Out + Have, 0, Wanted - Have);
}

// Sectors matters only to the chord source, which fades out toward that length.
std::unique_ptr<TAudioSource> MakeSource(const TSourceSpec& Spec, uint32_t Sectors) {
  switch (Spec.Kind) {
  case TSourceKind::Sine:
    return std::make_unique<TSineSource>(Spec.Hz, Spec.Amplitude);
  case TSourceKind::Chord:
    return std::make_unique<TChordSource>(Spec.Seed, Sectors);
  case TSourceKind::Silence:
    return std::make_unique<TSilenceSource>();
  case TSourceKind::Noise:
    return std::make_unique<TNoiseSource>(Spec.Seed);
  case TSourceKind::Pattern:
    return std::make_unique<TPatternSource>(Spec.Seed);
  case TSourceKind::Quiet:
    return std::make_unique<TQuietSource>(Spec.Seed);
  case TSourceKind::Wav:
    return std::make_unique<TWavSource>(Spec.File);
  }
  return nullptr;
}

// Puts two decimal digits in two nibbles: 42 becomes 0x42. Value must be below 100.
uint8_t Bcd(uint64_t Value) {
  return static_cast<uint8_t>(Value / 10 << 4 | Value % 10);
}

// Blank MODE1 sectors: the sync pattern, the address on the disc and the mode; user data, EDC
// and ECC are zero.
void FillDataSectors(uint64_t Lsn, size_t Count, uint8_t* Out) {
  std::memset(Out, 0, Count * SectorBytes);
  for (size_t I = 0; I < Count; ++I, Out += SectorBytes) {
    // With bytes 0 and 11 left zero by the memset, this forms the 12-byte sync pattern.
    std::memset(Out + 1, 0xFF, 10);
    // Header addresses count the 2-second lead-in, so the disc's sector 0 is stamped 00:02:00.
    const uint64_t Address = Lsn + I + LeadIn;
    Out[12] = Bcd(Address / (60 * SectorsPerSecond));
    Out[13] = Bcd(Address / SectorsPerSecond % 60);
    Out[14] = Bcd(Address % SectorsPerSecond);
    Out[15] = 1;
  }
}

// A file of the image being made. It is removed when it goes unless kept, so that a failed run
// leaves no half-made image for a later one to take as done.
class TImageFile {
public:
  explicit TImageFile(std::string Name) : FName(std::move(Name)) {
    // Opened for exclusive use, so nothing else can open the file while it is written.
    FFile = platform::FileCreate(FName, platform::TFileShare::Exclusive);
    if (!FFile.Valid())
      Fail("cannot create " + FName + ": " + platform::SysErrorMessage(errno));
  }
  ~TImageFile() {
    if (!FKept)
      std::remove(FName.c_str());
  }
  TImageFile(const TImageFile&) = delete;
  TImageFile& operator=(const TImageFile&) = delete;

  void Keep() { FKept = true; }
  void Write(const void* Data, size_t Count) {
    // errno is reset so a short write that sets none is reported as a full disk (ENOSPC).
    errno = 0;
    if (platform::FileWrite(FFile.Get(), Data, Count) != static_cast<int64_t>(Count))
      Fail("cannot write " + FName + ": " + platform::SysErrorMessage(errno ? errno : ENOSPC));
  }

private:
  std::string FName;
  platform::TFileHandle FFile;
  bool FKept = false;
};

// Writes Count sectors in blocks, each made by Fill(its first sector's index, Sectors, Out).
template <typename TFill>
void WriteSectors(TImageFile& Bin, std::vector<uint8_t>& Buffer, uint64_t Count, TFill Fill) {
  for (uint64_t Done = 0; Done < Count;) {
    const size_t Block = static_cast<size_t>(std::min<uint64_t>(Count - Done, BlockSectors));
    Fill(Done, Block, Buffer.data());
    Bin.Write(Buffer.data(), Block * SectorBytes);
    Done += Block;
  }
}

// The cue sheet's CD-Text lines of one entry, at the indentation given.
std::string CueTextLines(const TCueText::TEntry& Entry, const std::string& Indent) {
  std::string Lines;
  const std::pair<const char*, const std::string*> Fields[] = {
      {"TITLE", &Entry.Title}, {"PERFORMER", &Entry.Performer}, {"SONGWRITER", &Entry.Songwriter}};
  for (const auto& [Keyword, Value] : Fields)
    if (!Value->empty())
      Lines += Indent + Keyword + " " + Quoted(*Value) + "\n";
  if (!Entry.Isrc.empty())
    Lines += Indent + "ISRC " + Entry.Isrc + "\n";
  return Lines;
}

// Names the BIN by file name alone, so the cue sheet and BIN must stay in the same directory.
// Times are the sector positions in Layout, counted from the start of the BIN without the lead-in.
// Text.Tracks may be shorter than Tracks.
std::string CueSheet(const std::vector<TTrackSpec>& Tracks, const TDiscLayout& Layout,
                     const TCueText& Text) {
  std::string Cue = Text.Catalog.empty() ? "" : "CATALOG " + Text.Catalog + "\n";
  Cue += CueTextLines(Text.Album, "");
  Cue += "FILE " + Quoted(std::filesystem::path(Layout.BinFile).filename().string()) + " BINARY\n";
  for (size_t I = 0; I < Tracks.size(); ++I) {
    char Number[24];
    std::snprintf(Number, sizeof Number, "%02zu", I + 1);
    Cue += "  TRACK " + std::string(Number) + (Tracks[I].Data ? " MODE1/2352\n" : " AUDIO\n");
    if (I < Text.Tracks.size())
      Cue += CueTextLines(Text.Tracks[I], "    ");
    if (Tracks[I].CopyPermitted || Tracks[I].PreEmphasis)
      Cue += std::string("    FLAGS") + (Tracks[I].CopyPermitted ? " DCP" : "") +
             (Tracks[I].PreEmphasis ? " PRE" : "") + "\n";
    if (Tracks[I].Pregap > 0)
      Cue += "    INDEX 00 " + Msf(Layout.Starts[I] - Tracks[I].Pregap) + "\n";
    Cue += "    INDEX 01 " + Msf(Layout.Starts[I]) + "\n";
    for (size_t J = 0; J < Layout.Indexes[I].size(); ++J) {
      char Number[24];
      std::snprintf(Number, sizeof Number, "%02zu", J + 2);
      Cue += "    INDEX " + std::string(Number) + " " + Msf(Layout.Indexes[I][J]) + "\n";
    }
  }
  return Cue;
}

// Each audio track's sources: of its pregap, and of its audio from INDEX 01 on.
struct TTrackSources {
  std::unique_ptr<TAudioSource> Pregap, Audio;
};

// The BIN is made first and the cue sheet only after every sector is written. Both are kept only
// at the end, so an exception anywhere removes whichever of them exists.
void WriteImage(const std::vector<TTrackSpec>& Tracks, const std::vector<TTrackSources>& Sources,
                const TDiscLayout& Layout, const TCueText& Text) {
  TImageFile Bin(Layout.BinFile);
  std::vector<uint8_t> Buffer(BlockSectors * SectorBytes);
  for (size_t I = 0; I < Tracks.size(); ++I) {
    const TTrackSpec& Track = Tracks[I];
    const uint64_t Start = Layout.Starts[I], GapStart = Start - Track.Pregap;
    // Binds the filler to an absolute sector, so header addresses run on without a break from a
    // data track's pregap into its body.
    const auto Data = [](uint64_t Lsn) {
      return [Lsn](uint64_t Index, size_t Count, uint8_t* Out) {
        FillDataSectors(Lsn + Index, Count, Out);
      };
    };
    if (Track.Data) {
      WriteSectors(Bin, Buffer, Track.Pregap, Data(GapStart));
      WriteSectors(Bin, Buffer, Track.Sectors, Data(Start));
      continue;
    }
    WriteSectors(Bin, Buffer, Track.Pregap, [&](uint64_t Index, size_t Count, uint8_t* Out) {
      Sources[I].Pregap->Render(Index, Count, Out);
    });
    WriteSectors(Bin, Buffer, Track.Sectors, [&](uint64_t Index, size_t Count, uint8_t* Out) {
      Sources[I].Audio->Render(Index, Count, Out);
    });
  }
  const std::string Cue = CueSheet(Tracks, Layout, Text);
  TImageFile CueFile(Layout.CueFile);
  CueFile.Write(Cue.data(), Cue.size());
  Bin.Keep();
  CueFile.Keep();
}

// Swaps the cue sheet's extension for .bin. A cue sheet already named .bin is refused, and a '"'
// is refused because the FILE line quotes the name without escaping it.
std::string BinFileFor(const std::string& CueFile) {
  std::filesystem::path Bin(CueFile);
  Bin.replace_extension(".bin");
  if (Bin == std::filesystem::path(CueFile))
    Fail("the CUE sheet " + CueFile + " would be overwritten by its BIN file");
  if (Bin.filename().string().find('"') != std::string::npos)
    Fail("a CUE sheet cannot name a file with a '\"' in it: " + Bin.string());
  return Bin.string();
}

// "A,B,C", each taken by Parse.
template <typename TParse> auto ParseList(std::string_view Text, TParse Parse) {
  std::vector<decltype(Parse(Text))> Items;
  for (size_t At = 0; At <= Text.size();) {
    const size_t End = std::min(Text.find(',', At), Text.size());
    Items.push_back(Parse(Text.substr(At, End - At)));
    At = End + 1;
  }
  return Items;
}

// A flag given twice just sets the same field again.
void ParseFlags(std::string_view Text, TTrackSpec& Track) {
  for (const std::string_view Flag : ParseList(Text, [](std::string_view F) { return F; })) {
    if (Flag == "PRE")
      Track.PreEmphasis = true;
    else if (Flag == "DCP")
      Track.CopyPermitted = true;
    else
      Fail("unknown flag " + Quoted(Flag) + " (PRE or DCP)");
  }
}

// A line is "audio|data LENGTH", any options, then, for audio only, the source.
TTrackSpec ParseTrack(std::string_view Line) {
  TTrackSpec Track;
  std::string_view Rest = Line;
  const std::string_view Kind = NextWord(Rest);
  if (Kind != "audio" && Kind != "data")
    Fail(Quoted("audio") + " or " + Quoted("data") + " expected, not " + Quoted(Kind));
  Track.Data = Kind == "data";
  const std::string_view Length = NextWord(Rest);
  if (Length.empty())
    Fail("the track's length in sectors is missing");
  Track.Sectors = ParseLength(Length);
  if (Track.Sectors == 0)
    Fail("a track needs at least 1 sector");
  // Options, each a word with '=', in any order before the source.
  for (std::string_view Word = Rest.substr(0, Rest.find_first_of(" \t"));
       Word.find('=') != std::string_view::npos; Word = Rest.substr(0, Rest.find_first_of(" \t"))) {
    NextWord(Rest);
    const std::string_view Key = Word.substr(0, Word.find('=') + 1);
    const std::string_view Value = Word.substr(Key.size());
    if (Key == "pregap=")
      Track.Pregap = ParseLength(Value);
    else if (Key == "index=")
      Track.Indexes = ParseList(Value, ParseLength);
    else if (Key == "flags=")
      ParseFlags(Value, Track);
    else
      Fail("unknown option " + Quoted(Word) + " (pregap=, index= or flags=)");
  }
  if (Track.Data) {
    if (!Rest.empty())
      Fail("a data track takes no audio source, but " + Quoted(Rest) + " follows");
    Track.Source.clear();
    return Track;
  }
  // The parsed source is thrown away: this only rejects bad syntax while the line number is known.
  // An audio line with no source fails here as a missing source.
  ParseSource(Rest);
  Track.Source = Rest;
  return Track;
}

// "pregap N SOURCE...", after its keyword.
std::pair<uint32_t, std::string> ParsePregapLine(std::string_view Rest) {
  const std::string_view Length = NextWord(Rest);
  if (Length.empty())
    Fail("the pregap's length in sectors is missing");
  const uint32_t Sectors = ParseLength(Length);
  if (Sectors == 0)
    Fail("a pregap line needs at least 1 sector");
  ParseSource(Rest);
  return {Sectors, std::string(Rest)};
}

bool IsDigit(char C) {
  return C >= '0' && C <= '9';
}

// A text a cue sheet can hold between its quotes.
void CheckCueText(std::string_view What, std::string_view Text) {
  for (const char C : Text)
    if (C == '"' || static_cast<unsigned char>(C) < 0x20 || C == 0x7F)
      Fail(std::string(What) + " " + Quoted(Text) +
           ": a cue sheet's text cannot hold a '\"' or a control character");
}

void CheckCatalog(std::string_view Catalog) {
  if (Catalog.size() != 13 || !std::all_of(Catalog.begin(), Catalog.end(), IsDigit))
    Fail("the catalogue number " + Quoted(Catalog) + " is not 13 digits");
}

// Country, owner, year and number: "USRC17607839".
void CheckIsrc(std::string_view Isrc) {
  // The first two characters are uppercase letters, the next three are uppercase letters or
  // digits, and the last seven are digits.
  const auto Upper = [](char C) { return C >= 'A' && C <= 'Z'; };
  const auto Alnum = [&](char C) { return Upper(C) || IsDigit(C); };
  if (Isrc.size() != 12 || !Upper(Isrc[0]) || !Upper(Isrc[1]) ||
      !std::all_of(Isrc.begin() + 2, Isrc.begin() + 5, Alnum) ||
      !std::all_of(Isrc.begin() + 5, Isrc.end(), IsDigit))
    Fail("the ISRC " + Quoted(Isrc) +
         " is not two letters, three letters or digits, and seven digits");
}

void CheckCueEntry(const TCueText::TEntry& Entry) {
  CheckCueText("the title", Entry.Title);
  CheckCueText("the performer", Entry.Performer);
  CheckCueText("the songwriter", Entry.Songwriter);
  if (!Entry.Isrc.empty())
    CheckIsrc(Entry.Isrc);
}

// Repeats the checks ParseTextLine makes, so a TCueText handed straight to WriteDiscImage meets
// the same rules.
void CheckCueText(const TCueText& Text, size_t TrackCount) {
  if (!Text.Catalog.empty())
    CheckCatalog(Text.Catalog);
  CheckCueEntry(Text.Album);
  if (!Text.Album.Isrc.empty())
    Fail("a disc has no ISRC of its own; its tracks have");
  if (Text.Tracks.size() > TrackCount)
    Fail("text for " + std::to_string(Text.Tracks.size()) + " tracks of a disc of " +
         std::to_string(TrackCount));
  for (size_t I = 0; I < Text.Tracks.size(); ++I) {
    try {
      CheckCueEntry(Text.Tracks[I]);
    } catch (const std::runtime_error& Error) {
      Fail("track " + std::to_string(I + 1) + ": " + Error.what());
    }
  }
}

// A line of the disc's or a track's text; false when Line is no such line. Line still holds
// its comment, since a quoted text may hold a '#'.
bool ParseTextLine(std::string_view Line, size_t Tracks, TCueText& Text) {
  std::string_view Rest = Line;
  const std::string_view Keyword = NextWord(Rest);
  const bool Disc = Tracks == 0;
  TCueText::TEntry* Entry = nullptr;
  if (Disc) {
    Entry = &Text.Album;
  } else {
    // Grows the list so that a text line always applies to the track just before it, even when
    // earlier tracks have no text.
    if (Text.Tracks.size() < Tracks)
      Text.Tracks.resize(Tracks);
    Entry = &Text.Tracks[Tracks - 1];
  }
  std::string* Field = Keyword == "title"        ? &Entry->Title
                       : Keyword == "performer"  ? &Entry->Performer
                       : Keyword == "songwriter" ? &Entry->Songwriter
                       : Keyword == "isrc"       ? &Entry->Isrc
                       : Keyword == "catalog"    ? &Text.Catalog
                                                 : nullptr;
  if (!Field)
    return false;
  if (Keyword == "catalog" && !Disc)
    Fail("the catalogue number belongs before the first track");
  if (Keyword == "isrc" && Disc)
    Fail("an ISRC belongs after its track");
  if (!Rest.empty() && Rest.front() == '"') {
    const size_t Close = Rest.find('"', 1);
    if (Close == std::string_view::npos)
      Fail("the text " + std::string(Rest) + " has no closing '\"'");
    const std::string_view After = Trim(Rest.substr(Close + 1));
    if (!After.empty() && After.front() != '#')
      Fail(Quoted(After) + " follows the text");
    *Field = Rest.substr(1, Close - 1);
  } else {
    *Field = Trim(Rest.substr(0, Rest.find('#')));
  }
  if (Field->empty())
    Fail(std::string(Keyword) + " needs a text");
  if (Keyword == "catalog")
    CheckCatalog(*Field);
  else if (Keyword == "isrc")
    CheckIsrc(*Field);
  else
    CheckCueText(std::string("the ") + std::string(Keyword), *Field);
  return true;
}

// Index points must rise strictly and lie from 1 to Sectors − 1, counted from INDEX 01. A track of
// 10 sectors accepts 3,7 but rejects 0, 10, and 7,3.
void CheckTrack(const TTrackSpec& Track) {
  if (Track.Sectors == 0)
    Fail("a track needs at least 1 sector");
  if (Track.Data && Track.PreEmphasis)
    Fail("a data track has no pre-emphasis");
  if (Track.Data && Track.PregapSource != "silence")
    Fail("a data track's pregap holds no audio");
  // INDEX 02 to 99.
  if (Track.Indexes.size() > 98)
    Fail("a track has at most 98 index points after INDEX 01");
  for (size_t I = 0; I < Track.Indexes.size(); ++I)
    if (Track.Indexes[I] == 0 || Track.Indexes[I] >= Track.Sectors ||
        (I > 0 && Track.Indexes[I] <= Track.Indexes[I - 1]))
      Fail("index points go up inside the track, after INDEX 01: " +
           std::to_string(Track.Indexes[I]) + " of a track of " + std::to_string(Track.Sectors) +
           " sectors");
}

} // namespace

// The stream is SplitMix outputs laid end to end in little-endian order, so any slice can be made
// alone. For example, Offset 13 with 5 bytes takes bytes 5 to 7 of output 1, then bytes 0 and 1 of
// output 2.
void FillPattern(uint64_t Seed, uint64_t Offset, std::span<uint8_t> Bytes) {
  uint8_t* Out = Bytes.data();
  for (size_t Left = Bytes.size(); Left > 0;) {
    // Byte Offset is byte Offset % 8 of output Offset / 8, little-endian.
    const uint64_t Word = SplitMix(Seed, Offset / 8);
    uint8_t WordBytes[8];
    std::memcpy(WordBytes, &Word, sizeof Word);
    const size_t Skip = Offset % 8, Take = std::min<size_t>(8 - Skip, Left);
    std::memcpy(Out, WordBytes + Skip, Take);
    Out += Take;
    Offset += Take;
    Left -= Take;
  }
}

// Checks the text, the track count and the total length, names the files, builds every source, and
// works out the layout. Only then does it write, so a bad track or unreadable WAV leaves no file
// behind.
TDiscLayout WriteDiscImage(const std::vector<TTrackSpec>& Tracks, const std::string& CueFile,
                           const TCueText& Text) {
  if (Tracks.empty())
    Fail("a disc needs at least one track");
  CheckCueText(Text, Tracks.size());
  if (Tracks.size() > MaxTracks)
    Fail(std::to_string(Tracks.size()) + " tracks: a disc holds at most 99");
  uint64_t Length = 0;
  for (const TTrackSpec& Track : Tracks)
    Length += uint64_t{Track.Pregap} + Track.Sectors;
  if (Length > MaxDiscSectors)
    Fail("the disc is " + Msf(Length) + " long; counting the 2 seconds before track 1 it " +
         "must end by 99:59:74, so it holds at most " + Msf(MaxDiscSectors));

  TDiscLayout Layout;
  Layout.CueFile = CueFile;
  Layout.BinFile = BinFileFor(CueFile);
  // Every source, and so every WAV file, is checked before a file is made.
  std::vector<TTrackSources> Sources;
  // At fits in 32 bits because the total was checked against MaxDiscSectors.
  uint32_t At = 0;
  for (size_t I = 0; I < Tracks.size(); ++I) {
    const TTrackSpec& Track = Tracks[I];
    try {
      CheckTrack(Track);
      Sources.emplace_back();
      if (!Track.Data) {
        // A pregap source is made for the pregap's own length, so a chord pregap fades out where
        // the track starts.
        Sources.back().Pregap = MakeSource(ParseSource(Track.PregapSource), Track.Pregap);
        Sources.back().Audio = MakeSource(ParseSource(Track.Source), Track.Sectors);
      }
    } catch (const std::runtime_error& Error) {
      Fail("track " + std::to_string(I + 1) + ": " + Error.what());
    }
    At += Track.Pregap;
    Layout.Starts.push_back(At);
    Layout.Indexes.emplace_back();
    for (const uint32_t Index : Track.Indexes)
      Layout.Indexes.back().push_back(At + Index);
    At += Track.Sectors;
  }
  // LeadOut is the sector just after the last track.
  Layout.LeadOut = At;
  WriteImage(Tracks, Sources, Layout, Text);
  return Layout;
}

// Blank and comment-only lines still count toward LineNumber, so error messages point at the line
// as an editor numbers it. CueText is filled only when the whole description parses.
std::vector<TTrackSpec> ParseDiscDescription(std::string_view Text, TCueText* CueText) {
  std::vector<TTrackSpec> Tracks;
  TCueText Texts;
  // A "pregap" line's, for the track after it.
  std::optional<std::pair<uint32_t, std::string>> Pregap;
  size_t LineNumber = 0;
  while (!Text.empty()) {
    ++LineNumber;
    const size_t End = std::min(Text.find('\n'), Text.size());
    std::string_view Line = Text.substr(0, End);
    // A last line with no '\n' is taken whole.
    Text.remove_prefix(std::min(End + 1, Text.size()));
    const std::string_view WithComment = Trim(Line);
    Line = Trim(Line.substr(0, Line.find('#')));
    if (Line.empty())
      continue;
    try {
      // Gets the line with its comment, because a quoted text may hold a '#'.
      if (ParseTextLine(WithComment, Tracks.size(), Texts))
        continue;
      std::string_view Rest = Line;
      if (NextWord(Rest) == "pregap") {
        if (Pregap)
          Fail("two pregap lines before one track");
        Pregap = ParsePregapLine(Rest);
        continue;
      }
      Tracks.push_back(ParseTrack(Line));
      if (Pregap) {
        if (Tracks.back().Data || Tracks.back().Pregap > 0)
          Fail("the pregap line before it gives this track's pregap, which must be audio and "
               "have no pregap= of its own");
        // std::exchange empties Pregap, so the next track does not inherit this pregap line.
        std::tie(Tracks.back().Pregap, Tracks.back().PregapSource) = *std::exchange(Pregap, {});
      }
      // Checked here, not just in WriteDiscImage, so that the error names the line of the 100th
      // track.
      if (Tracks.size() > MaxTracks)
        Fail("a disc holds at most 99 tracks");
    } catch (const std::runtime_error& Error) {
      Fail("line " + std::to_string(LineNumber) + ": " + Error.what());
    }
  }
  if (Tracks.empty())
    Fail("the description has no tracks");
  if (Pregap)
    Fail("the last pregap line has no track after it");
  if (CueText)
    *CueText = std::move(Texts);
  return Tracks;
}

} // namespace tools
