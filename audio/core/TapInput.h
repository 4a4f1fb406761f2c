#pragma once

#include "audio/core/SourcedInput.h"

#include <cstdint>
#include <span>
#include <vector>

// Hands another input's bytes on unchanged and shows them to its observers on the way, so that a
// rip is checked (and measured) from the very bytes its writer takes, without a second read.
//
// The stream hooks and the observers' calls run on the worker of the output that pulls from the
// tap; the source and the observers are set on the user-interface thread while nothing pulls.
class TTapInput : public TSourcedInput {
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

  explicit TTapInput(TComponent* AOwner) : TSourcedInput(AOwner) {}

  // Observers see the bytes in the order they were added; each is added once at most.
  void AddObserver(TObserver* Value);
  void RemoveObserver(TObserver* Value);

protected:
  void InitInternal() override;
  void FlushInternal() override;
  void GetDataInternal(const uint8_t*& Buffer, uint32_t& Bytes) override;

private:
  // Changed only while no output pulls; read by the worker during a run.
  std::vector<TObserver*> FObservers;
};
