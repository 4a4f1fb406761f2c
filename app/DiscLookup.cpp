/*
 * Tracks what is known of the listed disc and shows it. DiscListed records the disc's table and
 * the list's titles, then starts a task that reads the disc's text and, unless it is the demo
 * disc, a MusicBrainz lookup; each task's answer comes to TextRead or ReleasesFound, which store
 * it and call Apply. Apply builds the metadata from the chosen release or else the CD-Text,
 * composes the tooltip, starts a cover fetch when the chosen release changes, and redraws titles,
 * cover and label, in that order. Resetting a task through Stop, DiscRemoved or a new lookup drops
 * its answer.
 */
#include "app/DiscLookup.h"

#include "batch/DiscInDrive.h"
#include "ui/TStringGrid.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QPixmap>

namespace {

// How a release is told from the others in the menu: album, artist, year, country, its disc.
std::string ReleaseLabel(const disc::TRelease& Release) {
  // Example: "Blue", artist "X", date "1971-06-22", country "US", disc 1 of 2 gives "Blue – X
  // (1971, US, disc 1 of 2)"; an empty date gives no year.
  std::string Label = disc::SafeText(Release.Title);
  if (!Release.Artist.empty())
    Label += " \u2013 " + disc::SafeText(Release.Artist);
  std::string Details = disc::SafeText(Release.Date.substr(0, 4));
  if (!Release.Country.empty())
    Details += (Details.empty() ? "" : ", ") + disc::SafeText(Release.Country);
  if (Release.DiscCount > 1)
    Details += (Details.empty() ? "" : ", ") + std::string("disc ") +
               std::to_string(Release.DiscNumber) + " of " + std::to_string(Release.DiscCount);
  if (!Release.Disambiguation.empty())
    Details += (Details.empty() ? "" : ", ") + disc::SafeText(Release.Disambiguation);
  if (!Details.empty())
    Label += " (" + Details + ")";
  // A menu takes '&' for a shortcut.
  std::string Escaped;
  // "Rock & Roll" becomes "Rock && Roll", which the menu shows as one '&'.
  for (const char C : Label)
    Escaped += C == '&' ? std::string("&&") : std::string(1, C);
  return Escaped;
}

} // namespace

TDiscLookup::TDiscLookup(TCDIn& Input, ui::TStringGrid& Grid, const TTrackRows& Rows,
                         QLabel& DiscLabel, QLabel& CoverLabel, QComboBox& DriveBox)
    : FInput(Input), FGrid(Grid), FRows(Rows), FDiscLabel(DiscLabel), FCoverLabel(CoverLabel),
      FDriveBox(DriveBox) {
  FDiscLabel.setTextFormat(Qt::PlainText);
  FCoverLabel.setAlignment(Qt::AlignCenter);
  FCoverLabel.hide();
}

TDiscLookup::~TDiscLookup() = default;

void TDiscLookup::DiscListed() {
  Stop();
  FListed = true;
  FToc = ServicesToc(FInput.TableOfContents());
  const std::optional<platform::TDriveInfo> Drive = SelectedDrive(FInput);
  FDemo = Drive && Drive->Demo;
  // Indexed by track number, sized from the last row's track: a header and 12 rows without a
  // hidden track give size 13, and slot 0 stays empty until HiddenTrackListed.
  FListTitles.assign(static_cast<size_t>(FRows.TrackOf(FGrid.RowCount() - 1) + 1), "");
  for (int Row = 1; Row < FGrid.RowCount(); ++Row)
    FListTitles[static_cast<size_t>(FRows.TrackOf(Row))] = FGrid.Cells(2, Row);
  // Equal to the list's titles at first, so ShowTitles takes every row as not renamed.
  FWindowTitles = FListTitles;
  FText.reset();
  FDiscId.clear();
  FReleases.clear();
  FChosen.reset();
  FLookupReason = FDemo ? "The demo disc is not looked up" : "";
  // The task captures only the CD input, never this.
  TCDIn& Input = FInput;
  FTextTask = std::make_unique<TBackgroundTask>(
      std::function<platform::TDiscText(const std::atomic<bool>&)>(
          [&Input](const std::atomic<bool>&) {
            // Nothing may leave the task's thread; a library that cannot read the text (one
            // without the entry points) leaves the disc without it.
            try {
              return Input.DiscText();
            } catch (...) {
              return platform::TDiscText();
            }
          }),
      std::function<void(platform::TDiscText&)>(
          [this](platform::TDiscText& Text) { TextRead(Text); }));
  // For the demo disc FLookupReason alone explains why nothing is known.
  if (!FDemo)
    StartReleaseLookup(false);
  Apply();
}

void TDiscLookup::HiddenTrackListed() {
  if (!FListed || FListTitles.empty())
    return;
  // The hidden track's row comes after DiscListed; storing its title as both the list's and the
  // window's makes KnownTitle return empty for it.
  FListTitles[0] = FWindowTitles[0] = FGrid.Cells(2, FRows.RowOf(0));
}

void TDiscLookup::DiscRemoved() {
  if (!FListed)
    return;
  Stop();
  FListed = false;
  FText.reset();
  FReleases.clear();
  FChosen.reset();
  FLookupReason.clear();
  Apply();
}

