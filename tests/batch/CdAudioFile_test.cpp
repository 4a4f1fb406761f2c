// Files decoded as CD audio through FFmpeg: lossless files made by the flac and sox tools give
// back their exact samples; what cannot hold a CD's samples is refused with its reason, and a
// damaged FLAC frame stops the decoding where it lies.
#include "batch/CdAudioFile.h"

#include "tests/support/Command.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

namespace {

using TEnd = batch::TCdAudioDecoding::TEnd;

constexpr size_t Frames = 30000;
constexpr const char* FlacCommand =
    "flac -s --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 "
    "--sample-rate=44100 -o {out} {pcm}";

// Stereo frames that change every sample, both channels apart.
std::vector<uint8_t> Pcm() {
  std::vector<uint8_t> Bytes(Frames * 4);
  for (size_t I = 0; I < Bytes.size(); ++I)
    Bytes[I] = static_cast<uint8_t>(I * 7919 >> 3 ^ I * 31);
  return Bytes;
}

class CdAudioFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    const std::vector<uint8_t> Bytes = Pcm();
    std::ofstream(Folder.File("cd.raw"), std::ios::binary)
        .write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
  }

  // Runs Command with {raw} for sox's reading of the samples, {pcm} for their file and {out} for
  // Name in the folder.
  std::string Make(const std::string& Name, std::string Command) {
    const std::pair<std::string, std::string> Words[] = {
        {"{raw}", "-t raw -r 44100 -e signed -b 16 -c 2 " + Folder.File("cd.raw")},
        {"{pcm}", Folder.File("cd.raw")},
        {"{out}", ShellQuoted(Folder.File(Name))}};
    for (const auto& [Word, Value] : Words)
      if (const size_t At = Command.find(Word); At != std::string::npos)
        Command.replace(At, Word.size(), Value);
    CheckedOutput(Command + " 2>&1");
    return Folder.File(Name);
  }

  struct TDecoded {
    batch::TCdAudioDecoding Result;
    std::vector<uint8_t> Bytes;
  };
  static TDecoded Decode(const std::string& File) {
    TDecoded Decoded;
    Decoded.Result = batch::DecodeCdAudio(File, [&](std::span<const uint8_t> Bytes) {
      Decoded.Bytes.insert(Decoded.Bytes.end(), Bytes.begin(), Bytes.end());
    });
    return Decoded;
  }

  TTempDir Folder;
};

TEST_F(CdAudioFileTest, LosslessFilesGiveBackTheirExactSamples) {
  const std::string Flac = Folder.File("cd.flac");
  CheckedOutput("flac -s --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 "
                "--sample-rate=44100 -o " +
                Flac + " " + Folder.File("cd.raw"));
  for (const std::string& File : {Flac, Make("cd.wav", "sox {raw} {out}")}) {
    const TDecoded Decoded = Decode(File);
    EXPECT_EQ(Decoded.Result.End, TEnd::Whole) << File << ": " << Decoded.Result.Reason;
    EXPECT_EQ(Decoded.Result.Samples, Frames) << File;
    EXPECT_TRUE(Decoded.Bytes == Pcm()) << File << ": " << Decoded.Bytes.size() << " bytes";
  }
}

TEST_F(CdAudioFileTest, WhatCannotHoldACdsSamplesIsRefusedWithItsReason) {
  std::ofstream(Folder.File("notes.flac")) << "Not audio at all, only a text.\n";
  std::ofstream(Folder.File("empty.wav"));
  const struct {
    std::string File;
    const char* Reason;
  } Cases[] = {
      {Folder.File("notes.flac"), "it is not an audio file"},
      {Folder.File("empty.wav"), "it is not an audio file"},
      {Folder.File("gone.flac"), "it cannot be opened: No such file or directory"},
      {Make("48k.wav", "sox {raw} {out} rate 48000"), "it is sampled at 48000 Hz, not 44100 Hz"},
      {Make("mono.flac", "sox {raw} -c 1 {out}"), "it has 1 channel, not 2"},
      {Make("24bit.flac", "sox {raw} -b 24 {out}"), "its samples are 24-bit, not 16-bit"},
      {Make("8bit.wav", "sox {raw} -b 8 {out}"), "its samples are 8-bit, not 16-bit"},
      {Make("cd.mp3",
            "lame --silent -r -s 44.1 --bitwidth 16 --signed --little-endian {pcm} {out}"),
       "it is mp3, a lossy format, whose samples are not the disc's"},
      {Make("cd.ogg", "sox {raw} {out}"),
       "it is vorbis, a lossy format, whose samples are not the disc's"},
  };
  for (const auto& Case : Cases) {
    const TDecoded Decoded = Decode(Case.File);
    EXPECT_EQ(Decoded.Result.End, TEnd::Refused) << Case.File;
    EXPECT_EQ(Decoded.Result.Reason, Case.Reason) << Case.File;
    EXPECT_EQ(Decoded.Result.Samples, 0u) << Case.File;
    EXPECT_TRUE(Decoded.Bytes.empty()) << Case.File;
  }
}

// FLAC's frames carry CRCs: a changed byte in the middle of the file is found in its frame, and
// the samples before it came out as they were.
TEST_F(CdAudioFileTest, ADamagedFlacFrameStopsTheDecodingWhereItLies) {
  const std::string Flac = Folder.File("cd.flac");
  CheckedOutput("flac -s --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 "
                "--sample-rate=44100 --blocksize=4608 -o " +
                Flac + " " + Folder.File("cd.raw"));
  std::fstream File(Flac, std::ios::in | std::ios::out | std::ios::binary);
  File.seekg(0, std::ios::end);
  const std::streamoff Middle = File.tellg() / 2;
  File.seekg(Middle);
  const char Byte = static_cast<char>(File.get() ^ 0x10);
  File.seekp(Middle);
  File.put(Byte);
  File.close();
  const TDecoded Decoded = Decode(Flac);
  EXPECT_EQ(Decoded.Result.End, TEnd::Broken) << Decoded.Result.Reason;
  EXPECT_EQ(Decoded.Result.Reason.rfind("it is damaged after 00:0", 0), 0u)
      << Decoded.Result.Reason;
  EXPECT_GT(Decoded.Result.Samples, 0u);
  EXPECT_LT(Decoded.Result.Samples, Frames);
  const std::vector<uint8_t> Whole = Pcm();
  EXPECT_TRUE(std::equal(Decoded.Bytes.begin(), Decoded.Bytes.end(), Whole.begin()));
}

} // namespace
