#include "libs/cdrip/DriveReader.h"

#include "libs/cdrip/cdrip.h"

#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cdrip {
namespace {

// Paranoia hands out samples in the host's order; the chunks are little-endian.
static_assert(std::endian::native == std::endian::little);

constexpr size_t SectorBytes = platform::CDSectorBytes;
// A burst asks the drive for this many sectors at a time, as paranoia does.
constexpr long BurstSectors = 25;
// Enough to see that a sector keeps reading alike; a scratch reads differently every time.
constexpr size_t MaxDigests = 8;

// The reader whose paranoia call runs on this thread.
thread_local TDriveReader* Reading = nullptr;

uint64_t Digest(const uint8_t* Sector) {
  uint64_t Hash = 0x243F6A8885A308D3ULL;
  for (size_t I = 0; I < SectorBytes; I += 8) {
    uint64_t Word;
    std::memcpy(&Word, Sector + I, 8);
    Hash = (Hash ^ Word) * 0x100000001B3ULL;
    Hash ^= Hash >> 29;
  }
  return Hash;
}

void ParanoiaProgress(long Position, paranoia_cb_mode_t Mode) {
  TDriveReader::Progress(Position, Mode);
}

// A message of libcdio's cdda layer, "006: Could not read any data from drive\n", without its
// number and line end.
std::string CddaText(char* Text) {
  std::string Result = Text ? Text : "";
  cdio_cddap_free_messages(Text);
  while (!Result.empty() && (Result.back() == '\n' || Result.back() == ' '))
    Result.pop_back();
  Result.erase(0, Result.rfind('\n') + 1);
  Result.erase(0, Result.find_first_not_of(" \t"));
  if (Result.size() > 5 && Result[3] == ':' && std::isdigit(static_cast<unsigned char>(Result[0])))
    Result.erase(0, 5);
  return Result;
}

std::string WithReason(std::string Text, int Error) {
  if (Text.empty())
    Text = "the drive cannot read audio";
  if (Error != 0)
    Text += std::string(" (") + std::strerror(Error) + ")";
  return Text;
}

} // namespace

void TCddaDeleter::operator()(cdrom_drive_s* Drive) const {
  // The libcdio handle belongs to the disc.
  cdio_cddap_close_no_free_cdio(Drive);
}

void TParanoiaDeleter::operator()(cdrom_paranoia_s* Paranoia) const {
  cdio_paranoia_free(Paranoia);
}

TDriveReader::TDriveReader(platform::TDisc& Disc, int32_t First, int32_t End, int32_t Retries)
    : FDisc(Disc), FRetries(std::max(Retries, 1)), FNext(First), FEnd(End) {}

std::unique_ptr<TDriveReader> TDriveReader::Open(platform::TDisc& Disc, int32_t First, int32_t End,
                                                 int32_t Retries, bool Burst, std::string& Error) {
  auto Reader = std::make_unique<TDriveReader>(Disc, First, End, Retries);
  char* Messages = nullptr;
  errno = 0;
  Reader->FDrive.reset(cdio_cddap_identify_cdio(Disc.Handle(), CDDA_MESSAGE_LOGIT, &Messages));
  if (!Reader->FDrive) {
    Error = WithReason(CddaText(Messages), errno);
    return nullptr;
  }
  cdio_cddap_free_messages(Messages);
  cdrom_drive_t* Drive = Reader->FDrive.get();
  cdio_cddap_verbose_set(Drive, CDDA_MESSAGE_LOGIT, CDDA_MESSAGE_FORGETIT);
  // Drives deliver little-endian audio; paranoia's guess from the data takes noise for the
  // other order.
  Drive->bigendianp = 0;
  errno = 0;
  if (cdio_cddap_open(Drive) != 0) {
    Error = WithReason(CddaText(cdio_cddap_errors(Drive)), errno);
    return nullptr;
  }
  // From here on every read of the drive comes through the reader.
  Reader->FDriveRead = Drive->read_audio;
  Drive->read_audio = &TDriveReader::ReadAudio;
  if (Burst) {
    // A drive's transfer limit bounds a burst's block.
    const long Block =
        Drive->nsectors > 0 ? std::min<long>(BurstSectors, Drive->nsectors) : BurstSectors;
    Reader->FBlock.resize(static_cast<size_t>(Block) * SectorBytes);
    return Reader;
  }
  Reader->FParanoia.reset(cdio_paranoia_init(Drive));
  if (!Reader->FParanoia) {
    Error = WithReason("", ENOMEM);
    return nullptr;
  }
  // Never-skip would re-read a sector that cannot be read for ever: the budget bounds it.
  cdio_paranoia_modeset(Reader->FParanoia.get(), PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP);
  if (cdio_paranoia_seek(Reader->FParanoia.get(), First, SEEK_SET) < 0) {
    Error = WithReason("", EINVAL);
    return nullptr;
  }
  // Paranoia would read on into the gap between sessions, which no drive reads.
  cdio_paranoia_set_range(Reader->FParanoia.get(), First, End - 1);
  return Reader;
}

bool TAbortWords::Set() const {
  return (Caller && __atomic_load_n(Caller, __ATOMIC_RELAXED) != 0) ||
         (Own && __atomic_load_n(Own, __ATOMIC_RELAXED) != 0);
}

