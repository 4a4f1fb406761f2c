/*
 * Reads a sector range of one disc for a rip, chunk by chunk, and keeps the report of it.
 * CheckRange is called on the range first. Open then builds a TRipper that reads a disc image
 * directly through TDisc, or reads a drive through TDriveReader over the window that OffsetWindow
 * derives from the read offset and the audio run around the range. ReadChunk hands out the range's
 * bytes in order and fills the window's silence with zeros. It carries a drive sector across chunk
 * boundaries in FSector and FSectorAt, so each call depends on where the last one stopped. The
 * first failure is latched and returned by every later call.
 */
#include "libs/cdrip/Ripper.h"

#include "libs/cdrip/cdrip.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace cdrip {
namespace {

constexpr int64_t SectorBytes = platform::CDSectorBytes;

// The track that holds Lsn; the first one for its pregap.
size_t TrackOf(const platform::TDiscToc& Toc, int32_t Lsn) {
  // Index of the last track starting at or before Lsn. Example: with tracks at 0, 15000 and 30000
  // and Lsn 20000, upper_bound stops at index 2, so the result is track 1; an Lsn before the first
  // track gives 0.
  const auto After = std::ranges::upper_bound(Toc.Tracks, Lsn, {}, &platform::TTocTrack::Lsn);
  return After == Toc.Tracks.begin() ? 0 : static_cast<size_t>(After - Toc.Tracks.begin() - 1);
}

// The sectors around [Start, End) that a drive reads as audio in one run: from the audio
// tracks before it (the first track's pregap included) to the next data track or the end of
// the session.
std::pair<int32_t, int32_t> AudioRun(const platform::TDiscToc& Toc, int32_t Start, int32_t End) {
  // Two neighbouring tracks are one run when both are audio and the first ends where the second
  // starts.
  const auto Joined = [&](size_t I) {
    return Toc.Tracks[I].Audio && Toc.Tracks[I + 1].Audio &&
           Toc.TrackEnd(I) == Toc.Tracks[I + 1].Lsn;
  };
  size_t First = TrackOf(Toc, Start);
  while (First > 0 && Joined(First - 1))
    --First;
  // End - 1 is the range's last sector; the max keeps an empty range at Start.
  size_t Last = TrackOf(Toc, std::max(Start, End - 1));
  while (Last + 1 < Toc.Tracks.size() && Joined(Last))
    ++Last;
  // Starting the run at 0 when it reaches the first track takes in the audio before that track.
  return {First == 0 ? 0 : Toc.Tracks[First].Lsn, Toc.TrackEnd(Last)};
}

} // namespace

int32_t TRipper::CheckRange(const platform::TDiscToc& Toc, int32_t Start, int32_t End) {
  if (Start < 0 || End < Start || End > Toc.LeadOut)
    return CDRIP_ERR_RANGE;
  // Data sectors read as audio would be noise presented as music.
  for (size_t I = 0; I < Toc.Tracks.size(); ++I) {
    // A data track runs to the next track's start, or to the lead-out for the last one; two
    // half-open ranges overlap when each starts before the other ends.
    const int32_t TrackEnd = I + 1 < Toc.Tracks.size() ? Toc.Tracks[I + 1].Lsn : Toc.LeadOut;
    if (!Toc.Tracks[I].Audio && Toc.Tracks[I].Lsn < End && Start < TrackEnd)
      return CDRIP_ERR_RANGE;
  }
  // No drive reads between sessions.
  if (Toc.LastSession > 0 && Start < Toc.LastSession &&
      End > Toc.LastSession - platform::SessionGapSectors)
    return CDRIP_ERR_RANGE;
  return CDRIP_OK;
}

TRipper::TRipper(std::unique_ptr<platform::TDisc> Disc, int32_t Start, int32_t End,
                 uint32_t ChunkSectors)
    : FDisc(std::move(Disc)), FChunkSectors(ChunkSectors), FSector(SectorBytes),
      FSectorAt(SectorBytes) {
  // Until Open says otherwise, the rip reads an image directly and the window is the range itself,
  // with no silence; FSectorAt starting at a full sector makes the first drive read fetch a
  // sector.
  FReport.Start = Start;
  FReport.End = End;
  FReport.Mode = CDRIP_READ_DIRECT;
  FWindow.FirstSector = Start;
  FWindow.EndSector = End;
  FWindow.DriveBytes = (End - Start) * SectorBytes;
}

std::unique_ptr<TRipper> TRipper::Open(std::unique_ptr<platform::TDisc> Disc, int32_t Start,
                                       int32_t End, uint32_t ChunkSectors,
                                       const TReadSettings& Settings, std::string& Error) {
  auto Ripper = std::make_unique<TRipper>(std::move(Disc), Start, End, ChunkSectors);
  // A disc image keeps the direct mode and gets no reader, so no offset is applied to its sectors.
  if (Ripper->FDisc->Virtual() && !Ripper->FDisc->Simulated())
    return Ripper;
  TRipReport& Report = Ripper->FReport;
  Report.Drive = Settings.Drive;
  Report.Mode = Settings.Mode;
  Report.Offset = Settings.Offset;
  Report.OffsetSource = Settings.OffsetSource;
  const auto [ReadableFirst, ReadableEnd] = AudioRun(Ripper->FDisc->Toc(), Start, End);
  Ripper->FWindow = OffsetWindow(Start, End, Settings.Offset, ReadableFirst, ReadableEnd);
  // A range lying wholly in silence needs no reader: every one of its bytes lies before DriveFrom,
  // so ReadDrive only writes zeros.
  if (Ripper->FWindow.DriveBytes == 0)
    return Ripper;
  // The reader is given only the window's sectors and the bounds of the readable run.
  Ripper->FReader = TDriveReader::Open(
      *Ripper->FDisc,
      {Ripper->FWindow.FirstSector, Ripper->FWindow.EndSector, ReadableFirst, ReadableEnd},
      Settings.Retries, Settings.Mode == CDRIP_READ_BURST, Error);
  if (Ripper->FReader && Settings.StopAtFailure)
    Ripper->FReader->StopAtFailure();
  return Ripper->FReader ? std::move(Ripper) : nullptr;
}

