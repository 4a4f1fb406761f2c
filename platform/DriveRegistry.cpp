#include "platform/DriveRegistry.h"

#include "platform/CueIndexes.h"
#include "platform/IniReader.h"
#include "platform/SimulatedDrive.h"
#include "platform/System.h"
#include "runtime/Text.h"

#include <cdio/cdio.h>
#include <cdio/cdtext.h>
#include <cdio/logging.h>
#include <cdio/memory.h>
#include <cdio/mmc_ll_cmds.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>

namespace platform {

namespace {

struct TFileStamp {
  bool Exists = false;
  dev_t Device = 0;
  ino_t Inode = 0;
  off_t Size = 0;
  int64_t Modified = 0, StatusChanged = 0;
  bool operator==(const TFileStamp&) const = default;
};

TFileStamp StampOf(const std::string& Path) {
  struct stat Status;
  if (Path.empty() || stat(Path.c_str(), &Status) != 0)
    return {};
  const auto Nanoseconds = [](const timespec& Time) {
    return static_cast<int64_t>(Time.tv_sec) * 1'000'000'000 + Time.tv_nsec;
  };
  return {true,
          Status.st_dev,
          Status.st_ino,
          Status.st_size,
          Nanoseconds(Status.st_mtim),
          Nanoseconds(Status.st_ctim)};
}

using TFileStamps = std::vector<std::pair<std::string, TFileStamp>>;

bool StampsChanged(const TFileStamps& Files) {
  return std::ranges::any_of(Files,
                             [](const auto& File) { return StampOf(File.first) != File.second; });
}

} // namespace

// One drive of the list; discs opened on it keep it, so that they see it leave the list.
struct TDriveEntry {
  char Letter = 0;
  std::string Name, Path, Identity, Revision;
  bool Virtual = false;
  bool Demo = false;
  std::shared_ptr<TSimulatedDrive> Simulation; // a simulated drive's
  std::atomic<bool> Listed{true};
  std::atomic<bool> TrayOpen{false};
  // Every opening of the tray, so that a disc read before still sees it after the tray closed.
  std::atomic<uint32_t> Ejections{0};
  std::atomic<bool> Playing{false};
  // The drive's media-changed flag, which the first asker clears, is asked under MediaLock
  // and every change it tells is counted in MediaChanges, which each disc compares.
  std::mutex MediaLock;
  uint64_t MediaChanges = 0; // guarded by MediaLock
  // A simulated drive's flag: its image's files as they were when it was last asked.
  TFileStamps Watched; // guarded by MediaLock
};

namespace {

// What the list is made from; the list is made again when any of it differs.
struct TSources {
  std::string IniFile, DemoFile;
  TFileStamp Ini, Demo;
  bool operator==(const TSources&) const = default;
};

struct TDriveSpec {
  std::string Name, Path, Identity, Revision;
  bool Virtual = false;
  bool Demo = false;
  std::optional<TDriveSimulation> Simulation;
};

// libcdio's cue parser keeps its place in strtok and its driver table is set up on first use,
// so handles are opened, and drives probed, one at a time.
std::mutex CdIoLock;

// libcdio's own handler ends the process on an error, such as a cue sheet that is a folder.
// Warnings (short pregaps and the like) would come at every opening of an image.
void LogCdIo(cdio_log_level_t Level, const char Message[]) {
  if (Level == CDIO_LOG_ASSERT)
    cdio_default_log_handler(Level, Message);
  else if (Level >= CDIO_LOG_ERROR)
    std::fprintf(stderr, "libcdio: %s\n", Message);
}

struct TRegistry {
  TRegistry() { cdio_log_set_handler(LogCdIo); }

