/*
 * Builds the batch's cue sheet from the rip log, skipping every track that failed, and writes it
 * beside the log text in the batch folder. BatchCueSheet takes the disc's fields from the log,
 * names each track's file by its path relative to Folder, and reads the flags from the drive's
 * layout. WriteBatchFiles renders both texts and writes each file whole.
 */
#include "batch/BatchFiles.h"

#include "disc/DiscId.h"
#include "platform/File.h"

#include <filesystem>

disc::TCueSheet BatchCueSheet(const disc::TRipLog& Log, const TCDDiscLayout& Layout,
                              const std::string& Folder, bool Image) {
  disc::TCueSheet Sheet;
  Sheet.FreedbId = disc::FreedbId(Log.Toc);
  Sheet.Catalog = Log.Catalog;
  Sheet.Title = Log.Album;
  Sheet.Performer = Log.Artist;
  for (const disc::TLogTrack& Track : Log.Tracks) {
    if (!Track.Error.empty())
      continue;
    const std::filesystem::path File(Track.File);
    // The path is computed lexically, without touching the disk: "/m/a/01.flac" from folder
    // "/m/a/" gives "01.flac".
    const std::string Name = File.lexically_relative(Folder).string();
    const bool Mp3 = File.extension() == ".mp3";
    // In an image, the first whole track sets the image's file and start, whatever its number,
    // track 0 included.
    if (Image && !Sheet.Image)
      Sheet.Image = disc::TCueImage{Name, Mp3, Track.Start};
    // The audio before track 1 is no track of the sheet: the image holds it, or its own file as
    // track 1's INDEX 00.
    if (Track.Number == 0) {
      if (!Image) {
        Sheet.HiddenFile = Name;
        Sheet.HiddenMp3 = Mp3;
      }
      continue;
    }
    disc::TCueTrack Cue;
    Cue.Number = Track.Number;
    Cue.File = Name;
    Cue.Mp3 = Mp3;
    Cue.Start = Track.Start;
    Cue.End = Track.End;
    Cue.Title = Track.Title;
    Cue.Performer = Track.Artist;
    Cue.Isrc = Track.Isrc;
    Cue.Pregap = Track.Pregap;
    Cue.Indexes = Track.Indexes;
    // A track the layout lacks keeps the default flags; if several layout entries match, the last
    // one wins.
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
