#pragma once

#include "audio/cd/ACS_CDROM.h"
#include "disc/CueSheet.h"
#include "disc/RipLog.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The files that describe a batch, beside its tracks in the batch folder. Their names end in
// what no track's file ends in, so a title never takes them.
inline constexpr const char* RipLogName = "rip.log";
inline constexpr const char* CueSheetName = "rip.cue";

// The cue sheet of the tracks the log says were ripped whole, in the order ripped, with what the
// log knows of the disc and of each track, for the folder Folder: a file is named by its path
// from there. Layout gives each track's flags (the log its pregap and index points). Track 0's
// file, the hidden track's, is track 1's INDEX 00. Image: the tracks lie in one file, the first
// track's (from sector 0 when it holds the audio before track 1).
disc::TCueSheet BatchCueSheet(const disc::TRipLog& Log, const TCDDiscLayout& Layout,
                              const std::string& Folder, bool Image = false);

// Writes both files whole, each replacing the one before. A folder that cannot take them keeps
// what it had: the tracks' own errors say why.
void WriteBatchFiles(const std::string& Folder, const disc::TRipLog& Log,
                     const disc::TCueSheet& Sheet);