  std::mutex Lock;
  // Guarded by Lock.
  std::optional<TSources> Sources;
  std::vector<std::shared_ptr<TDriveEntry>> Drives;
};

// Never destroyed, so that discs and threads still about at process end find it.
TRegistry& Registry() {
  static TRegistry* const Instance = new TRegistry;
  return *Instance;
}

std::string DemoDiscFile() {
  if (const char* File = std::getenv("TAVRUNE_DEMO_DISC"); File && *File)
    return File;
  static const std::string Installed = [] {
    const std::string Folder = ProgramFolder();
    if (Folder.empty())
      return std::string();
    return (std::filesystem::path(Folder) / "../share/tavrune/demo.cue")
        .lexically_normal()
        .string();
  }();
  return Installed;
}

TSources CurrentSources() {
  TSources Sources;
  if (const std::string AppData = AppDataFolder(); !AppData.empty())
    Sources.IniFile = AppData + "/tavrune/drives.ini";
  Sources.DemoFile = DemoDiscFile();
  Sources.Ini = StampOf(Sources.IniFile);
  Sources.Demo = StampOf(Sources.DemoFile);
  return Sources;
}

// The number of a key "Image<N>", 0 for any other key.
unsigned ImageNumber(const std::string& Key) {
  constexpr std::string_view Prefix = "image";
  if (Key.size() <= Prefix.size())
    return 0;
  for (size_t I = 0; I < Prefix.size(); ++I)
    if ((Key[I] | 0x20) != Prefix[I])
      return 0;
  unsigned Number = 0;
  const char* End = Key.data() + Key.size();
  const auto [Stop, Error] = std::from_chars(Key.data() + Prefix.size(), End, Number);
  return Error == std::errc() && Stop == End ? Number : 0;
}

// A relative name is taken from the folder of drives.ini, not from wherever we were started.
std::string ImagePath(const std::string& IniFile, const std::string& File) {
  return (std::filesystem::path(IniFile).parent_path() / File).lexically_normal().string();
}

std::vector<std::string> ImageFiles(const TIniReader& Ini, const std::string& IniFile) {
  std::map<unsigned, std::string> Images;
  for (const auto& [Key, Value] : Ini.ReadSection("Images"))
    if (const unsigned Number = ImageNumber(Key); Number > 0 && !Value.empty())
      Images.try_emplace(Number, Value);
  std::vector<std::string> Files;
  for (const auto& [Number, File] : Images)
    Files.push_back(ImagePath(IniFile, File));
  return Files;
}

std::string Trimmed(std::string Text) {
  Text.erase(0, Text.find_first_not_of(' '));
  Text.erase(Text.find_last_not_of(' ') + 1);
  return Text;
}

// "VENDOR MODEL" and the firmware revision as the drive reports them (its INQUIRY); empty when
// it does not say.
std::pair<std::string, std::string> HardwareIdentity(const std::string& Device) {
  const std::lock_guard Guard(CdIoLock);
  const TCdIoPtr Handle(cdio_open(Device.c_str(), DRIVER_DEVICE));
  cdio_hwinfo_t Info{};
  if (!Handle || !cdio_get_hwinfo(Handle.get(), &Info))
    return {};
  return {Trimmed(Trimmed(Info.psz_vendor) + " " + Trimmed(Info.psz_model)),
          Trimmed(Info.psz_revision)};
}

std::vector<TDriveSpec> PhysicalDrives() {
  std::vector<std::string> Devices;
  {
    const std::lock_guard Guard(CdIoLock);
    char** List = cdio_get_devices(DRIVER_DEVICE);
    for (char** Device = List; Device && *Device; ++Device)
      Devices.emplace_back(*Device);
    cdio_free_device_list(List);
  }
  std::vector<TDriveSpec> Drives;
  for (const std::string& Device : Devices) {
    auto [Identity, Revision] = HardwareIdentity(Device);
    Drives.push_back(
        {Identity.empty() ? Device : Identity, Device, Identity, Revision, false, false, {}});
  }
  return Drives;
}

std::vector<TDriveSpec> DriveSpecs(const TSources& Sources) {
  std::vector<TDriveSpec> Drives = PhysicalDrives();
  const TIniReader Ini(Sources.IniFile);
  for (const std::string& Image : ImageFiles(Ini, Sources.IniFile))
    Drives.push_back(
        {std::filesystem::path(Image).stem().string(), Image, "", "", true, false, {}});
  std::vector<std::string> Problems;
  for (TDriveSimulation& Simulation :
       ParseSimulatedDrives(Ini.ReadSection("Simulated"), Problems)) {
    Simulation.Image = ImagePath(Sources.IniFile, Simulation.Image);
    Drives.push_back({Simulation.Model, Simulation.Image, Simulation.Model, Simulation.Revision,
                      true, false, Simulation});
  }
  for (const std::string& Problem : Problems)
    std::fprintf(stderr, "drives.ini: %s\n", Problem.c_str());
  if (Drives.empty() && Sources.Demo.Exists)
    Drives.push_back({"demo", Sources.DemoFile, "", "", true, true, {}});
  return Drives;
}

// Under Registry().Lock.
void Refresh(TRegistry& Registry) {
  TSources Sources = CurrentSources();
  if (Registry.Sources == Sources)
    return;
  std::vector<std::shared_ptr<TDriveEntry>> Drives;
  char Letter = 'D';
  for (TDriveSpec& Spec : DriveSpecs(Sources)) {
    if (Letter > 'Z')
      break;
    // A drive that stays what it was keeps its tray and play state, and its discs stay valid.
    const auto Same = std::ranges::find_if(Registry.Drives, [&](const auto& Old) {
      return Old->Letter == Letter && Old->Path == Spec.Path && Old->Virtual == Spec.Virtual &&
             Old->Demo == Spec.Demo && Old->Identity == Spec.Identity &&
             Old->Revision == Spec.Revision &&
             (Old->Simulation ? std::optional(Old->Simulation->Spec()) : std::nullopt) ==
                 Spec.Simulation;
    });
    if (Same != Registry.Drives.end()) {
      Drives.push_back(*Same);
    } else {
      auto Entry = std::make_shared<TDriveEntry>();
      Entry->Letter = Letter;
      Entry->Name = std::string(1, Letter) + ": " + Spec.Name;
      Entry->Path = std::move(Spec.Path);
      Entry->Identity = std::move(Spec.Identity);
      Entry->Revision = std::move(Spec.Revision);
      Entry->Virtual = Spec.Virtual;
      Entry->Demo = Spec.Demo;
      if (Spec.Simulation)
        Entry->Simulation = std::make_shared<TSimulatedDrive>(std::move(*Spec.Simulation));
      Drives.push_back(std::move(Entry));
    }
    ++Letter;
  }
  for (const auto& Old : Registry.Drives)
    if (std::ranges::find(Drives, Old) == Drives.end())
      Old->Listed = false;
  Registry.Drives = std::move(Drives);
  Registry.Sources = std::move(Sources);
}

std::shared_ptr<TDriveEntry> FindDrive(char Letter) {
  if (Letter >= 'a' && Letter <= 'z')
    Letter = static_cast<char>(Letter - 'a' + 'A');
  TRegistry& Registry = platform::Registry();
  const std::lock_guard Guard(Registry.Lock);
  Refresh(Registry);
  const auto Found = std::ranges::find_if(
      Registry.Drives, [&](const auto& Entry) { return Entry->Letter == Letter; });
  return Found == Registry.Drives.end() ? nullptr : *Found;
}

TCdIoPtr OpenImage(const std::string& File) {
  const std::lock_guard Guard(CdIoLock);
  for (const driver_id_t Driver : {DRIVER_BINCUE, DRIVER_CDRDAO, DRIVER_NRG})
    if (TCdIoPtr Handle(cdio_open(File.c_str(), Driver)); Handle)
      return Handle;
  return nullptr;
}

TCdIoPtr OpenDevice(const std::string& Device) {
  const std::lock_guard Guard(CdIoLock);
  return TCdIoPtr(cdio_open(Device.c_str(), DRIVER_DEVICE));
}

// Asks the drive whether its medium changed since anyone last asked, and counts a change for
// every disc of the drive: the changes so far. A simulated drive answers from its image's
// files, as a kernel answers from the drive. Disc images have no flag.
uint64_t MediaChangesOf(TDriveEntry& Drive, CdIo_t* Handle) {
  const std::lock_guard Guard(Drive.MediaLock);
  bool Changed = false;
  if (Drive.Simulation) {
    Changed = StampsChanged(Drive.Watched);
    for (auto& [File, Stamp] : Drive.Watched)
      Stamp = StampOf(File);
    if (Changed)
      Drive.Simulation->DiscChanged();
  } else if (!Drive.Virtual && Handle) {
    Changed = cdio_get_media_changed(Handle) == 1;
  }
  Drive.MediaChanges += Changed ? 1 : 0;
  return Drive.MediaChanges;
}

// A simulated drive watches the files of its image from the first disc opened in it on.
void WatchFiles(TDriveEntry& Drive, const TFileStamps& Files) {
  const std::lock_guard Guard(Drive.MediaLock);
  for (const auto& File : Files)
    if (std::ranges::find(Drive.Watched, File.first, &TFileStamps::value_type::first) ==
        Drive.Watched.end())
      Drive.Watched.push_back(File);
}

// The control bits of the table's entry of Track, as libcdio gives them.
uint8_t ControlOf(CdIo_t* Handle, track_t Track, bool Audio) {
  uint8_t Control = Audio ? 0 : ControlData;
  if (cdio_get_track_preemphasis(Handle, Track) == CDIO_TRACK_FLAG_TRUE)
    Control |= ControlPreEmphasis;
  if (cdio_get_track_copy_permit(Handle, Track) == CDIO_TRACK_FLAG_TRUE)
    Control |= ControlCopyPermitted;
  if (cdio_get_track_channels(Handle, Track) == 4)
    Control |= ControlFourChannel;
  return Control;
}

std::optional<TDiscToc> ReadToc(CdIo_t* Handle) {
  const track_t First = cdio_get_first_track_num(Handle);
  const track_t Count = cdio_get_num_tracks(Handle);
  if (First == CDIO_INVALID_TRACK || Count == CDIO_INVALID_TRACK || Count == 0 ||
      First + Count - 1 > 99)
    return std::nullopt;
  TDiscToc Toc;
  Toc.FirstTrack = First;
  for (track_t Track = First; Track < First + Count; ++Track) {
    const lsn_t Lsn = cdio_get_track_lsn(Handle, Track);
    const lsn_t Pregap = cdio_get_track_pregap_lsn(Handle, Track);
    const bool Audio = cdio_get_track_format(Handle, Track) == TRACK_FORMAT_AUDIO;
    Toc.Tracks.push_back({Track,
                          Lsn,
                          Audio,
                          Pregap != CDIO_INVALID_LSN && Pregap >= 0 && Pregap < Lsn ? Pregap : -1,
                          {},
                          ControlOf(Handle, Track, Audio)});
  }
  Toc.LeadOut = cdio_get_track_lsn(Handle, CDIO_CDROM_LEADOUT_TRACK);
  // A table out of order would give ranges that overlap or run past the end of the image.
  int32_t Previous = -1;
  for (TTocTrack& Track : Toc.Tracks) {
    if (Track.Lsn == CDIO_INVALID_LSN || Track.Lsn <= Previous)
      return std::nullopt;
    // A pregap lies after the track before.
    if (Track.Pregap <= Previous)
      Track.Pregap = -1;
    Previous = Track.Lsn;
  }
  if (Toc.LeadOut == CDIO_INVALID_LSN || Toc.LeadOut <= Previous)
    return std::nullopt;
  return Toc;
}

// A cue sheet's text; empty when it cannot be read or is larger than any cue sheet.
std::string ReadCueSheet(const char* File) {
  if (!File)
    return {};
  constexpr std::streamsize MostBytes = 1 << 20;
  std::ifstream In(File, std::ios::binary);
  std::string Text(static_cast<size_t>(MostBytes) + 1, '\0');
  In.read(Text.data(), MostBytes + 1);
  const std::streamsize Read = In.gcount();
  Text.resize(Read > MostBytes ? 0 : static_cast<size_t>(Read));
  return Text;
}

// What a drive's table leaves out of a disc: its pregaps and index points, which only the
// subchannel tells, and the control bits of a disc that has them in its subchannel only.
void HideLayout(TDiscToc& Toc, bool Flags) {
  for (TTocTrack& Track : Toc.Tracks) {
    Track.Pregap = -1;
    Track.Indexes.clear();
    if (!Flags)
      Track.Control &= ControlData;
  }
}

// Where the last session starts: a physical drive tells; a simulated drive with two sessions
// has its last track in the second.
int32_t LastSessionOf(const TDriveEntry& Drive, CdIo_t* Handle, const TDiscToc& Toc) {
  if (Drive.Simulation)
    return Drive.Simulation->Spec().Sessions > 1 && Toc.Tracks.size() > 1 ? Toc.Tracks.back().Lsn
                                                                          : 0;
  lsn_t Last = 0;
  if (Drive.Virtual || cdio_get_last_session(Handle, &Last) != DRIVER_OP_SUCCESS)
    return 0;
  return Last > Toc.Tracks.front().Lsn && Last < Toc.LeadOut ? Last : 0;
}

} // namespace

void TCdIoDeleter::operator()(_CdIo* Handle) const {
  cdio_destroy(Handle);
}

int32_t TDiscToc::TrackEnd(size_t I) const {
  const int32_t Next = I + 1 < Tracks.size() ? Tracks[I + 1].Lsn : LeadOut;
  if (LastSession > 0 && Tracks[I].Lsn < LastSession && Next >= LastSession &&
      LastSession - SessionGapSectors > Tracks[I].Lsn)
    return LastSession - SessionGapSectors;
  return Next;
}

bool TDiscToc::AudioSector(int32_t Lsn) const {
  if (Lsn < 0 || Lsn >= LeadOut || Tracks.empty())
    return false;
  if (LastSession > 0 && Lsn >= LastSession - SessionGapSectors && Lsn < LastSession)
    return false;
  // Sectors before the first track belong to its pregap.
  const auto After = std::ranges::upper_bound(Tracks, Lsn, {}, &TTocTrack::Lsn);
  return After == Tracks.begin() ? Tracks.front().Audio : std::prev(After)->Audio;
}

struct TDisc::TState {
  TCdIoPtr Handle;
  std::shared_ptr<TDriveEntry> Drive;
  uint32_t Ejections = 0;
  uint64_t MediaChanges = 0;
  TDiscToc Toc;
  // A simulated drive's image as its cue sheet has it, pregaps and index points included, from
  // which its subchannel is made; its table (Toc) has what a drive's has.
  TDiscToc Layout;
  // An image's files (the image and its data file) as they were when the disc was read.
  TFileStamps Files;
  bool Changed = false;
};

TDisc::TDisc(std::unique_ptr<TState> State) : FState(std::move(State)) {}
TDisc::~TDisc() = default;

char TDisc::Letter() const {
  return FState->Drive->Letter;
}

bool TDisc::Virtual() const {
  return FState->Drive->Virtual;
}

bool TDisc::Simulated() const {
  return FState->Drive->Simulation != nullptr;
}

const TDiscToc& TDisc::Toc() const {
  return FState->Toc;
}

_CdIo* TDisc::Handle() const {
  return FState->Handle.get();
}

bool TDisc::Changed() {
  TState& State = *FState;
  if (State.Changed)
    return true;
  {
    TRegistry& Registry = platform::Registry();
    const std::lock_guard Guard(Registry.Lock);
    Refresh(Registry);
  }
  State.Changed = !State.Drive->Listed || State.Drive->Ejections != State.Ejections ||
                  StampsChanged(State.Files) ||
                  MediaChangesOf(*State.Drive, State.Handle.get()) != State.MediaChanges;
  return State.Changed;
}

bool TDisc::ReadAudioSectors(int32_t Lsn, uint32_t Count, void* Buffer) {
  if (!Buffer || Count == 0 || Lsn < 0 || int64_t{Lsn} + Count > FState->Toc.LeadOut)
    return false;
  const bool Read =
      Simulated()
          ? ReadSimulatedSectors(Lsn, static_cast<long>(Count), Buffer) == static_cast<long>(Count)
          : cdio_read_audio_sectors(FState->Handle.get(), Buffer, Lsn, Count) == DRIVER_OP_SUCCESS;
  // libcdio reports success for a short read of an image that shrank; the stamps tell.
  return Read && !Changed();
}

long TDisc::ReadSimulatedSectors(int32_t Lsn, long Count, void* Buffer) {
  if (!Simulated())
    return -1;
  return FState->Drive->Simulation->Read(FState->Handle.get(), FState->Toc, Lsn, Count, Buffer);
}

bool TDisc::ReadSubchannel(int32_t Lsn, TSubchannelFormat Format, uint8_t* Out) {
  if (Simulated())
    return FState->Drive->Simulation->ReadSubchannel(FState->Layout, Lsn, Format, Out);
  if (Virtual()) {
    errno = ENOTSUP;
    return false;
  }
  // The sector's audio comes along: drives refuse to give the subchannel alone.
  const int32_t Bytes = SubchannelBytes(Format);
  std::vector<uint8_t> Sector(static_cast<size_t>(CDSectorBytes + Bytes));
  constexpr uint8_t FormattedQ = 2, RawPW = 1;
  errno = 0;
  if (mmc_read_cd(FState->Handle.get(), Sector.data(), Lsn, 0, false, false, 0, true, false, 0,
                  Format == TSubchannelFormat::Q ? FormattedQ : RawPW,
                  static_cast<uint16_t>(Sector.size()), 1) != DRIVER_OP_SUCCESS) {
    errno = errno ? errno : EIO;
    return false;
  }
  std::memcpy(Out, Sector.data() + CDSectorBytes, static_cast<size_t>(Bytes));
  return true;
}

std::vector<TDriveInfo> CDDrives() {
  TRegistry& Registry = platform::Registry();
  const std::lock_guard Guard(Registry.Lock);
  Refresh(Registry);
  std::vector<TDriveInfo> Drives;
  for (const auto& Entry : Registry.Drives)
    Drives.push_back({Entry->Letter, Entry->Name, Entry->Path, Entry->Identity, Entry->Revision,
                      Entry->Virtual, Entry->Simulation != nullptr, Entry->Demo});
  return Drives;
}

uint32_t GetDriveType(char Letter) {
  return FindDrive(Letter) ? DRIVE_CDROM : DRIVE_NO_ROOT_DIR;
}

std::unique_ptr<TDisc> OpenDisc(char Letter) {
  std::shared_ptr<TDriveEntry> Drive = FindDrive(Letter);
  if (!Drive || (Drive->Virtual && Drive->TrayOpen))
    return nullptr;
  auto State = std::make_unique<TDisc::TState>();
  State->Ejections = Drive->Ejections;
  const TFileStamp Before = Drive->Virtual ? StampOf(Drive->Path) : TFileStamp();
  State->Handle = Drive->Virtual ? OpenImage(Drive->Path) : OpenDevice(Drive->Path);
  if (!State->Handle)
    return nullptr;
  // Asked before the table is read: a change after that shows at the next look.
  State->MediaChanges = MediaChangesOf(*Drive, State->Handle.get());
  std::optional<TDiscToc> Toc = ReadToc(State->Handle.get());
  if (!Toc)
    return nullptr;
  State->Toc = std::move(*Toc);
  State->Toc.LastSession = LastSessionOf(*Drive, State->Handle.get(), State->Toc);
  if (Drive->Virtual && cdio_get_driver_id(State->Handle.get()) == DRIVER_BINCUE)
    AddCueIndexes(ReadCueSheet(cdio_get_arg(State->Handle.get(), "cue")), State->Toc);
  if (Drive->Simulation) {
    State->Layout = State->Toc;
    HideLayout(State->Toc, Drive->Simulation->Spec().TocFlags);
  }
  if (Drive->Virtual) {
    TFileStamps Files = {{Drive->Path, StampOf(Drive->Path)}};
    // An image that changed while it was being opened may have given a table of another disc.
    if (Files.front().second != Before)
      return nullptr;
    if (const char* Data = cdio_get_arg(State->Handle.get(), "source"); Data && Data != Drive->Path)
      Files.emplace_back(Data, StampOf(Data));
    // A simulated drive tells of a new image through its flag, as a drive tells of a new disc.
    if (Drive->Simulation)
      WatchFiles(*Drive, Files);
    else
      State->Files = std::move(Files);
  }
  State->Drive = std::move(Drive);
  return std::make_unique<TDisc>(std::move(State));
}

bool EjectDrive(char Letter, bool Eject) {
  const std::shared_ptr<TDriveEntry> Drive = FindDrive(Letter);
  if (!Drive)
    return false;
  if (Eject)
    ++Drive->Ejections;
  if (Drive->Virtual) {
    Drive->TrayOpen = Eject;
    return true;
  }
  const std::lock_guard Guard(CdIoLock);
  driver_id_t Driver = DRIVER_DEVICE;
  const driver_return_code_t Result = Eject ? cdio_eject_media_drive(Drive->Path.c_str())
                                            : cdio_close_tray(Drive->Path.c_str(), &Driver);
  return Result == DRIVER_OP_SUCCESS;
}

void SetDrivePlaying(char Letter, bool Playing) {
  if (const std::shared_ptr<TDriveEntry> Drive = FindDrive(Letter))
    Drive->Playing = Playing;
}

bool DrivePlaying(char Letter) {
  const std::shared_ptr<TDriveEntry> Drive = FindDrive(Letter);
  return Drive && Drive->Playing;
}

// What a disc says of itself.

namespace {

bool IsDigit(char C) {
  return C >= '0' && C <= '9';
}

bool IsUpper(char C) {
  return C >= 'A' && C <= 'Z';
}

bool IsUpperAlnum(char C) {
  return IsDigit(C) || IsUpper(C);
}

// A text libcdio allocated, freed with its allocator.
std::string TakeCdIoText(char* Text) {
  std::string Result = Text ? Text : "";
  cdio_free(Text);
  return Result;
}

// Country, owner, year and number: "USRC17607839". Drives report zeros for a track without one.
std::string ValidIsrc(std::string Isrc) {
  for (char& C : Isrc)
    if (C >= 'a' && C <= 'z')
      C = static_cast<char>(C - 'a' + 'A');
  const bool Valid = Isrc.size() == 12 && IsUpper(Isrc[0]) && IsUpper(Isrc[1]) &&
                     std::all_of(Isrc.begin() + 2, Isrc.begin() + 5, IsUpperAlnum) &&
                     std::all_of(Isrc.begin() + 5, Isrc.end(), IsDigit);
  return Valid ? Isrc : "";
}

// Thirteen digits; a drive reports zeros for a disc without one.
std::string ValidCatalog(std::string Catalog) {
  const bool Valid = Catalog.size() == 13 && std::all_of(Catalog.begin(), Catalog.end(), IsDigit) &&
                     Catalog != std::string(13, '0');
  return Valid ? Catalog : "";
}

// libcdio reads a cue sheet's texts as ISO-8859-1 and gives them as UTF-8; a sheet written in
// UTF-8, as most are now, comes back encoded twice, and its ISO-8859-1 bytes are its own.
std::string CueSheetText(const std::string& Text) {
  std::string Bytes;
  for (size_t I = 0; I < Text.size(); ++I) {
    const auto Lead = static_cast<unsigned char>(Text[I]);
    if (Lead < 0x80) {
      Bytes += Text[I];
    } else if ((Lead == 0xC2 || Lead == 0xC3) && I + 1 < Text.size()) {
      Bytes += static_cast<char>((Lead & 0x03) << 6 | (Text[I + 1] & 0x3F));
      ++I;
    } else {
      return Text;
    }
  }
  return ValidUtf8(Bytes) == Bytes ? Bytes : Text;
}

void ReadCdText(const cdtext_t* CdText, track_t Track, bool CueSheet, TDiscTextEntry& Entry) {
  const auto Field = [&](cdtext_field_t Key) {
    const char* Text = cdtext_get_const(CdText, Key, Track);
    return !Text ? std::string() : CueSheet ? CueSheetText(Text) : std::string(Text);
  };
  Entry.Title = Field(CDTEXT_FIELD_TITLE);
  Entry.Performer = Field(CDTEXT_FIELD_PERFORMER);
  Entry.Songwriter = Field(CDTEXT_FIELD_SONGWRITER);
}

} // namespace

TDiscText TDisc::ReadText() {
  CdIo_t* Handle = FState->Handle.get();
  const bool CueSheet = FState->Drive->Virtual;
  TDiscText Text;
  Text.Tracks.resize(FState->Toc.Tracks.size());
  if (const cdtext_t* CdText = cdio_get_cdtext(Handle)) {
    ReadCdText(CdText, 0, CueSheet, Text.Album);
    for (size_t I = 0; I < Text.Tracks.size(); ++I)
      ReadCdText(CdText, FState->Toc.Tracks[I].Number, CueSheet, Text.Tracks[I]);
  }
  Text.Catalog = ValidCatalog(TakeCdIoText(cdio_get_mcn(Handle)));
  for (size_t I = 0; I < Text.Tracks.size(); ++I)
    Text.Tracks[I].Isrc =
        ValidIsrc(TakeCdIoText(cdio_get_track_isrc(Handle, FState->Toc.Tracks[I].Number)));
  return Text;
}

} // namespace platform