void TDiscLookup::Stop() {
  FTextTask.reset();
  FReleaseTask.reset();
  // A cover being fetched is fetched again when its release is chosen again.
  if (FCoverTask) {
    FCoverTask.reset();
    FCoverRelease.clear();
  }
}

void TDiscLookup::LookUpAgain() {
  if (!FListed || FDemo)
    return;
  StartReleaseLookup(true);
  Apply();
}

void TDiscLookup::StartReleaseLookup(bool Refresh) {
  // Resetting first ends any lookup still running, whose answer is then dropped; the table is
  // copied so the thread never reads FToc.
  FReleaseTask.reset();
  const disc::TToc Toc = FToc;
  FReleaseTask = std::make_unique<TBackgroundTask>(
      std::function<disc::TMusicBrainzAnswer(const std::atomic<bool>&)>(
          [Toc, Refresh](const std::atomic<bool>& Cancel) {
            try {
              // An exception becomes the reason, which Apply shows in the tooltip with a full stop
              // added.
              return disc::LookUpDisc(Toc, Refresh, &Cancel);
            } catch (const std::exception& Error) {
              disc::TMusicBrainzAnswer Failed;
              Failed.Reason = std::string("the lookup failed: ") + Error.what();
              return Failed;
            }
          }),
      std::function<void(disc::TMusicBrainzAnswer&)>(
          [this](disc::TMusicBrainzAnswer& Answer) { ReleasesFound(Answer); }));
}

void TDiscLookup::TextRead(const platform::TDiscText& Text) {
  FTextTask.reset();
  FText = Text;
  Apply();
}

void TDiscLookup::ReleasesFound(disc::TMusicBrainzAnswer& Answer) {
  FReleaseTask.reset();
  FDiscId = Answer.DiscId;
  FLookupReason = Answer.Reason;
  // A lookup again that fails changes nothing but the reason.
  if (Answer.Releases.empty() && !FReleases.empty())
    return Apply();
  // A lookup again keeps the choice when the same release is among the answers.
  const std::string Chosen = FChosen ? FReleases[*FChosen].Id : "";
  FReleases = std::move(Answer.Releases);
  FChosen.reset();
  for (size_t I = 0; I < FReleases.size(); ++I)
    if (!FChosen && (Chosen.empty() || FReleases[I].Id == Chosen))
      FChosen = I;
  if (!FChosen && !FReleases.empty())
    FChosen = 0;
  Apply();
}

void TDiscLookup::ChooseRelease(std::optional<size_t> Index) {
  // An index past the end is ignored; no index means the disc's own text.
  if (Index && *Index >= FReleases.size())
    return;
  FChosen = Index;
  Apply();
}

int32_t TDiscLookup::TrackCount() const {
  return TaggedTrackCount(FToc);
}

std::string TDiscLookup::KnownTitle(int32_t Track) const {
  std::string Title = FGrid.Cells(2, FRows.RowOf(Track));
  const auto T = static_cast<size_t>(Track);
  // A row whose title still equals the list's own gives empty; a renamed or looked-up title is
  // returned, as is any title of a track beyond the list's titles.
  return T < FListTitles.size() && Title == FListTitles[T] ? "" : Title;
}

void TDiscLookup::Apply() {
  const platform::TDiscText Text = FText.value_or(platform::TDiscText());
  if (!FListed)
    FMetadata = {};
  else if (FChosen)
    FMetadata = disc::MetadataOfRelease(FReleases[*FChosen], FDiscId, Text, FToc);
  else
    FMetadata = disc::MetadataOfDiscText(Text, FToc);

  std::vector<std::string> Parts;
  // Example: a MusicBrainz release with 3 found gives "From MusicBrainz. 3 releases have this
  // disc: …".
  if (FMetadata.Source == "MusicBrainz")
    Parts.push_back("From MusicBrainz.");
  else if (FMetadata.Source == "CD-Text")
    Parts.push_back("From the disc's CD-Text.");
  else if (FListed)
    Parts.push_back("Nothing is known of this disc.");
  // A lookup in progress outranks the release count, and the lookup's reason shows only when
  // neither applies.
  if (FReleaseTask)
    Parts.push_back("Looking the disc up at MusicBrainz\u2026");
  else if (FReleases.size() > 1)
    Parts.push_back(std::to_string(FReleases.size()) +
                    " releases have this disc: right-click the list to choose another.");
  else if (FListed && !FLookupReason.empty())
    Parts.push_back(FLookupReason + ".");
  FReason.clear();
  for (const std::string& Part : Parts)
    FReason += (FReason.empty() ? "" : " ") + Part;
  FollowCover();
  ShowTitles();
  ShowCover();
  // The label comes last: its width depends on whether ShowCover left the cover visible.
  ShowLabel();
}

