/*
 * Keeps a rip's audio stream in a file of the cache folder, so a repair can read it and write
 * repaired bytes back. Create removes files that dead processes left behind, makes the folder and
 * opens an exclusive new file named by process id and a counter. The keeper then takes StartTrack,
 * any number of Add calls and EndTrack for each track, writing each track at its start in the
 * layout. Whole reports whether every track got exactly its length with no failed write. The
 * destructor closes the file and deletes it.
 */
#include "disc/RipAudio.h"

#include "disc/Cache.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace disc {
namespace {

// Layout starts and lengths count samples; this factor turns them into byte offsets in the file.
constexpr int64_t BytesPerSample = 4;
constexpr const char* Prefix = "kept-";

} // namespace

// Empty when there is no cache folder, and callers take empty as "nowhere to keep audio".
std::string KeptAudioFolder() {
  const std::string Cache = CacheFolder();
  return Cache.empty() ? Cache : Cache + "/kept-audio";
}

void RemoveStaleKeptAudio() {
  const std::string Folder = KeptAudioFolder();
  std::error_code Error;
  if (Folder.empty() || !std::filesystem::is_directory(Folder, Error))
    return;
  for (const auto& Item : std::filesystem::directory_iterator(Folder, Error)) {
    const std::string Name = Item.path().filename().string();
    // rfind from position 0 matches the prefix only at the start of the name.
    if (Name.rfind(Prefix, 0) != 0)
      continue;
    // A live keeper holds its file's lock.
    const platform::TFileHandle File = platform::FileOpen(
        Item.path().string(), platform::TFileAccess::Read, platform::TFileShare::Exclusive);
    // An exclusive open succeeds only when no living keeper holds the file, so a valid handle
    // marks the file as stale.
    if (File.Valid())
      std::filesystem::remove(Item.path(), Error);
  }
}

std::unique_ptr<TKeptAudio> TKeptAudio::Create(const TCtdbLayout& Layout, std::string& Error) {
  const std::string Folder = KeptAudioFolder();
  if (Folder.empty()) {
    Error = "there is no cache folder";
    return nullptr;
  }
  RemoveStaleKeptAudio();
  std::error_code Made;
  std::filesystem::create_directories(Folder, Made);
  if (Made) {
    Error = Made.message();
    return nullptr;
  }
  // Shared by every keeper in the process, so two keepers in one process get different names; the
  // process id separates processes.
  static std::atomic<unsigned> Count{0};
  const std::string Path =
      Folder + "/" + Prefix + std::to_string(getpid()) + "-" + std::to_string(++Count) + ".pcm";
  platform::TFileHandle File = platform::FileCreate(Path, platform::TFileShare::Exclusive);
  if (!File.Valid()) {
    Error = platform::SysErrorMessage(errno);
    return nullptr;
  }
  return std::unique_ptr<TKeptAudio>(new TKeptAudio(Layout, Path, std::move(File)));
}

TKeptAudio::TKeptAudio(TCtdbLayout Layout, std::string Path, platform::TFileHandle File)
    : FLayout(std::move(Layout)), FPath(std::move(Path)), FFile(std::move(File)),
      FWhole(FLayout.Tracks(), false) {}

TKeptAudio::~TKeptAudio() {
  // The handle is released before the removal, so the file is no longer held while it is deleted.
  FFile.Reset();
  std::error_code Ignored;
  std::filesystem::remove(FPath, Ignored);
}

// Only the first failure's message is kept; once it is set, Add writes nothing more.
void TKeptAudio::Fail(int Error) {
  if (FError.empty())
    FError = platform::SysErrorMessage(Error);
}

void TKeptAudio::StartTrack(size_t Track) {
  FTrack = Track;
  FWritten = 0;
  // An index past the layout is still recorded, so the Add calls that follow ignore their bytes.
  if (Track < FWhole.size())
    FWhole[Track] = false;
}

void TKeptAudio::Add(std::span<const uint8_t> Bytes) {
  if (FTrack >= FLayout.Tracks() || !FError.empty())
    return;
  const int64_t Length = FLayout.Lengths[FTrack] * BytesPerSample;
  // Bytes past the track's length are dropped. Example: a track of 1000 samples is 4000 bytes;
  // with 3900 written, 200 new bytes keep 100.
  const int64_t Kept = std::min<int64_t>(static_cast<int64_t>(Bytes.size()),
                                         std::max<int64_t>(Length - FWritten, 0));
  if (Kept > 0 &&
      platform::FileWriteAt(FFile.Get(), FLayout.Starts[FTrack] * BytesPerSample + FWritten,
                            Bytes.data(), static_cast<size_t>(Kept)) != Kept)
    Fail(errno);
  // Every byte given is counted, kept or not, so EndTrack can tell when a track got too many
  // bytes.
  FWritten += static_cast<int64_t>(Bytes.size());
}

void TKeptAudio::EndTrack() {
  // Fewer or more bytes than the track's length both leave the track not whole.
  if (FTrack < FWhole.size())
    FWhole[FTrack] = FError.empty() && FWritten == FLayout.Lengths[FTrack] * BytesPerSample;
}

bool TKeptAudio::Whole() const {
  if (!FError.empty() || FWhole.empty())
    return false;
  for (const bool Track : FWhole)
    if (!Track)
      return false;
  return true;
}

bool TKeptAudio::Read(int64_t At, std::span<uint8_t> Out) const {
  // The range must lie inside the layout's whole stream.
  if (At < 0 || At + static_cast<int64_t>(Out.size()) > FLayout.Samples * BytesPerSample)
    return false;
  return platform::FileReadAt(FFile.Get(), At, Out.data(), Out.size()) ==
         static_cast<int64_t>(Out.size());
}

bool TKeptAudio::Write(int64_t At, std::span<const uint8_t> Bytes) {
  if (At < 0 || At + static_cast<int64_t>(Bytes.size()) > FLayout.Samples * BytesPerSample)
    return false;
  return platform::FileWriteAt(FFile.Get(), At, Bytes.data(), Bytes.size()) ==
         static_cast<int64_t>(Bytes.size());
}

} // namespace disc
