#pragma once

#include "audio/cd/ACS_CDROM.h"
#include "disc/Toc.h"
#include "platform/DriveRegistry.h"

#include <optional>
#include <vector>

// What the window's lookups and a batch's proof take from the CD input: its table as the
// services see it, and the registry's entry of the drive it reads.

// The tracks of TCDIn::TableOfContents and its lead-out; no tracks for an empty table.
disc::TToc ServicesToc(const std::vector<TTocEntry>& Entries);

// The tracks of the disc as its tags count them: an Enhanced CD's data track is no song.
int32_t TaggedTrackCount(const disc::TToc& Toc);

// The registry's entry of the input's selected drive; none when the list no longer has it.
std::optional<platform::TDriveInfo> SelectedDrive(const TCDIn& Input);
