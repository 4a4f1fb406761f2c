#pragma once

#include "libs/cdrip/Ripper.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace cdrip {

// Hands out a rip's chunks. With room for chunks (AheadBytes of at least one chunk), a read
// thread of its own reads the range ahead through the ripper while the caller encodes, into a
// ring of chunks allocated once, so that a drive reads on while the caller works and memory
// stays the ring's. Without, each chunk is read when asked, on the caller's thread.
//
// Each chunk carries what the ripper reported once it was read, and the report the caller sees
// moves on as chunks are handed out: it is the report of a rip read when asked. A failure is
// handed out at the chunk where it happened, and every chunk after it fails the same.
//
// The caller's abort word of the latest ReadChunk is watched by the read thread until the
// read-ahead is destroyed, so it must live as long: once it is set, the read thread stops
// within a read of the drive (the rip then fails with CDRIP_ERR_ABORTED at that chunk), or
// reads nothing more until a ReadChunk finds it clear again. Destroying ends the read thread
// within a read of the drive.
class TReadAhead {
public:
  TReadAhead(std::unique_ptr<TRipper> Ripper, int64_t AheadBytes);
  ~TReadAhead();
  TReadAhead(const TReadAhead&) = delete;
  TReadAhead& operator=(const TReadAhead&) = delete;

  // As TRipper::ReadChunk, with the caller's abort word.
  int32_t ReadChunk(uint8_t* Buffer, int32_t& Bytes, const int32_t* Abort);
  // The report of the chunks handed out so far.
  const TRipReport& Report() const;
  // The bytes that the rings of all read-aheads of the process hold.
  static int64_t HeldBytes();

private:
  struct TChunk {
    std::vector<uint8_t> Data;
    int32_t Bytes = 0;
    int32_t Result = 0;
    uint64_t SectorsRead = 0;
    uint32_t CacheErrors = 0;
    std::vector<int32_t> Suspicious; // found while reading this chunk
  };

  void Run();
  bool CallerAborted() const;

  // The read thread's while it runs, the caller's otherwise (and always without a ring).
  std::unique_ptr<TRipper> FRipper;
  int64_t FRingBytes = 0;
  size_t FSuspiciousSeen = 0; // with FRipper: its suspicious sectors already in a chunk
  // The caller's (its thread, under the library's lock of the rip).
  TRipReport FReport;
  std::thread FThread;

  std::mutex FLock;
  // Guarded by FLock. The read thread fills the slot after the FCount chunks from FHead while
  // FReading, outside the lock; no other slot is touched by both threads at once.
  std::vector<TChunk> FRing;
  size_t FHead = 0, FCount = 0;
  bool FReading = false; // the read thread is in a read of the ripper
  bool FClosing = false;
  const int32_t* FCallerAbort = nullptr;
  std::condition_variable FChunkReady; // the caller waits on it
  std::condition_variable FRoomFree;   // the read thread waits on it
  // The read thread's abort word, set (atomically) by the destructor.
  int32_t FOwnAbort = 0;
};

} // namespace cdrip
