#pragma once

#include "libs/cdrip/cdrip.h"

#include <cstdint>
#include <string>

// The entry points of the ripping library (cdrip.dll), resolved by name when it is loaded;
// a name the library lacks stays null.
struct TCDRipEntries {
  decltype(&::CR_Init) CR_Init = nullptr;
  decltype(&::CR_DeInit) CR_DeInit = nullptr;
  decltype(&::CR_GetNumCDROM) CR_GetNumCDROM = nullptr;
  decltype(&::CR_SetActiveCDROM) CR_SetActiveCDROM = nullptr;
  decltype(&::CR_GetCDROMParameters) CR_GetCDROMParameters = nullptr;
  decltype(&::CR_ReadToc) CR_ReadToc = nullptr;
  decltype(&::CR_GetNumTocEntries) CR_GetNumTocEntries = nullptr;
  decltype(&::CR_GetTocEntry) CR_GetTocEntry = nullptr;
  decltype(&::CR_IsMediaLoaded) CR_IsMediaLoaded = nullptr;
  decltype(&::CR_IsAudioPlaying) CR_IsAudioPlaying = nullptr;
  decltype(&::CR_EjectCD) CR_EjectCD = nullptr;
  decltype(&::CR_OpenRipper) CR_OpenRipper = nullptr;
  decltype(&::CR_RipChunk) CR_RipChunk = nullptr;
  decltype(&::CR_CloseRipper) CR_CloseRipper = nullptr;
  // Ours: a library without it tells of no pregaps.
  decltype(&::CR_GetTrackPregap) CR_GetTrackPregap = nullptr;
  // Looked up with the others; nothing here calls them.
  void* CR_GetCDRipVersion = nullptr;
  void* CR_GetActiveCDROM = nullptr;
  void* CR_SelectCDROMType = nullptr;
  void* CR_GetCDROMType = nullptr;
  void* CR_SetCDROMParameters = nullptr;
  void* CR_GetPercentCompleted = nullptr;
  void* CR_GetPeakValue = nullptr;
  void* CR_GetNumberOfJitterErrors = nullptr;
  void* CR_GetJitterPosition = nullptr;
  void* CR_LoadSettings = nullptr;
  void* CR_SaveSettings = nullptr;
  void* CR_NormalizeChunk = nullptr;
  void* CR_ReadCDText = nullptr;
  void* CR_IsUnitReady = nullptr;
  void* CR_PlayTrack = nullptr;
  void* CR_StopPlayTrack = nullptr;
  void* CR_PauseCD = nullptr;
  void* CR_GetCDStatusInfo = nullptr;
  void* CR_LockCD = nullptr;
  void* CR_GetSubChannelTrackInfo = nullptr;
  void* CR_GetPlayPosition = nullptr;
  void* CR_SetPlayPosition = nullptr;
  void* CR_PlaySection = nullptr;
  void* CR_GetLastJitterErrorPosition = nullptr;
  void* CR_GetCurrentRipSector = nullptr;
  void* CR_SetTransportLayer = nullptr;
  void* CR_GetTransportLayer = nullptr;
  void* CR_ScanForC2Errors = nullptr;

  // Secure reading, read offsets and sessions: null in a library without them, which the CD
  // input then does without.
  decltype(&::CR_GetDriveIdentity) CR_GetDriveIdentity = nullptr;
  decltype(&::CR_GetReadOffset) CR_GetReadOffset = nullptr;
  decltype(&::CR_GetRipReport) CR_GetRipReport = nullptr;
  decltype(&::CR_GetSuspiciousSector) CR_GetSuspiciousSector = nullptr;
  decltype(&::CR_GetTrackEnd) CR_GetTrackEnd = nullptr;
  decltype(&::CR_GetErrorText) CR_GetErrorText = nullptr;
  decltype(&::CR_GetDiscSerial) CR_GetDiscSerial = nullptr;
  decltype(&::CR_SetReadMode) CR_SetReadMode = nullptr;
  decltype(&::CR_GetReadMode) CR_GetReadMode = nullptr;

  // What the disc says of itself.
  decltype(&::CR_ReadDiscText) CR_ReadDiscText = nullptr;
  decltype(&::CR_GetDiscText) CR_GetDiscText = nullptr;
  decltype(&::CR_GetMediaCatalogNumber) CR_GetMediaCatalogNumber = nullptr;
  decltype(&::CR_GetTrackISRC) CR_GetTrackISRC = nullptr;

  // What the disc keeps besides its tracks, the audio before track 1, and what the log names:
  // a library without them gives the table alone, and no firmware or versions.
  decltype(&::CR_SearchDiscLayout) CR_SearchDiscLayout = nullptr;
  decltype(&::CR_GetLayoutReport) CR_GetLayoutReport = nullptr;
  decltype(&::CR_GetTrackLayout) CR_GetTrackLayout = nullptr;
  decltype(&::CR_ScanHiddenTrack) CR_ScanHiddenTrack = nullptr;
  decltype(&::CR_GetDriveRevision) CR_GetDriveRevision = nullptr;
  decltype(&::CR_GetLibraryVersion) CR_GetLibraryVersion = nullptr;
};

// The process's entry points; all null until the library has been loaded.
const TCDRipEntries& CDRip();
bool CDRipLoaded();

// The folder of the library's settings file, ending in '/'.
std::string CDRipSettingsFolder();
// The library's settings file in that folder, "cdr.ini".
std::string CDRipSettingsFile();

// Loads the library unless it is loaded, writes its settings file ("cdr.ini") and calls
// CR_Init with that file. Nothing happens when the library cannot be loaded (CDRipLoaded stays
// false); a settings file that cannot be written raises the INI writer's error.
void LoadRipLibrary();

// What a failed read of the ripping library means to the user.
std::string CDRipErrorText(int32_t Result);

// Raises EAuException "cdrip.dll lacks <Name>": a call into a library that does not have
// the entry point.
[[noreturn]] void RaiseMissingEntry(const char* Name);

// The entry point, checked before it is called.
template <class F> F RequireEntry(F Entry, const char* Name) {
  if (!Entry)
    RaiseMissingEntry(Name);
  return Entry;
}
