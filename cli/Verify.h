#pragma once

#include <string>

namespace cli {

// Checks a finished rip folder again and says how it stands. Returns the exit code: every file
// matches its log (0, or 4 when AccurateRip knows the disc and does not prove every track), a
// file differs or cannot be checked (1). Raises ECommand for a folder without a log of ours.
int Verify(const std::string& Folder, bool Json);

} // namespace cli
