/*
 * Tracks the wrapped source input, registering for its free notification so the pointer is cleared
 * when that source is destroyed.
 */
#include "audio/core/SourcedInput.h"

void TSourcedInput::SetSource(TAuInput* Value) {
  if (FSource == Value)
    return;
  if (FSource)
    RemoveFreeNotification(FSource);
  FSource = Value;
  if (FSource)
    FreeNotification(FSource);
}

void TSourcedInput::Notification(TComponent* AComponent, TOperation Operation) {
  // Clearing here keeps GetData from calling into a destroyed source.
  if (Operation == opRemove && AComponent == FSource)
    FSource = nullptr;
  TAuInput::Notification(AComponent, Operation);
}
