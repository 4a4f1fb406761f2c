/*
 * Adapts the CD input for the services. It turns the drive's table entries into a TToc, counts the
 * disc's tagged tracks, and looks up the selected drive's registry entry.
 */
#include "batch/DiscInDrive.h"

disc::TToc ServicesToc(const std::vector<TTocEntry>& Entries) {
  disc::TToc Toc;
  if (Entries.empty())
    return Toc;
  // The last entry is the lead-out, so it becomes LeadOut rather than a track.
  for (size_t I = 0; I + 1 < Entries.size(); ++I)
    Toc.Tracks.push_back({Entries[I].Track, Entries[I].Start, !Entries[I].IsData});
  Toc.LeadOut = Entries.back().Start;
  return Toc;
}

int32_t TaggedTrackCount(const disc::TToc& Toc) {
  return static_cast<int32_t>(Toc.Tracks.size()) - (disc::IsEnhanced(Toc) ? 1 : 0);
}

std::optional<platform::TDriveInfo> SelectedDrive(const TCDIn& Input) {
  const std::vector<platform::TDriveInfo> Drives = platform::CDDrives();
  // A negative drive index becomes a huge size_t, which also yields nullopt.
  const auto Index = static_cast<size_t>(Input.CurrentDrive());
  if (Index >= Drives.size())
    return std::nullopt;
  return Drives[Index];
}
