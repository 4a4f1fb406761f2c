#pragma once

// What the benchmarks of the window share: its settings in a folder of their own, Qt offscreen,
// SDL's dummy sound, no demo disc and no session bus.
#include "tests/support/TempDir.h"

#include <cstdlib>

namespace bench {

inline void OffscreenWindow(const TTempDir& Folder) {
  setenv("XDG_CONFIG_HOME", Folder.Path().c_str(), 1);
  setenv("TAVRUNE_DEMO_DISC", Folder.File("no-demo.cue").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  unsetenv("TAVRUNE_LIBRARY_PATH");
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

} // namespace bench
