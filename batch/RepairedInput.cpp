/*
 * Feeds a repaired track to its writer in reads of at most ChunkBytes. InitInternal rewinds to
 * byte 0 and sizes the buffer, GetDataInternal reads the next piece through the reader, and
 * FlushInternal ends the run.
 */
#include "batch/RepairedInput.h"

#include <algorithm>

namespace {

// A quarter of a second of audio a read: the kept file is read in pieces the writer takes.
constexpr int64_t ChunkBytes = 44100;

} // namespace

void TRepairedInput::SetTrack(TReader Reader, int64_t Bytes) {
  FReader = std::move(Reader);
  FBytes = Bytes;
}

void TRepairedInput::InitInternal() {
  if (Busy())
    throw EAuException("The component is busy");
  if (!FReader)
    throw EAuException("Input is not assigned");
  FAt = 0;
  FBuffer.resize(static_cast<size_t>(ChunkBytes));
  SetStreamSize(FBytes);
  SetStreamPosition(0);
  SetBusy(true);
}

void TRepairedInput::FlushInternal() {
  SetBusy(false);
  SetStreamSize(0);
}

void TRepairedInput::GetDataInternal(const uint8_t*& Buffer, uint32_t& Bytes) {
  // With FBytes 100000 and FAt 88200, only 11800 bytes remain, so Count is 11800 unless the caller
  // asked for fewer.
  const int64_t Count = std::min<int64_t>({ChunkBytes, FBytes - FAt, Bytes});
  if (Count <= 0) {
    Bytes = 0;
    return;
  }
  const std::span<uint8_t> Out(FBuffer.data(), static_cast<size_t>(Count));
  // A failed read ends the run with an exception rather than short data.
  if (!FReader(FAt, Out))
    throw EAuException("The kept audio of the rip could not be read");
  FAt += Count;
  Buffer = FBuffer.data();
  Bytes = static_cast<uint32_t>(Count);
  AdvanceStreamPosition(Count);
}
