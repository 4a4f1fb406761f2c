#pragma once

// The commands that tell what is there: the drives, and what is known of a disc.
namespace cli {

// Each drive: its letter, vendor and model (or image), read offset and where it comes from,
// and whether a disc is in it. Returns the exit code.
int Drives(bool Json);

// The disc in the drive of Letter (0: the first): its table of contents, its IDs, what it says of
// itself, and what AccurateRip and MusicBrainz know of it. Returns the exit code.
int Info(char Letter, bool Json);

} // namespace cli
