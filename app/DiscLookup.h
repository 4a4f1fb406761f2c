#pragma once

#include "app/TrackRows.h"
#include "disc/CoverArt.h"
#include "disc/Metadata.h"
#include "disc/MusicBrainz.h"
#include "disc/Toc.h"
#include "runtime/BackgroundTask.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QMenu;
class QWidget;
class TCDIn;

namespace ui {
class TStringGrid;
}

// What the window knows of the disc in the drive. When the list is filled for a disc, the disc's
// own text (CD-Text, catalogue number, ISRCs) is read and MusicBrainz is asked, each on a thread
// of its own, and the answers come back to the user-interface thread. The titles of the rows
// the user has not renamed follow what is known: MusicBrainz first, then the CD-Text, then the
// list's own Track01 ... The album and its artist show in the disc label; why nothing (or what)
// is known is the tooltip of that label and of the drive's box, and a failure changes nothing
// else. The front cover of the release chosen is fetched from the Cover Art Archive on a thread
// of its own and shown small at the end of the disc label's room, where the text leaves space.
// The demo disc is never looked up.
//
// Lives on the user-interface thread, as do all its members; the lookups' threads touch only
// what their tasks hand them, and a task that goes (a disc removed, the window closed) drops its
// answer.
class TDiscLookup : public QObject {
  Q_OBJECT

public:
  // Rows says which track each row of Grid shows.
  TDiscLookup(TCDIn& Input, ui::TStringGrid& Grid, const TTrackRows& Rows, QLabel& DiscLabel,
              QLabel& CoverLabel, QComboBox& DriveBox);
  ~TDiscLookup() override;

  // The list was filled for a disc: its rows' titles are the window's own, and it is looked up.
  void DiscListed();
  // The hidden track's row was added to the list: its title is the list's own.
  void HiddenTrackListed();
  // The list was emptied: the disc is forgotten and its lookups end.
  void DiscRemoved();
  // The lookups end, as when the window closes.
  void Stop();

  // Asks MusicBrainz again, past the answer it kept.
  void LookUpAgain();
  // Takes release Index of those found, or none for the disc's own text.
  void ChooseRelease(std::optional<size_t> Index);
  const std::vector<disc::TRelease>& Releases() const { return FReleases; }
  std::optional<size_t> ChosenRelease() const { return FChosen; }
  // Whether the disc is being looked up, its text read or its cover fetched.
  bool Busy() const { return FTextTask || FReleaseTask || FCoverTask; }

  // What is known, for the files' tags and a cue sheet; one entry per track from track 1.
  const disc::TDiscMetadata& Metadata() const { return FMetadata; }
  // The tracks of the disc as its tags count them: an Enhanced CD's data track is no song.
  int32_t TrackCount() const;
  // The title of the track's row, unless it is still the list's own (Track01 ..., Hidden
  // track): empty then.
  std::string KnownTitle(int32_t Track) const;
  // Why nothing, or what, is known: the tooltip.
  const std::string& Reason() const { return FReason; }
  // The chosen release's front cover; none while it is not known.
  std::shared_ptr<const disc::TCoverImage> Cover() const { return FCover; }

  // The grid's right-click menu: the releases to choose among, the disc's own text, and "Look
  // up again". Parent owns it.
  QMenu* ContextMenu(QWidget* Parent);

private:
  void StartReleaseLookup(bool Refresh);
  void TextRead(const platform::TDiscText& Text);
  void ReleasesFound(disc::TMusicBrainzAnswer& Answer);
  // Makes the metadata of what is chosen and shows it: titles, label, tooltips.
  void Apply();
  void ShowTitles();
  void ShowLabel();
  // Fetches the chosen release's cover unless it has it, or is fetching it.
  void FollowCover();
  void CoverFetched(disc::TCoverArt& Cover);
  void ShowCover();

  TCDIn& FInput;
  ui::TStringGrid& FGrid;
  const TTrackRows& FRows;
  QLabel& FDiscLabel;
  QLabel& FCoverLabel;
  QComboBox& FDriveBox;

  bool FListed = false;
  bool FDemo = false;
  disc::TToc FToc;
  // Per track, from 0: the list's own title, and the title the window last wrote in its row (a
  // row whose title is another was renamed by the user and keeps it).
  std::vector<std::string> FListTitles, FWindowTitles;
  std::optional<platform::TDiscText> FText;
  std::string FDiscId;
  std::vector<disc::TRelease> FReleases;
  std::optional<size_t> FChosen;
  std::string FLookupReason;
  disc::TDiscMetadata FMetadata;
  std::string FReason;
  // The release whose cover is shown or fetched; empty for none.
  std::string FCoverRelease;
  std::shared_ptr<const disc::TCoverImage> FCover;

  // Last, so that they go first: a task that goes waits for its thread and drops its answer.
  std::unique_ptr<TBackgroundTask> FTextTask;
  std::unique_ptr<TBackgroundTask> FReleaseTask;
  std::unique_ptr<TBackgroundTask> FCoverTask;
};
