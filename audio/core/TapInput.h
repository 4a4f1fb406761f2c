#pragma once

#include "audio/core/ACS_Classes.h"

#include <cstdint>
#include <span>
#include <vector>

// Hands another input's bytes on unchanged and shows them to its observers on the way, so that a
// rip is checked (and measured) from the very bytes its writer takes, without a second read.
//
// The stream hooks and the observers' calls run on the worker of the output that pulls from the
// tap; the source and the observers are set on the user-interface thread while nothing pulls.
class TTapInput : public TAuInput {
public:
  class TObserver {
  public:
    virtual ~TObserver() = default;
    // The source is open; Size is its stream size in bytes.
    virtual void Opened(int64_t Size) = 0;
    virtual void Passed(std::span<const uint8_t> Bytes) = 0;
    // The source is closed: no more bytes come for this run.
    virtual void Closed() = 0;
  };

  explicit TTapInput(TComponent* AOwner) : TAuInput(AOwner) {}

  TAuInput* Source() const { return FSource; }
  void SetSource(TAuInput* Value);
  // Observers see the bytes in the order they were added; each is added once at most.
  void AddObserver(TObserver* Value);
  void RemoveObserver(TObserver* Value);

  int32_t GetBPS() override { return FSource ? FSource->GetBPS() : 0; }
  int32_t GetCh() override { return FSource ? FSource->GetCh() : 0; }
  int32_t GetSR() override { return FSource ? FSource->GetSR() : 0; }
  int32_t GetTotalTime() override { return FSource ? FSource->GetTotalTime() : 0; }
  int64_t GetTotalSamples() override { return FSource ? FSource->GetTotalSamples() : 0; }
  // A stop of the writer must reach the source, which may be waiting on a drive.
  void Interrupt() override {
    if (FSource)
      FSource->Interrupt();
  }

protected:
  void InitInternal() override;
  void FlushInternal() override;
  void GetDataInternal(const uint8_t*& Buffer, uint32_t& Bytes) override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  // Changed only while no output pulls; read by the worker during a run.
  TAuInput* FSource = nullptr;
  std::vector<TObserver*> FObservers;
};
