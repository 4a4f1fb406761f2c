/*
 * Reads the settings file afresh on each call: the window's naming template, none when the key is
 * empty or absent, and the de-emphasis switch, which is on unless set to 0.
 */
#include "batch/Settings.h"

#include "audio/core/ACS_Classes.h"
#include "platform/IniReader.h"
#include "platform/System.h"

namespace batch {

std::string SettingsFile() {
  return platform::AppDataFolder() + "/tavrune/tavrune.ini";
}

std::optional<TNameTemplate> WindowTemplate() {
  const std::string File = SettingsFile();
  const std::string Text = platform::TIniReader(File).ReadString("Files", "Template", "");
  if (Text.empty())
    return std::nullopt;
  try {
    return TNameTemplate(Text);
  } catch (const EAuException& Error) {
    // Adds the file's path to the template's own message.
    throw EAuException(std::string(Error.what()) + " (" + File + ")");
  }
}

bool DeemphasiseLossyFiles() {
  return platform::TIniReader(SettingsFile()).ReadInteger("Files", "Deemphasis", 1) != 0;
}

} // namespace batch
