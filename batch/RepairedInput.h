#pragma once

#include "audio/core/ACS_Classes.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// A track's repaired audio as a source for its writer: 16-bit stereo 44100 Hz PCM read through
// a function, so that the file is written again in its format from the repaired bytes.
//
// The stream hooks run on the worker of the output that pulls from it; the track is set on the
// user-interface thread while nothing pulls.
class TRepairedInput : public TAuInput {
public:
  // Reads Out.size() bytes of the track from byte At; false when they cannot be read.
  using TReader = std::function<bool(int64_t At, std::span<uint8_t> Out)>;

  explicit TRepairedInput(TComponent* AOwner) : TAuInput(AOwner) {}

  void SetTrack(TReader Reader, int64_t Bytes);

  int32_t GetBPS() override { return 16; }
  int32_t GetCh() override { return 2; }
  int32_t GetSR() override { return 44100; }
  int64_t GetTotalSamples() override { return FBytes / 4; }
  int32_t GetTotalTime() override { return static_cast<int32_t>(FBytes / 4 / 44100); }

protected:
  void InitInternal() override;
  void FlushInternal() override;
  void GetDataInternal(const uint8_t*& Buffer, uint32_t& Bytes) override;

private:
  TReader FReader;
  int64_t FBytes = 0;
  // Worker only, during a run.
  int64_t FAt = 0;
  std::vector<uint8_t> FBuffer;
};
