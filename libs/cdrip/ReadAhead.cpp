#include "libs/cdrip/ReadAhead.h"

#include "libs/cdrip/cdrip.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

namespace cdrip {
namespace {

std::atomic<int64_t> Held{0};

} // namespace

TReadAhead::TReadAhead(std::unique_ptr<TRipper> Ripper, int64_t AheadBytes)
    : FRipper(std::move(Ripper)), FReport(FRipper->Report()) {
  const int64_t ChunkSectors = FRipper->ChunkSectors();
  const int64_t ChunkBytes = ChunkSectors * platform::CDSectorBytes;
  // No more chunks than the range has, but room for its end when it has none.
  const int64_t RangeChunks = (FReport.End - FReport.Start + ChunkSectors - 1) / ChunkSectors;
  FRing.resize(
      static_cast<size_t>(std::min(AheadBytes / ChunkBytes, std::max<int64_t>(RangeChunks, 1))));
  for (TChunk& Chunk : FRing)
    Chunk.Data.resize(static_cast<size_t>(ChunkBytes));
  FRingBytes = static_cast<int64_t>(FRing.size()) * ChunkBytes;
  Held += FRingBytes;
}

TReadAhead::~TReadAhead() {
  {
    const std::lock_guard Guard(FLock);
    FClosing = true;
    __atomic_store_n(&FOwnAbort, 1, __ATOMIC_RELAXED);
  }
  FRoomFree.notify_one();
  if (FThread.joinable())
    FThread.join();
  Held -= FRingBytes;
}

int64_t TReadAhead::HeldBytes() {
  return Held;
}

const TRipReport& TReadAhead::Report() const {
  return FRing.empty() ? FRipper->Report() : FReport;
}

// Under FLock.
bool TReadAhead::CallerAborted() const {
  return FCallerAbort && __atomic_load_n(FCallerAbort, __ATOMIC_RELAXED) != 0;
}

int32_t TReadAhead::ReadChunk(uint8_t* Buffer, int32_t& Bytes, const int32_t* Abort) {
  Bytes = 0;
  if (FRing.empty())
    return FRipper->ReadChunk(Buffer, Bytes, {Abort, nullptr});
  std::unique_lock Lock(FLock);
  FCallerAbort = Abort;
  // The thread starts with the first chunk asked for, when the abort word is known.
  if (!FThread.joinable())
    FThread = std::thread([this] { Run(); });
  // An abort word found clear again lets a paused read go on.
  FRoomFree.notify_one();
  FChunkReady.wait(Lock, [&] { return FCount > 0 || (!FReading && CallerAborted()); });
  if (FCount == 0)
    return CDRIP_ERR_ABORTED;
  TChunk& Chunk = FRing[FHead];
  FReport.SectorsRead = Chunk.SectorsRead;
  FReport.CacheErrors = Chunk.CacheErrors;
  FReport.Suspicious.insert(FReport.Suspicious.end(), Chunk.Suspicious.begin(),
                            Chunk.Suspicious.end());
  Chunk.Suspicious.clear();
  // The end of the range or a failure stays in the ring for every later call.
  if (Chunk.Bytes == 0)
    return Chunk.Result;
  std::memcpy(Buffer, Chunk.Data.data(), static_cast<size_t>(Chunk.Bytes));
  Bytes = Chunk.Bytes;
  FReport.SectorsDelivered += static_cast<uint64_t>(Chunk.Bytes / platform::CDSectorBytes);
  FHead = (FHead + 1) % FRing.size();
  --FCount;
  FRoomFree.notify_one();
  return CDRIP_OK;
}

void TReadAhead::Run() {
  for (;;) {
    TAbortWords Words{nullptr, &FOwnAbort};
    TChunk* Slot = nullptr;
    {
      std::unique_lock Lock(FLock);
      for (;;) {
        if (FClosing)
          return;
        if (CallerAborted())
          FChunkReady.notify_one(); // a caller waiting for a chunk gets its abort
        else if (FCount < FRing.size())
          break;
        FRoomFree.wait(Lock);
      }
      Words.Caller = FCallerAbort;
      Slot = &FRing[(FHead + FCount) % FRing.size()];
      FReading = true;
    }
    Slot->Result = FRipper->ReadChunk(Slot->Data.data(), Slot->Bytes, Words);
    const TRipReport& Done = FRipper->Report();
    Slot->SectorsRead = Done.SectorsRead;
    Slot->CacheErrors = Done.CacheErrors;
    Slot->Suspicious.assign(Done.Suspicious.begin() + static_cast<ptrdiff_t>(FSuspiciousSeen),
                            Done.Suspicious.end());
    FSuspiciousSeen = Done.Suspicious.size();
    {
      const std::lock_guard Guard(FLock);
      ++FCount;
      FReading = false;
    }
    FChunkReady.notify_one();
    if (Slot->Bytes == 0)
      return;
  }
}

} // namespace cdrip