int32_t TDriveReader::Next(uint8_t* Sector, bool& Suspicious, TAbortWords Abort) {
  FAbort = Abort;
  if (const int32_t Result = FParanoia ? NextVerified(Sector) : NextInBurst(Sector);
      Result != CDRIP_OK)
    return Result;
  Suspicious = Judge(FNext, Sector);
  FReads.erase(FNext);
  ++FNext;
  return CDRIP_OK;
}

int32_t TDriveReader::NextVerified(uint8_t* Sector) {
  Reading = this;
  // Paranoia counts its re-reads of an area in fives.
  const int16_t* Data =
      cdio_paranoia_read_limited(FParanoia.get(), ParanoiaProgress, (FRetries + 4) / 5 * 5);
  Reading = nullptr;
  if (!Data)
    return Aborted() ? CDRIP_ERR_ABORTED : CDRIP_ERR_READ;
  std::memcpy(Sector, Data, SectorBytes);
  return CDRIP_OK;
}

int32_t TDriveReader::NextInBurst(uint8_t* Sector) {
  if (FNext >= FBlockFirst + FBlockSectors) {
    if (FNext >= FEnd)
      return CDRIP_ERR_READ;
    const long Count = std::min<long>(static_cast<long>(FBlock.size() / SectorBytes), FEnd - FNext);
    if (Read(FBlock.data(), FNext, Count) < 0)
      return Aborted() ? CDRIP_ERR_ABORTED : CDRIP_ERR_READ;
    FBlockFirst = FNext;
    FBlockSectors = Count;
  }
  std::memcpy(Sector, FBlock.data() + static_cast<size_t>(FNext - FBlockFirst) * SectorBytes,
              SectorBytes);
  return CDRIP_OK;
}

bool TDriveReader::Judge(int32_t Lsn, const uint8_t* Sector) {
  const auto Found = FReads.find(Lsn);
  if (Found != FReads.end()) {
    const TReads& Reads = Found->second;
    const uint64_t Handed = Digest(Sector);
    if (std::ranges::any_of(Reads.Digests, [&](const auto& Read) {
          return Read.first == Handed && Read.second >= 2;
        })) {
      FInSkip = false;
      return false;
    }
    if (Reads.Digests.empty() && Reads.Failures > 0)
      return true;
  }
  // Where paranoia skipped, the sectors no two reads agree on are what it made up.
  if (FSkips.contains(Lsn) || FSkips.contains(Lsn - 1))
    FInSkip = true;
  return FInSkip;
}

void TDriveReader::Progress(long Position, int Mode) {
  if (Mode == PARANOIA_CB_SKIP && Reading)
    Reading->FSkips.insert(static_cast<int32_t>(Position / CD_FRAMEWORDS));
}

long TDriveReader::ReadAudio(cdrom_drive_s*, void* Buffer, int32_t Lsn, long Count) {
  if (!Reading) {
    errno = EIO;
    return -1;
  }
  return Reading->Read(Buffer, Lsn, Count);
}

bool TDriveReader::Aborted() const {
  return FAbort.Set();
}

bool TDriveReader::GivenUp(int32_t Lsn) const {
  const auto Found = FReads.find(Lsn);
  return Found != FReads.end() && Found->second.Failures >= static_cast<uint32_t>(FRetries);
}

long TDriveReader::DriveRead(void* Buffer, int32_t Lsn, long Count) {
  if (FDisc.Simulated())
    return FDisc.ReadSimulatedSectors(Lsn, Count, Buffer);
  return FDriveRead(FDrive.get(), Buffer, Lsn, Count);
}

long TDriveReader::Read(void* Buffer, int32_t Lsn, long Count) {
  // A medium gone makes paranoia return at once, and so does an abort.
  if (Aborted()) {
    errno = ENOMEDIUM;
    return -1;
  }
  // Paranoia moves the head with reads it does not keep.
  if (!Buffer) {
    FScratch.resize(static_cast<size_t>(Count) * SectorBytes);
    Buffer = FScratch.data();
  }
  uint8_t* Out = static_cast<uint8_t*>(Buffer);
  for (long Done = 0; Done < Count;) {
    const int32_t At = Lsn + static_cast<int32_t>(Done);
    if (GivenUp(At)) {
      std::memset(Out + Done * SectorBytes, 0, SectorBytes);
      ++Done;
      continue;
    }
    long Ask = 1;
    while (Done + Ask < Count && !GivenUp(At + static_cast<int32_t>(Ask)))
      ++Ask;
    errno = 0;
    const long Got = std::min(DriveRead(Out + Done * SectorBytes, At, Ask), Ask);
    FSectorsRead += static_cast<uint64_t>(std::max(Got, 0L)) + (Got < Ask ? 1 : 0);
    for (long I = 0; I < Got; ++I) {
      const uint8_t* Sector = Out + (Done + I) * SectorBytes;
      std::vector<std::pair<uint64_t, uint32_t>>& Digests = FReads[At + I].Digests;
      const uint64_t Read = Digest(Sector);
      const auto Same = std::ranges::find(Digests, Read, &std::pair<uint64_t, uint32_t>::first);
      if (Same != Digests.end())
        ++Same->second;
      else if (Digests.size() < MaxDigests)
        Digests.emplace_back(Read, 1);
    }
    if (Got > 0) {
      Done += Got;
      continue;
    }
    if (errno == ENOMEDIUM)
      return -1;
    // The sector that failed is asked again until it reads or its budget is spent.
    ++FReads[At].Failures;
    if (Aborted()) {
      errno = ENOMEDIUM;
      return -1;
    }
  }
  return Count;
}

} // namespace cdrip
