#include "batch/BatchFiles.h"

#include "disc/DiscId.h"
#include "platform/File.h"

#include <filesystem>

disc::TCueSheet BatchCueSheet(const disc::TRipLog& Log,
                              const std::vector<std::optional<int32_t>>& Pregaps,
                              const std::string& Folder) {
  disc::TCueSheet Sheet;
  Sheet.FreedbId = disc::FreedbId(Log.Toc);
  Sheet.Catalog = Log.Catalog;
  Sheet.Title = Log.Album;
  Sheet.Performer = Log.Artist;
  for (const disc::TLogTrack& Track : Log.Tracks) {
    if (!Track.Error.empty())
      continue;
    disc::TCueTrack Cue;
    Cue.Number = Track.Number;
    const std::filesystem::path File(Track.File);
    Cue.File = File.lexically_relative(Folder).string();
    Cue.Mp3 = File.extension() == ".mp3";
    Cue.Start = Track.Start;
    Cue.End = Track.End;
    Cue.Title = Track.Title;
    Cue.Performer = Track.Artist;
    Cue.Isrc = Track.Isrc;
    for (size_t I = 0; I < Log.Toc.Tracks.size() && I < Pregaps.size(); ++I)
      if (Log.Toc.Tracks[I].Number == Track.Number)
        Cue.Pregap = Pregaps[I];
    Sheet.Tracks.push_back(Cue);
  }
  return Sheet;
}

void WriteBatchFiles(const std::string& Folder, const disc::TRipLog& Log,
                     const disc::TCueSheet& Sheet) {
  platform::WriteWholeFile(Folder + RipLogName, disc::RipLogText(Log));
  platform::WriteWholeFile(Folder + CueSheetName, disc::CueSheetText(Sheet));
}
