/*
 * Passes the source's stream on unchanged while telling each observer of the opening, of every
 * non-empty chunk and of the closing. Init marks the tap busy and sized from its source, GetData
 * requires that busy state and advances the position by the bytes handed on, and Flush clears
 * both.
 */
#include "audio/core/TapInput.h"

#include <algorithm>

void TTapInput::AddObserver(TObserver* Value) {
  // A pointer already present is not added again, so no observer sees a chunk twice.
  if (std::find(FObservers.begin(), FObservers.end(), Value) == FObservers.end())
    FObservers.push_back(Value);
}

void TTapInput::RemoveObserver(TObserver* Value) {
  std::erase(FObservers, Value);
}

void TTapInput::InitInternal() {
  if (Busy())
    throw EAuException("The component is busy");
  if (!FSource)
    throw EAuException("Input is not assigned");
  FSource->Init();
  SetStreamSize(FSource->Size());
  SetStreamPosition(0);
  SetBusy(true);
  for (TObserver* Observer : FObservers)
    Observer->Opened(FSource->Size());
}

void TTapInput::GetDataInternal(const uint8_t*& Buffer, uint32_t& Bytes) {
  if (!Busy())
    throw EAuException("The Stream is not opened");
  FSource->GetData(Buffer, Bytes);
  if (Bytes > 0)
    for (TObserver* Observer : FObservers)
      Observer->Passed({Buffer, Bytes});
  AdvanceStreamPosition(Bytes);
}

void TTapInput::FlushInternal() {
  // Only a run that Init opened has a source to close.
  if (!Busy())
    return;
  FSource->Flush();
  SetBusy(false);
  SetStreamSize(0);
  for (TObserver* Observer : FObservers)
    Observer->Closed();
}
