#include "tests/support/RefusedAudioReads.h"

#include <cdio/cdio.h>
#include <dlfcn.h>

#include <cerrno>
#include <mutex>

namespace {

std::mutex Lock;
std::string Refused; // guarded by Lock

} // namespace

void RefuseAudioReads(std::string DataFile) {
  std::lock_guard Guard(Lock);
  Refused = std::move(DataFile);
}

// Every audio read of the process comes here first; the program's own definition wins over
// libcdio's.
extern "C" driver_return_code_t cdio_read_audio_sectors(const CdIo_t* Cdio, void* Buffer, lsn_t Lsn,
                                                        uint32_t Blocks) {
  using TRead = driver_return_code_t (*)(const CdIo_t*, void*, lsn_t, uint32_t);
  static const auto Real = reinterpret_cast<TRead>(dlsym(RTLD_NEXT, "cdio_read_audio_sectors"));
  {
    std::lock_guard Guard(Lock);
    const char* Source = Cdio ? cdio_get_arg(Cdio, "source") : nullptr;
    if (!Refused.empty() && Source && Refused == Source) {
      errno = EIO;
      return DRIVER_OP_ERROR;
    }
  }
  return Real(Cdio, Buffer, Lsn, Blocks);
}
