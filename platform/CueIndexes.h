#pragma once

#include "platform/DriveRegistry.h"

#include <string_view>

namespace platform {

// Adds to Toc, which libcdio read from the cue sheet Text, what its parser leaves out: the
// INDEX 02 and up of each track (TTocTrack::Indexes). Each lies at its distance from the
// track's INDEX 01 in the same FILE; the lines that do not fit (numbers or times not ascending,
// past the next track's pregap or start, another FILE) are left out, and so is everything when
// the sheet's tracks are not the table's.
void AddCueIndexes(std::string_view Text, TDiscToc& Toc);

} // namespace platform
