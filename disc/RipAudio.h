#pragma once

#include "disc/CtdbToc.h"

#include "platform/File.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

// The samples of a rip, kept for the CUETools database's repair: the disc's audio stream as the
// writers got it, read back after the batch.
namespace disc {

// Where a repair reads the rip's stream of audio.
class TRipAudio {
public:
  virtual ~TRipAudio() = default;
  // Bytes of the stream from byte At (4 a stereo sample); false when they cannot all be read.
  virtual bool Read(int64_t At, std::span<uint8_t> Out) const = 0;
};

// The rip's stream in a file of the cache folder, written track by track during a batch and
// removed with the keeper. It holds at most the disc's stream: bytes past a track's length are
// not kept. The file is locked while its keeper lives, so files that a program which died left
// behind are told apart and removed (by the next keeper, or RemoveStaleKeptAudio at start).
// Written on one thread, then read once the writing is over.
class TKeptAudio final : public TRipAudio {
public:
  // Null, with the reason, when no file can be made.
  static std::unique_ptr<TKeptAudio> Create(const TCtdbLayout& Layout, std::string& Error);
  ~TKeptAudio() override;
  TKeptAudio(const TKeptAudio&) = delete;
  TKeptAudio& operator=(const TKeptAudio&) = delete;

  // Track is an audio track's index in the layout; a track written again replaces its bytes.
  void StartTrack(size_t Track);
  void Add(std::span<const uint8_t> Bytes);
  void EndTrack();
  // Every track was written whole (and no write failed).
  bool Whole() const;
  // Why a write failed ("No space left on device"); empty when none did.
  const std::string& Error() const { return FError; }
  const std::string& Path() const { return FPath; }

  bool Read(int64_t At, std::span<uint8_t> Out) const override;
  // Writes repaired bytes back over the stream.
  bool Write(int64_t At, std::span<const uint8_t> Bytes);

private:
  TKeptAudio(TCtdbLayout Layout, std::string Path, platform::TFileHandle File);
  void Fail(int Error);

  TCtdbLayout FLayout;
  std::string FPath;
  platform::TFileHandle FFile;
  std::vector<bool> FWhole;
  size_t FTrack = 0;
  int64_t FWritten = 0; // bytes of the running track
  std::string FError;
};

// The folder of kept audio, in the cache folder.
std::string KeptAudioFolder();
// Removes the files of kept audio whose keepers are gone (a program that died).
void RemoveStaleKeptAudio();

} // namespace disc