void TDiscLookup::FollowCover() {
  const disc::TRelease* Release = FListed && FChosen ? &FReleases[*FChosen] : nullptr;
  const std::string Wanted = Release ? Release->Id : "";
  // An unchanged release keeps its cover, or the fetch already running, instead of fetching on
  // every Apply.
  if (Wanted == FCoverRelease)
    return;
  FCoverTask.reset();
  // The old release's cover goes at once, so it never shows under the new release.
  FCover.reset();
  FCoverRelease = Wanted;
  if (!Release)
    return;
  FCoverTask = std::make_unique<TBackgroundTask>(
      std::function<disc::TCoverArt(const std::atomic<bool>&)>(
          [Id = Release->Id, Group = Release->ReleaseGroupId](const std::atomic<bool>& Cancel) {
            // Nothing may leave the task's thread: a cover that cannot be fetched is none.
            try {
              return disc::LookUpCoverArt(Id, Group, false, &Cancel, disc::CoverArtTimeout);
            } catch (...) {
              return disc::TCoverArt();
            }
          }),
      std::function<void(disc::TCoverArt&)>(
          [this](disc::TCoverArt& Cover) { CoverFetched(Cover); }));
}

void TDiscLookup::CoverFetched(disc::TCoverArt& Cover) {
  FCoverTask.reset();
  // An answer without an image leaves no cover, and the label hides.
  if (Cover.Image)
    FCover = std::make_shared<const disc::TCoverImage>(std::move(*Cover.Image));
  ShowCover();
  ShowLabel();
}

void TDiscLookup::ShowCover() {
  QPixmap Picture;
  if (FCover)
    Picture.loadFromData(reinterpret_cast<const uchar*>(FCover->Bytes.data()),
                         static_cast<uint>(FCover->Bytes.size()));
  // Bytes that fail to decode hide the label, as if there were no cover.
  if (Picture.isNull()) {
    FCoverLabel.clear();
    FCoverLabel.hide();
    return;
  }
  FCoverLabel.setPixmap(
      Picture.scaled(FCoverLabel.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  FCoverLabel.setToolTip(QString("Front cover from the Cover Art Archive, %1 x %2 pixels")
                             .arg(FCover->Width)
                             .arg(FCover->Height));
  FCoverLabel.show();
}

void TDiscLookup::ShowTitles() {
  if (!FListed)
    return;
  // The hidden track (0) has no title in any database.
  for (size_t Track = 1; Track < FWindowTitles.size(); ++Track) {
    const int Row = FRows.RowOf(static_cast<int32_t>(Track));
    // Only a row still holding what the window last wrote is updated; one the user renamed keeps
    // its title.
    if (FGrid.Cells(2, Row) != FWindowTitles[Track])
      continue;
    // Metadata tracks start at track 1: track 3 reads entry 2; with no title there the row goes
    // back to the list's own, for example "Track03".
    const std::string Known =
        Track - 1 < FMetadata.Tracks.size() ? FMetadata.Tracks[Track - 1].Title : "";
    FWindowTitles[Track] = Known.empty() ? FListTitles[Track] : Known;
    FGrid.SetCells(2, Row, FWindowTitles[Track]);
  }
}

void TDiscLookup::ShowLabel() {
  const QFontMetrics Metrics(FDiscLabel.font());
  // The cover stands at the end of the label's room: the text ends before it.
  const int Width =
      !FCoverLabel.isHidden() ? FCoverLabel.x() - FDiscLabel.x() - 4 : FDiscLabel.width();
  const auto Line = [&](const std::string& Text) {
    return Metrics.elidedText(QString::fromStdString(Text), Qt::ElideRight, Width);
  };
  // Title and artist are elided separately onto two lines; with both empty the label is cleared.
  FDiscLabel.setText(FMetadata.Title.empty() && FMetadata.Artist.empty()
                         ? QString()
                         : Line(FMetadata.Title) + "\n" + Line(FMetadata.Artist));
  const QString Tip = QString::fromStdString(FReason);
  FDiscLabel.setToolTip(Tip);
  FDriveBox.setToolTip(Tip);
}

QMenu* TDiscLookup::ContextMenu(QWidget* Parent) {
  auto* Menu = new QMenu(Parent);
  for (size_t I = 0; I < FReleases.size(); ++I) {
    QAction* Choice = Menu->addAction(QString::fromStdString(ReleaseLabel(FReleases[I])));
    Choice->setCheckable(true);
    // False when no release is chosen, since an empty optional never equals an index.
    Choice->setChecked(FChosen == I);
    connect(Choice, &QAction::triggered, this, [this, I] { ChooseRelease(I); });
  }
  // The disc's own text is offered only when it yields CD-Text metadata.
  if (FText && disc::MetadataOfDiscText(*FText, FToc).Source == "CD-Text") {
    QAction* Own = Menu->addAction("The disc's own CD-Text");
    Own->setCheckable(true);
    Own->setChecked(!FChosen);
    connect(Own, &QAction::triggered, this, [this] { ChooseRelease(std::nullopt); });
  }
  if (!Menu->isEmpty())
    Menu->addSeparator();
  QAction* Again = Menu->addAction("Look up again");
  // Disabled while a lookup runs, so two lookups are never started from the menu.
  Again->setEnabled(FListed && !FDemo && !FReleaseTask);
  connect(Again, &QAction::triggered, this, [this] { LookUpAgain(); });
  return Menu;
}
