#pragma once

#include "batch/NameTemplate.h"

#include <optional>
#include <string>

// The program's own settings: tavrune.ini in its folder of the configuration folder
// ($XDG_CONFIG_HOME/tavrune/, else ~/.config/tavrune/), read at every batch. A missing file, or
// a missing key, leaves the program as it is without them.
namespace batch {

std::string SettingsFile();

// [Files] Template=...: how the window names its files, below its batch base folder, in place of
// a dated folder of titles. Raises EAuException, naming the file, for a template that cannot be
// read.
std::optional<TNameTemplate> WindowTemplate();

// [Files] Deemphasis=0 keeps the audio of lossy files as read from tracks with pre-emphasis;
// by default they are de-emphasised, since their players ignore the flag.
bool DeemphasiseLossyFiles();

} // namespace batch
