/*
 * Loads the ripping library at most once per process and resolves each entry point by name into
 * one process-wide table. A static object shuts the library down at process end. LoadRipLibrary
 * works out the settings folder, loads the module on its first successful call only, and then on
 * every call rewrites two keys of the settings file and calls CR_Init with it. CDRip hands out the
 * table without taking the lock, so callers read it only after loading. CDRipErrorText turns a
 * library result into a message for the user, and asks the library why an open failed when the
 * result is CDRIP_ERR_NOT_OPEN.
 */
#include "audio/cd/CDRip.h"

#include "audio/core/ACS_Classes.h"
#include "platform/Module.h"
#include "platform/System.h"
#include "runtime/Exception.h"
#include "runtime/IniFile.h"

#include <array>
#include <cstring>
#include <mutex>

namespace {

// Guards the module and the table; the library is loaded by the user-interface thread, but
// nothing stops a second caller.
std::mutex LoadLock;
TCDRipEntries Entries;
bool Loaded = false;

// Shuts the library down at process end, after every component has gone.
struct TRipModule {
  platform::TModule Module;
  // Runs during static destruction; CR_DeInit is called only when the module was loaded and the
  // library has that entry.
  ~TRipModule() {
    if (Loaded && Entries.CR_DeInit)
      Entries.CR_DeInit();
  }
};
TRipModule RipModule;

template <class F> void Resolve(F& Slot, const char* Name) {
  Slot = reinterpret_cast<F>(RipModule.Module.Symbol(Name));
}

void ResolveEntries() {
// The macro passes each member together with its own spelling, so every slot is looked up under
// exactly its member's name.
#define TAVRUNE_RESOLVE(Name) Resolve(Entries.Name, #Name)
  TAVRUNE_RESOLVE(CR_Init);
  TAVRUNE_RESOLVE(CR_DeInit);
  TAVRUNE_RESOLVE(CR_GetNumCDROM);
  TAVRUNE_RESOLVE(CR_SetActiveCDROM);
  TAVRUNE_RESOLVE(CR_GetCDROMParameters);
  TAVRUNE_RESOLVE(CR_ReadToc);
  TAVRUNE_RESOLVE(CR_GetNumTocEntries);
  TAVRUNE_RESOLVE(CR_GetTocEntry);
  TAVRUNE_RESOLVE(CR_IsMediaLoaded);
  TAVRUNE_RESOLVE(CR_IsAudioPlaying);
  TAVRUNE_RESOLVE(CR_EjectCD);
  TAVRUNE_RESOLVE(CR_OpenRipper);
  TAVRUNE_RESOLVE(CR_RipChunk);
  TAVRUNE_RESOLVE(CR_CloseRipper);
  TAVRUNE_RESOLVE(CR_GetTrackPregap);
  TAVRUNE_RESOLVE(CR_GetCDRipVersion);
  TAVRUNE_RESOLVE(CR_GetActiveCDROM);
  TAVRUNE_RESOLVE(CR_SelectCDROMType);
  TAVRUNE_RESOLVE(CR_GetCDROMType);
  TAVRUNE_RESOLVE(CR_SetCDROMParameters);
  TAVRUNE_RESOLVE(CR_GetPercentCompleted);
  TAVRUNE_RESOLVE(CR_GetPeakValue);
  TAVRUNE_RESOLVE(CR_GetNumberOfJitterErrors);
  TAVRUNE_RESOLVE(CR_GetJitterPosition);
  TAVRUNE_RESOLVE(CR_LoadSettings);
  TAVRUNE_RESOLVE(CR_SaveSettings);
  TAVRUNE_RESOLVE(CR_NormalizeChunk);
  TAVRUNE_RESOLVE(CR_ReadCDText);
  TAVRUNE_RESOLVE(CR_IsUnitReady);
  TAVRUNE_RESOLVE(CR_PlayTrack);
  TAVRUNE_RESOLVE(CR_StopPlayTrack);
  TAVRUNE_RESOLVE(CR_PauseCD);
  TAVRUNE_RESOLVE(CR_GetCDStatusInfo);
  TAVRUNE_RESOLVE(CR_LockCD);
  TAVRUNE_RESOLVE(CR_GetSubChannelTrackInfo);
  TAVRUNE_RESOLVE(CR_GetPlayPosition);
  TAVRUNE_RESOLVE(CR_SetPlayPosition);
  TAVRUNE_RESOLVE(CR_PlaySection);
  TAVRUNE_RESOLVE(CR_GetLastJitterErrorPosition);
  TAVRUNE_RESOLVE(CR_GetCurrentRipSector);
  TAVRUNE_RESOLVE(CR_SetTransportLayer);
  TAVRUNE_RESOLVE(CR_GetTransportLayer);
  TAVRUNE_RESOLVE(CR_ScanForC2Errors);

  TAVRUNE_RESOLVE(CR_GetDriveIdentity);
  TAVRUNE_RESOLVE(CR_GetReadOffset);
  TAVRUNE_RESOLVE(CR_GetRipReport);
  TAVRUNE_RESOLVE(CR_GetSuspiciousSector);
  TAVRUNE_RESOLVE(CR_GetTrackEnd);
  TAVRUNE_RESOLVE(CR_GetErrorText);
  TAVRUNE_RESOLVE(CR_GetDiscSerial);
  TAVRUNE_RESOLVE(CR_SetReadMode);
  TAVRUNE_RESOLVE(CR_GetReadMode);

  TAVRUNE_RESOLVE(CR_ReadDiscText);
  TAVRUNE_RESOLVE(CR_GetDiscText);
  TAVRUNE_RESOLVE(CR_GetMediaCatalogNumber);
  TAVRUNE_RESOLVE(CR_GetTrackISRC);

  TAVRUNE_RESOLVE(CR_SearchDiscLayout);
  TAVRUNE_RESOLVE(CR_GetLayoutReport);
  TAVRUNE_RESOLVE(CR_GetTrackLayout);
  TAVRUNE_RESOLVE(CR_ScanHiddenTrack);
  TAVRUNE_RESOLVE(CR_GetDriveRevision);
  TAVRUNE_RESOLVE(CR_GetLibraryVersion);
#undef TAVRUNE_RESOLVE
}

// The transport layer the library should use on this platform family; empty for none.
const char* TransportLayer(uint32_t PlatformId) {
  // Win32s gets no layer, so its key is left as the file has it; the Windows 95 family gets "0",
  // and every other platform id gets "1".
  switch (PlatformId) {
  case platform::VER_PLATFORM_WIN32s:
    return nullptr;
  case platform::VER_PLATFORM_WIN32_WINDOWS:
    return "0";
  default:
    return "1";
  }
}

} // namespace

