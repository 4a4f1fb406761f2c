#include "batch/BatchFiles.h"

#include "disc/DiscId.h"
#include "platform/File.h"

#include <filesystem>

disc::TCueSheet BatchCueSheet(const disc::TRipLog& Log, const TCDDiscLayout& Layout,
                              const std::string& Folder) {
  disc::TCueSheet Sheet;
  Sheet.FreedbId = disc::FreedbId(Log.Toc);
  Sheet.Catalog = Log.Catalog;
  Sheet.Title = Log.Album;
  Sheet.Performer = Log.Artist;
  for (const disc::TLogTrack& Track : Log.Tracks) {
    if (!Track.Error.empty())
      continue;
    const std::filesystem::path File(Track.File);
    // The hidden track's file is track 1's INDEX 00.
    if (Track.Number == 0) {
      Sheet.HiddenFile = File.lexically_relative(Folder).string();
      Sheet.HiddenMp3 = File.extension() == ".mp3";
      continue;
    }
    disc::TCueTrack Cue;
    Cue.Number = Track.Number;
    Cue.File = File.lexically_relative(Folder).string();
    Cue.Mp3 = File.extension() == ".mp3";
    Cue.Start = Track.Start;
    Cue.End = Track.End;
    Cue.Title = Track.Title;
    Cue.Performer = Track.Artist;
    Cue.Isrc = Track.Isrc;
    Cue.Pregap = Track.Pregap;
    Cue.Indexes = Track.Indexes;
    for (const TCDTrackLayout& Known : Layout.Tracks)
      if (Known.Track == Track.Number) {
        Cue.PreEmphasis = Known.PreEmphasis;
        Cue.CopyPermitted = Known.CopyPermitted;
      }
    Sheet.Tracks.push_back(Cue);
  }
  return Sheet;
}

void WriteBatchFiles(const std::string& Folder, const disc::TRipLog& Log,
                     const disc::TCueSheet& Sheet) {
  platform::WriteWholeFile(Folder + RipLogName, disc::RipLogText(Log));
  platform::WriteWholeFile(Folder + CueSheetName, disc::CueSheetText(Sheet));
}
