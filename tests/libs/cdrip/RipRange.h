#pragma once

// A range ripped through the library's entry points, chunk by chunk, as the CD input rips.
#include "libs/cdrip/cdrip.h"

#include <functional>
#include <vector>

struct TRip {
  int32_t OpenResult = CDRIP_OK;
  int32_t LastResult = CDRIP_OK; // of the chunk that ended the rip
  int32_t BufferSize = 0;        // as CR_OpenRipper left it
  std::vector<uint8_t> Bytes;
  std::vector<int32_t> Chunks;
};

// Opens [Start, End) of the active drive, reads until a chunk of 0 bytes or an error, calls
// AfterChunk with the count of chunks read after each, and closes the ripper. Abort is the
// abort word every chunk gets.
inline TRip Rip(int32_t Start, int32_t End, int32_t BufferSize = CDRIP_MAX_CHUNK_BYTES,
                const std::function<void(int)>& AfterChunk = {}, int32_t* Abort = nullptr) {
  TRip Result;
  Result.BufferSize = BufferSize;
  Result.OpenResult = CR_OpenRipper(&Result.BufferSize, Start, End);
  std::vector<uint8_t> Buffer(CDRIP_MAX_CHUNK_BYTES);
  int32_t NoAbort = 0;
  for (;;) {
    int32_t Bytes = -1;
    Result.LastResult = CR_RipChunk(Buffer.data(), &Bytes, Abort ? Abort : &NoAbort);
    if (Bytes <= 0 || Result.LastResult != CDRIP_OK)
      break;
    Result.Chunks.push_back(Bytes);
    Result.Bytes.insert(Result.Bytes.end(), Buffer.begin(), Buffer.begin() + Bytes);
    if (AfterChunk)
      AfterChunk(static_cast<int>(Result.Chunks.size()));
  }
  CR_CloseRipper();
  return Result;
}