const TCDRipEntries& CDRip() {
  return Entries;
}

bool CDRipLoaded() {
  std::lock_guard Guard(LoadLock);
  return Loaded;
}

std::string CDRipSettingsFolder() {
  // Our settings live in the program's own folder below the user's configuration folder; the
  // program's folder when that cannot be made.
  const std::string Config = platform::AppDataFolder();
  // For example, a configuration folder "/home/u/.config" gives "/home/u/.config/tavrune/". An
  // empty answer, or either folder failing to be made, falls back to the program's folder.
  if (!Config.empty()) {
    const std::string Folder = Config + "/tavrune";
    if ((platform::DirectoryExists(Config) || platform::CreateDir(Config)) &&
        (platform::DirectoryExists(Folder) || platform::CreateDir(Folder)))
      return Folder + "/";
  }
  return platform::ProgramFolder();
}

std::string CDRipSettingsFile() {
  return CDRipSettingsFolder() + "cdr.ini";
}

void LoadRipLibrary() {
  std::lock_guard Guard(LoadLock);
  // The name is worked out before the load check, so the folder is made, where it can be, on every
  // call.
  const std::string IniFile = CDRipSettingsFile();
  if (!Loaded) {
    RipModule.Module = platform::LoadModule("cdrip.dll");
    // Loaded stays false after a failed load, so the next call tries to load again.
    if (!RipModule.Module.Loaded())
      return;
    Loaded = true;
    ResolveEntries();
  }
  TIniFile Settings(IniFile);
  // Written before CR_Init reads the file, so the library starts on the first drive and with this
  // platform's layer.
  Settings.WriteString("CD-ROM", "nActive", "0");
  if (const char* Layer = TransportLayer(platform::GetVersionEx().PlatformId))
    Settings.WriteString("CD-ROM", "nTransportLayer", Layer);
  // Called on every call, including when the library was already loaded.
  if (Entries.CR_Init)
    Entries.CR_Init(IniFile.c_str());
}

void RaiseMissingEntry(const char* Name) {
  throw EAuException(FormatMessage("cdrip.dll lacks %s", {Name}));
}

// Why the library's last opening of a ripper failed, as the drive said it; empty when it
// cannot tell.
std::string OpenFailure() {
  // The buffer is zero-filled and measured with strnlen, so an unterminated text is cut at the
  // buffer's 512 bytes.
  std::array<char, 512> Text{};
  if (!Entries.CR_GetErrorText ||
      Entries.CR_GetErrorText(Text.data(), static_cast<int32_t>(Text.size())) != CDRIP_OK)
    return {};
  return std::string(Text.data(), strnlen(Text.data(), Text.size()));
}

std::string CDRipErrorText(int32_t Result) {
  switch (Result) {
  case CDRIP_ERR_NO_DISC:
    return "The drive is not ready";
  case CDRIP_ERR_MEDIUM_CHANGED:
    return "The disc was removed or changed during the rip";
  case CDRIP_ERR_READ:
    return "The disc could not be read";
  case CDRIP_ERR_ABORTED:
    return "The rip was stopped";
  default:
    break;
  }
  // A drive that paranoia could not take says why.
  if (const std::string Reason = OpenFailure(); Result == CDRIP_ERR_NOT_OPEN && !Reason.empty())
    return "The drive cannot read the disc: " + Reason;
  return FormatMessage("The CD library failed with error %s", {std::to_string(Result)});
}
