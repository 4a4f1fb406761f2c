#include "libs/cdrip/DriveReader.h"

#include "libs/cdrip/cdrip.h"

#include <cdio/cdio.h>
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
// A command asks a drive without a transfer limit for this many sectors at most, as MMC
// drives take.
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

TDriveReader::TDriveReader(platform::TDisc& Disc, TReadSpan Span, int32_t Retries)
    : FDisc(Disc), FSpan(Span), FRetries(std::max(Retries, 1)), FNext(Span.First),
      FServedAt(static_cast<size_t>(std::max(Span.End - Span.First, 0))) {
  // The cache is flushed far from the span, on the side with more room: flushes take turns
  // over twice what one reads, so that no flush finds its sectors still in the cache.
  const int32_t Room = static_cast<int32_t>(2 * FlushSectors);
  const int32_t After = Span.RunEnd - Span.End, Before = Span.First - Span.RunFirst;
  if (After > 0 && After >= Before) {
    FAwayFirst = std::max(Span.End, Span.RunEnd - Room);
    FAwayEnd = Span.RunEnd;
    FFar = Span.RunEnd - 1;
  } else if (Before > 0) {
    FAwayFirst = Span.RunFirst;
    FAwayEnd = std::min(Span.First, Span.RunFirst + Room);
    FFar = Span.RunFirst;
  }
  FFlushAt = FAwayFirst;
}

