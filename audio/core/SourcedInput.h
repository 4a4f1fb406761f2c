#pragma once

#include "audio/core/ACS_Classes.h"

// An input that hands on another input's stream, its source, and takes its format from it: the
// base of the inputs between a CD input and a writer. A source removed is forgotten.
//
// The source is set on the user-interface thread while nothing pulls.
class TSourcedInput : public TAuInput {
public:
  explicit TSourcedInput(TComponent* AOwner) : TAuInput(AOwner) {}

  TAuInput* Source() const { return FSource; }
  void SetSource(TAuInput* Value);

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
  void Notification(TComponent* AComponent, TOperation Operation) override;

  // Changed only while no output pulls; read by the worker during a run.
  TAuInput* FSource = nullptr;
};