int32_t TRipper::ReadChunk(uint8_t* Buffer, int32_t& Bytes, TAbortWords Abort) {
  // Cleared first so that every failing or final return reports no bytes.
  Bytes = 0;
  const int64_t Total = int64_t{FReport.End - FReport.Start} * SectorBytes;
  // At the end of the range FFailure is still CDRIP_OK, so an OK result with Bytes 0 marks the
  // end.
  if (FFailure != CDRIP_OK || FMade == Total)
    return FFailure;
  // Total is whole sectors, so each chunk is too. Example: 100 sectors in chunks of 26 give 26,
  // 26, 26 and 22.
  const int64_t Want = std::min<int64_t>(int64_t{FChunkSectors} * SectorBytes, Total - FMade);
  int32_t Result = FReport.Mode == CDRIP_READ_DIRECT
                       ? ReadImage(Buffer, static_cast<uint32_t>(Want / SectorBytes))
                       : ReadDrive(Buffer, Want, Abort);
  // A read of another disc is no read of this one.
  if ((Result == CDRIP_ERR_READ || (Result == CDRIP_OK && FReader)) && FDisc->Changed())
    Result = CDRIP_ERR_MEDIUM_CHANGED;
  // The reader's counters are copied even after a failed read, so the report shows what the drive
  // did up to the failure.
  if (FReader) {
    FReport.SectorsRead = FReader->SectorsRead();
    FReport.CacheErrors = FReader->CacheErrors();
  }
  if (Result != CDRIP_OK) {
    // Latched: every later call returns it without reading.
    FFailure = Result;
    return FFailure;
  }
  FMade += Want;
  FReport.SectorsDelivered += static_cast<uint64_t>(Want / SectorBytes);
  // An image reads exactly the sectors it delivers.
  if (FReport.Mode == CDRIP_READ_DIRECT)
    FReport.SectorsRead = FReport.SectorsDelivered;
  Bytes = static_cast<int32_t>(Want);
  return CDRIP_OK;
}

int32_t TRipper::ReadImage(uint8_t* Buffer, uint32_t Sectors) {
  const int32_t Lsn = FReport.Start + static_cast<int32_t>(FMade / SectorBytes);
  return FDisc->ReadAudioSectors(Lsn, Sectors, Buffer) ? CDRIP_OK : CDRIP_ERR_READ;
}

int32_t TRipper::ReadDrive(uint8_t* Buffer, int64_t Bytes, TAbortWords Abort) {
  // Range bytes in [DriveFrom, DriveTo) come from the drive; all others are silence.
  const int64_t DriveFrom = FWindow.LeadingZeros, DriveTo = DriveFrom + FWindow.DriveBytes;
  for (int64_t Made = 0; Made < Bytes;) {
    const int64_t At = FMade + Made;
    int64_t Take = Bytes - Made;
    if (At < DriveFrom || At >= DriveTo) {
      // Silence where only the lead-in or the lead-out could give the audio.
      Take = At < DriveFrom ? std::min(Take, DriveFrom - At) : Take;
      std::memset(Buffer + Made, 0, static_cast<size_t>(Take));
    } else {
      // A drive sector's bytes may span two chunks, so FSector and FSectorAt keep the rest of it
      // for the next call.
      if (FSectorAt == SectorBytes) {
        bool Suspicious = false;
        if (const int32_t Result = FReader->Next(FSector.data(), Suspicious, Abort);
            Result != CDRIP_OK)
          return Result;
        // Only the window's first drive sector starts Skip bytes in. Example: an offset of +6
        // samples puts the range's first byte 24 bytes into that sector, so it gives 2328 bytes
        // and the next sector gives the 24 that complete the range's first sector.
        FSectorAt = At == DriveFrom ? FWindow.Skip : 0;
        if (Suspicious)
          MarkSuspicious(At, std::min(SectorBytes - FSectorAt, DriveTo - At));
      }
      // Take stops at the chunk's end, the sector's end or the end of the drive bytes, whichever
      // comes first.
      Take = std::min({Take, SectorBytes - FSectorAt, DriveTo - At});
      std::memcpy(Buffer + Made, FSector.data() + FSectorAt, static_cast<size_t>(Take));
      FSectorAt += Take;
    }
    Made += Take;
  }
  return CDRIP_OK;
}

void TRipper::MarkSuspicious(int64_t From, int64_t Count) {
  std::vector<int32_t>& Sectors = FReport.Suspicious;
  // Walks each range sector from the first byte's to the last byte's. Example: From 2328 and Count
  // 2352 cover range sectors 0 and 1, so a drive sector that straddles two range sectors marks
  // both.
  for (int64_t Sector = From / SectorBytes; Sector <= (From + Count - 1) / SectorBytes; ++Sector) {
    const int32_t Lsn = FReport.Start + static_cast<int32_t>(Sector);
    // Bytes arrive in order, so checking only the last entry keeps the list ascending and free of
    // repeats.
    if (Sectors.empty() || Sectors.back() < Lsn)
      Sectors.push_back(Lsn);
  }
}

} // namespace cdrip