std::unique_ptr<TDriveReader> TDriveReader::Open(platform::TDisc& Disc, TReadSpan Span,
                                                 int32_t Retries, bool Burst, std::string& Error) {
  auto Reader = std::make_unique<TDriveReader>(Disc, Span, Retries);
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
  // The library's messages would grow with every read: none are kept from here on.
  cdio_cddap_verbose_set(Drive, CDDA_MESSAGE_FORGETIT, CDDA_MESSAGE_FORGETIT);
  cdio_cddap_free_messages(cdio_cddap_errors(Drive));
  cdio_cddap_free_messages(cdio_cddap_messages(Drive));
  // From here on every read of the drive comes through the reader, bounded by the drive's
  // transfer limit.
  Drive->read_audio = &TDriveReader::ReadAudio;
  Reader->FAtOnce = Drive->nsectors > 0 ? Drive->nsectors : BurstSectors;
  if (Burst) {
    Reader->FBlock.resize(static_cast<size_t>(Reader->FAtOnce) * SectorBytes);
    return Reader;
  }
  Reader->FParanoia.reset(cdio_paranoia_init(Drive));
  if (!Reader->FParanoia) {
    Error = WithReason("", ENOMEM);
    return nullptr;
  }
  // Never-skip would re-read a sector that cannot be read for ever: the budget bounds it.
  cdio_paranoia_modeset(Reader->FParanoia.get(), PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP);
  if (cdio_paranoia_seek(Reader->FParanoia.get(), Span.First, SEEK_SET) < 0) {
    Error = WithReason("", EINVAL);
    return nullptr;
  }
  // The span alone: paranoia would read on to the end of the session, and into the gap
  // between sessions, which no drive reads.
  cdio_paranoia_set_range(Reader->FParanoia.get(), Span.First, Span.End - 1);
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
    if (FNext >= FSpan.End)
      return CDRIP_ERR_READ;
    const long Count =
        std::min<long>(static_cast<long>(FBlock.size() / SectorBytes), FSpan.End - FNext);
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
  if (!Reading)
    return;
  if (Mode == PARANOIA_CB_SKIP)
    Reading->FSkips.insert(static_cast<int32_t>(Position / CD_FRAMEWORDS));
  // Paranoia's sign, on a physical drive, that its seek back came from the cache: no drive
  // goes back on the disc as fast. The reader flushes the cache from then on, and checks its
  // own re-reads; where it cannot tell the cache, the sign stands.
  if (Mode == PARANOIA_CB_CACHEERR && Reading->FCache == TCache::Unknown)
    Reading->FCache = TCache::Flushed;
  else if (Mode == PARANOIA_CB_CACHEERR && Reading->FCache == TCache::None)
    ++Reading->FCacheErrors;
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

long TDriveReader::Command(void* Buffer, int32_t Lsn, long Count) {
  const auto Began = std::chrono::steady_clock::now();
  errno = 0;
  long Got = -1;
  if (FDisc.Simulated())
    Got = FDisc.ReadSimulatedSectors(Lsn, Count, Buffer);
  else if (cdio_read_audio_sectors(FDisc.Handle(), Buffer, Lsn, static_cast<uint32_t>(Count)) ==
           DRIVER_OP_SUCCESS)
    Got = Count;
  FTook = std::chrono::steady_clock::now() - Began;
  FSectorsRead += static_cast<uint64_t>(Count);
  if (Got != Count) {
    FHead = -1;
    return -1;
  }
  FHead = Lsn + static_cast<int32_t>(Count);
  FServed += static_cast<uint64_t>(Count);
  return Count;
}

long TDriveReader::CommandSectors(int32_t At, long Left) const {
  const auto Failures = [&](int32_t Lsn) {
    const auto Found = FReads.find(Lsn);
    return Found == FReads.end() ? 0u : Found->second.Failures;
  };
  if (At < FAloneUntil || Failures(At) > 0)
    return 1;
  long Ask = 1;
  while (Ask < Left && Ask < FAtOnce) {
    const int32_t Lsn = At + static_cast<int32_t>(Ask);
    if (!FDisc.Toc().AudioSector(Lsn) || Failures(Lsn) > 0)
      break;
    ++Ask;
  }
  return Ask;
}

void TDriveReader::Failed(int32_t At, long Count) {
  if (Count > 1) {
    FAloneUntil = At + static_cast<int32_t>(Count);
    return;
  }
  FReads[At].Failures += At < FAloneUntil ? 2 : 1;
  FAloneUntil = At;
}

void TDriveReader::Keep(int32_t At, long Count, const uint8_t* Sectors) {
  for (long I = 0; I < Count; ++I) {
    const int32_t Lsn = At + static_cast<int32_t>(I);
    std::vector<std::pair<uint64_t, uint32_t>>& Digests = FReads[Lsn].Digests;
    const uint64_t Read = Digest(Sectors + I * SectorBytes);
    const auto Same = std::ranges::find(Digests, Read, &std::pair<uint64_t, uint32_t>::first);
    if (Same != Digests.end())
      ++Same->second;
    else if (Digests.size() < MaxDigests)
      Digests.emplace_back(Read, 1);
    if (FSpan.First <= Lsn && Lsn < FSpan.End)
      FServedAt[static_cast<size_t>(Lsn - FSpan.First)] = FServed;
  }
}

bool TDriveReader::Recent(int32_t Lsn) const {
  if (Lsn < FSpan.First || Lsn >= FSpan.End)
    return false;
  const uint64_t Served = FServedAt[static_cast<size_t>(Lsn - FSpan.First)];
  return Served > 0 && FServed - Served < static_cast<uint64_t>(FlushSectors);
}

bool TDriveReader::NeedsDisc(int32_t Lsn) const {
  if (Lsn < FNext || !Recent(Lsn))
    return false;
  const auto Found = FReads.find(Lsn);
  return Found == FReads.end() || std::ranges::none_of(Found->second.Digests, [](const auto& Read) {
           return Read.second >= 2;
         });
}

bool TDriveReader::FarTakesASeek() {
  if (FFar < 0)
    return false;
  FScratch.resize(SectorBytes);
  return Command(FScratch.data(), FFar, 1) == 1 && FTook >= FarSeekMs;
}

void TDriveReader::Flush() {
  FScratch.resize(static_cast<size_t>(FAtOnce) * SectorBytes);
  for (long Left = std::min<long>(FlushSectors, FAwayEnd - FAwayFirst); Left > 0 && !Aborted();) {
    if (FFlushAt >= FAwayEnd)
      FFlushAt = FAwayFirst;
    const long Count = std::min<long>({FAtOnce, Left, FAwayEnd - FFlushAt});
    // A sector there that fails costs what it costs; the others flush all the same.
    Command(FScratch.data(), FFlushAt, Count);
    FFlushAt += static_cast<int32_t>(Count);
    Left -= Count;
  }
}

long TDriveReader::Read(void* Buffer, int32_t Lsn, long Count) {
  // Paranoia goes on after a failed read that only moves the head: a stop holds for all later.
  if (FFailedSector >= 0) {
    errno = ENOMEDIUM;
    return -1;
  }
  // Paranoia moves the head with reads it does not keep.
  const bool Kept = Buffer != nullptr;
  if (!Kept) {
    FScratch.resize(static_cast<size_t>(Count) * SectorBytes);
    Buffer = FScratch.data();
  }
  uint8_t* Out = static_cast<uint8_t*>(Buffer);
  for (long Done = 0; Done < Count;) {
    const int32_t At = Lsn + static_cast<int32_t>(Done);
    uint8_t* Place = Out + Done * SectorBytes;
    // The drive refuses what is not audio, and a sector given up is not asked for again.
    if (!FDisc.Toc().AudioSector(At) || GivenUp(At)) {
      std::memset(Place, 0, SectorBytes);
      ++Done;
      continue;
    }
    if (At != FHead)
      FStretchFlushed = false;
    long Ask = CommandSectors(At, Count - Done);
    // Timed: a command the drive answers at once although it has to go back on the disc for
    // it came from its cache.
    bool Timed = false;
    if (FParanoia && FCache == TCache::Unknown) {
      Timed = At != FHead && Recent(At);
    } else if (FParanoia && FCache == TCache::Flushed && !FStretchFlushed) {
      // What has to come from the disc comes after a flush, and the flush is checked.
      long Fresh = 0;
      while (Fresh < Ask && !NeedsDisc(At + static_cast<int32_t>(Fresh)))
        ++Fresh;
      if (Fresh > 0) {
        Ask = Fresh;
      } else {
        FStretchFlushed = true;
        Flush();
        Timed = true;
      }
    }
    if (Aborted()) {
      errno = ENOMEDIUM;
      return -1;
    }
    if (Command(Place, At, Ask) < 0) {
      // A medium gone makes paranoia return at once.
      if (errno == ENOMEDIUM)
        return -1;
      Failed(At, Ask);
      if (FStopAtFailure && Ask == 1) {
        FFailedSector = At;
        errno = ENOMEDIUM;
        return -1;
      }
      continue;
    }
    if (Timed && FTook < MinSeekMs) {
      if (FCache == TCache::Unknown) {
        if (Aborted()) {
          errno = ENOMEDIUM;
          return -1;
        }
        FCache = FarTakesASeek() ? TCache::Flushed : TCache::None;
        if (FCache == TCache::Flushed)
          continue; // read again, after a flush
      } else {
        // Paranoia compares what came, but it counts as no read of the disc.
        ++FCacheErrors;
        Done += Ask;
        continue;
      }
    }
    if (Kept)
      Keep(At, Ask, Place);
    Done += Ask;
  }
  // Paranoia times its reads by what the drive's layer says.
  if (FDrive)
    FDrive->last_milliseconds =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(FTook).count());
  return Count;
}

} // namespace cdrip
