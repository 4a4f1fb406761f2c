#include "audio/core/TapInput.h"

void TTapInput::SetSource(TAuInput* Value) {
  if (FSource == Value)
    return;
  if (FSource)
    RemoveFreeNotification(FSource);
  FSource = Value;
  if (FSource)
    FreeNotification(FSource);
}

void TTapInput::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent == FSource)
    FSource = nullptr;
  TAuInput::Notification(AComponent, Operation);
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
  if (FObserver)
    FObserver->Opened(FSource->Size());
}

void TTapInput::GetDataInternal(const uint8_t*& Buffer, uint32_t& Bytes) {
  if (!Busy())
    throw EAuException("The Stream is not opened");
  FSource->GetData(Buffer, Bytes);
  if (FObserver && Bytes > 0)
    FObserver->Passed({Buffer, Bytes});
  AdvanceStreamPosition(Bytes);
}

void TTapInput::FlushInternal() {
  // Only a run that Init opened has a source to close.
  if (!Busy())
    return;
  FSource->Flush();
  SetBusy(false);
  SetStreamSize(0);
  if (FObserver)
    FObserver->Closed();
}
