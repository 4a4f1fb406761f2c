#include "app/mainform.h"

#include "app/DiscLookup.h"
#include "app/uRename.h"
#include "audio/output/ACS_DXAudio.h"
#include "batch/FileNames.h"
#include "batch/Settings.h"
#include "platform/Shell.h"
#include "platform/System.h"
#include "runtime/Application.h"
#include "ui/ErrorDisplay.h"
#include "ui/Pictures.h"
#include "ui/TGlowButton.h"
#include "ui/TGradientPanel.h"
#include "ui/TStringGrid.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <system_error>

namespace {

constexpr int ClientWidth = 679;
constexpr int ClientHeight = 442;
constexpr int ColumnWidth = 153;
constexpr int TopBarHeight = 40;
constexpr int BottomBarTop = 393;

struct TColumn {
  int Width;
  const char* Header;
};
// The grid's columns; FormCreate writes the first four headers again.
constexpr TColumn Columns[] = {{18, ""},       {35, "Num"},    {81, "Title"},
                               {65, "Length"}, {65, "Output"}, {245, "Track Status"}};

struct TButton {
  ui::TGlowButton* TForm1::*Field;
  const char* Text;
  const char* Hint;
  ui::TPicture Picture;
  int Top;
  int Height;
};
constexpr TButton Buttons[] = {
    {&TForm1::AdvGlowButton6, "Refresh", "show format convert window", ui::TPicture::Disc, 0, 72},
    {&TForm1::AdvGlowButton1, "Rename", "show format convert window", ui::TPicture::Pencil, 72, 72},
    {&TForm1::AdvGlowButton2, "Rip", "show cd rip window", ui::TPicture::Rip, 144, 80},
    {&TForm1::AdvGlowButton8, "Find Target", "show format convert window", ui::TPicture::Folder,
     224, 72},
    {&TForm1::AdvGlowButton7, "Help", "help of du vadivuvi", ui::TPicture::Question, 296, 72},
    {&TForm1::AdvGlowButton5, "Exit", "exit from du vadivuvi", ui::TPicture::Door, 368, 72},
};

const char* const Formats[] = {"mp3", "wma", "wav", "ape", "ogg", "flac"};

// Minutes and seconds as the grid and the labels show them: 4:05, 12:30.
std::string MinutesSeconds(int Minutes, int Seconds) {
  char Text[16];
  std::snprintf(Text, sizeof(Text), Seconds <= 9 ? "%d:0%d" : "%d:%d", Minutes, Seconds);
  return Text;
}

// The bottom bar's labels sit close together: a small bold face keeps "Playing Track03",
// the position and "/4:05" apart.
QLabel* BoldLabel(QWidget* Parent, int Left) {
  auto* Label = new QLabel(Parent);
  QFont Font = Label->font();
  Font.setBold(true);
  Font.setPointSize(8);
  Label->setFont(Font);
  Label->move(Left, 17);
  return Label;
}

// The folder that holds the batch folders. An installed program cannot write into its own
// folder, so its batches go to the user's music folder.
std::string BatchBaseFolder() {
  const std::string Program = platform::ProgramFolder();
  const std::string Music = platform::UserMusicFolder();
  if (platform::FolderWritable(Program) || Music.empty())
    return Program + "music/";
  return Music + "/Tavrune/";
}

} // namespace

std::string HelpPage() {
  return platform::ProgramFolder() + "../share/tavrune/help/index.html";
}

TForm1::TForm1(QWidget* Parent) : QWidget(Parent), FComponents(new TComponent(nullptr)) {
  // The components first: a missing library ends the start-up before the window exists.
  CDInCD = new TCDIn(FComponents.get());
  CDInCD->SetName("CDInCD");
  TapInCD = new TTapInput(FComponents.get());
  TapInCD->SetName("TapInCD");
  CDPlayerCD = new TCDPlayer(FComponents.get());
  CDPlayerCD->SetName("CDPlayerCD");
  CDPlayerCD->SetCurrentDrive(0);
  CDPlayerCD->SetLVolume(0);
  CDPlayerCD->SetRVolume(0);

  DXAudioOutPY = new TDXAudioOut(FComponents.get());
  DXAudioOutPY->SetName("DXAudioOutPY");
  DXAudioOutPY->SetDeviceNumber(0);
  DXAudioOutPY->SetFramesInBuffer(65536);
  DXAudioOutPY->SetPollingInterval(200);

  FWriters = std::make_unique<batch::TWriterFamily>(FComponents.get());
  MP3OutCD = FWriters->MP3OutCD;
  WMAOutCD = FWriters->WMAOutCD;
  WaveOutCD = FWriters->WaveOutCD;
  MACOutCD = FWriters->MACOutCD;
  VorbisOutCD = FWriters->VorbisOutCD;
  FLACOutCD = FWriters->FLACOutCD;
  FBatch = std::make_unique<batch::TRipBatch>(*CDInCD, *TapInCD, *FWriters, BatchHooks());

  BuildWindow();
  FormCreate();
  Timer1->start();
}

TForm1::~TForm1() {
  StopHiddenScan();
}

void TForm1::BuildWindow() {
  setWindowTitle("Tavrune v2.1");
  setWindowIcon(ui::PictureIcon(ui::TPicture::Application));
  setFixedSize(ClientWidth, ClientHeight);
  if (const QScreen* Screen = QGuiApplication::primaryScreen())
    move(Screen->availableGeometry().center() - rect().center());

  auto* ButtonColumn = new ui::TGradientPanel(this);
  ButtonColumn->setGeometry(0, 0, ColumnWidth, ClientHeight);
  for (const TButton& Spec : Buttons) {
    auto* Button = new ui::TGlowButton(ButtonColumn);
    Button->setText(Spec.Text);
    Button->setToolTip(Spec.Hint);
    Button->setIcon(ui::PictureIcon(Spec.Picture));
    Button->setIconSize(QSize(40, 40));
    Button->setGeometry(1, Spec.Top, ColumnWidth - 2, Spec.Height);
    this->*Spec.Field = Button;
  }
  AdvGlowButton1->SetOnClick([this] { AdvGlowButton1Click(); });
  AdvGlowButton2->SetOnClick([this] { AdvGlowButton2Click(); });
  AdvGlowButton5->SetOnClick([this] { AdvGlowButton5Click(); });
  AdvGlowButton7->SetOnClick([this] { AdvGlowButton7Click(); });
  AdvGlowButton8->SetOnClick([this] { AdvGlowButton8Click(); });

  auto* TopBar = new ui::TGradientPanel(this);
  TopBar->setGeometry(ColumnWidth, 0, ClientWidth - ColumnWidth, TopBarHeight);
  const auto Centre = [](QWidget* Widget, int Left, int Width) {
    Widget->setGeometry(Left - ColumnWidth, (TopBarHeight - Widget->sizeHint().height()) / 2,
                        Width > 0 ? Width : Widget->sizeHint().width(),
                        Widget->sizeHint().height());
  };
  Centre(new QLabel("Device:", TopBar), 161, 0);
  ComboBox2 = new QComboBox(TopBar);
  ComboBox2->setEditable(true);
  // The box shows the drive's name; what the user types there is not used.
  ComboBox2->lineEdit()->setReadOnly(true);
  Centre(ComboBox2, 209, 185);
  Centre(new QLabel("Output:", TopBar), 404, 0);
  ComboBox1 = new QComboBox(TopBar);
  for (const char* Format : Formats)
    ComboBox1->addItem(Format);
  ComboBox1->setCurrentIndex(-1);
  Centre(ComboBox1, 458, 97);
  connect(ComboBox1, &QComboBox::currentIndexChanged, this,
          [this] { ui::Guarded([this] { ComboBox1Change(); }); });

  sgCDSrc = new ui::TStringGrid(this);
  sgCDSrc->setGeometry(ColumnWidth, TopBarHeight, ClientWidth - ColumnWidth,
                       BottomBarTop - TopBarHeight);
  sgCDSrc->SetColCount(static_cast<int>(std::size(Columns)));
  sgCDSrc->SetRowCount(2);
  for (int Col = 0; Col < sgCDSrc->ColCount(); ++Col) {
    sgCDSrc->SetColWidths(Col, Columns[Col].Width);
    sgCDSrc->SetCells(Col, 0, Columns[Col].Header);
  }
  sgCDSrc->SetRow(1);
  sgCDSrc->SetOnClickCell([this](int Col, int Row) { sgCDSrcClickCell(Col, Row); });
  sgCDSrc->SetOnDblClick([this] { sgCDSrcDblClick(); });

  auto* BottomBar = new ui::TGradientPanel(this);
  BottomBar->setGeometry(ColumnWidth, BottomBarTop, ClientWidth - ColumnWidth,
                         ClientHeight - BottomBarTop);
  Label1 = BoldLabel(BottomBar, 328 - ColumnWidth);
  // The position ends where the length begins, however wide it is.
  Label2 = BoldLabel(BottomBar, 432 - ColumnWidth);
  Label2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  Label2->setGeometry(400 - ColumnWidth, 17, 456 - 400, Label2->sizeHint().height());
  Label5 = BoldLabel(BottomBar, 456 - ColumnWidth);
  // The album and its artist, in the bar's free space left of the play status.
  DiscLabel = BoldLabel(BottomBar, 8);
  DiscLabel->setGeometry(8, 4, 328 - ColumnWidth - 16, ClientHeight - BottomBarTop - 8);
  // The front cover, a square at the end of the disc label's room, which the text leaves free.
  CoverLabel = new QLabel(BottomBar);
  const int CoverSide = DiscLabel->height();
  CoverLabel->setGeometry(DiscLabel->geometry().right() + 1 - CoverSide, DiscLabel->y(), CoverSide,
                          CoverSide);
  FDiscLookup = std::make_unique<TDiscLookup>(*CDInCD, *sgCDSrc, FRows, *DiscLabel, *CoverLabel,
                                              *ComboBox2);
  sgCDSrc->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(sgCDSrc, &QWidget::customContextMenuRequested, this, [this](const QPoint& Where) {
    QMenu* Menu = FDiscLookup->ContextMenu(sgCDSrc);
    Menu->addSeparator();
    QAction* Image = Menu->addAction("Rip as one image");
    Image->setEnabled(!Ripping && sgCDSrc->RowCount() > 1 && !sgCDSrc->Cells(1, 1).empty());
    connect(Image, &QAction::triggered, this, [this] { ui::Guarded([this] { RipAsOneImage(); }); });
    Menu->setAttribute(Qt::WA_DeleteOnClose);
    Menu->popup(sgCDSrc->viewport()->mapToGlobal(Where));
  });

  Timer1 = new QTimer(this);
  Timer1->setInterval(1000);
  connect(Timer1, &QTimer::timeout, this, [this] { ui::Guarded([this] { Timer1Timer(); }); });
}

void TForm1::FormCreate() {
  for (int32_t Drive = 0; Drive < CDInCD->DrivesCount(); ++Drive)
    CDInCD->SetCurrentDrive(Drive);
  CDInCD->SetCurrentDrive(0);
  RefreshTrackList();
  for (int Col = 0; Col <= 3; ++Col)
    sgCDSrc->SetCells(Col, 0, Columns[Col].Header);
  for (int Row = 1; Row < sgCDSrc->RowCount(); ++Row) {
    sgCDSrc->SetCells(4, Row, ComboBox1->currentText().toStdString());
    sgCDSrc->SetCells(5, Row, "Prepared");
  }
  ComboBox2->setEditText(QString::fromStdString(CDInCD->DriveName()));
  ComboBox1->setCurrentIndex(0);
  ComboBox1Change();
}

bool TForm1::Playing() {
  return CDPlayerCD->DrivesCount() > 0 && CDPlayerCD->Status() == drPlaying;
}

void TForm1::RefreshTrackList() {
  // Another disc in the listed one's place, even one swapped between two looks, is listed anew.
  if (CDInCD->TracksCount() > 0 && CDInCD->DiscSerial() != FListedDisc) {
    StopHiddenScan();
    FRows.Hidden = false;
    sgCDSrc->SetRowCount(2);
    sgCDSrc->ClearRow(1);
  }
  if (CDInCD->TracksCount() > 0 && sgCDSrc->Cells(1, 1).empty()) {
    FListedDisc = CDInCD->DiscSerial();
    const int32_t Count = CDInCD->TracksCount();
    sgCDSrc->SetRowCount(Count + 1);
    for (int32_t Track = 1; Track <= Count; ++Track)
      ListTrack(Track);
    FDiscLookup->DiscListed();
    StartHiddenScan();
  }
  if (CDInCD->TracksCount() <= 0 && !Playing()) {
    StopHiddenScan();
    FRows.Hidden = false;
    sgCDSrc->SetRowCount(2);
    sgCDSrc->ClearRow(1);
    FDiscLookup->DiscRemoved();
  }
}

void TForm1::ListTrack(int32_t Track) {
  const int Row = FRows.RowOf(Track);
  const TTrackInfo Info = CDInCD->Tracks(Track);
  sgCDSrc->AddCheckBox(0, Row, true);
  sgCDSrc->SetCells(1, Row, std::to_string(Track));
  sgCDSrc->SetCells(2, Row, batch::ListTitle(Track));
  sgCDSrc->SetCells(3, Row, MinutesSeconds(Info.Minutes, Info.Seconds));
  sgCDSrc->SetCells(4, Row, ComboBox1->currentText().toStdString());
  sgCDSrc->SetCells(5, Row, "Prepared");
}

void TForm1::StartHiddenScan() {
  StopHiddenScan();
  if (CDInCD->HiddenSectors() <= 0)
    return;
  FHiddenAbort = 0;
  TCDIn& Input = *CDInCD;
  FHiddenScan = std::make_unique<TBackgroundTask>(
      std::function<TCDHiddenTrack(const std::atomic<bool>&)>(
          [&Input, Abort = &FHiddenAbort](const std::atomic<bool>&) {
            // Nothing may leave the task's thread: a scan that fails shows no hidden track.
            try {
              return Input.ScanHiddenTrack(Abort);
            } catch (...) {
              TCDHiddenTrack Failed;
              Failed.Kind = haUnreadable;
              return Failed;
            }
          }),
      std::function<void(TCDHiddenTrack&)>(
          [this](TCDHiddenTrack& Found) { HiddenScanned(Found); }));
}

void TForm1::StopHiddenScan() {
  if (!FHiddenScan)
    return;
  // The library reads the word before every command of the drive: the wait is one command.
  std::atomic_ref(FHiddenAbort).store(1);
  FHiddenScan.reset();
}

void TForm1::HiddenScanned(const TCDHiddenTrack& Found) {
  FHiddenScan.reset();
  // Silence, near-silence and what could not be read leave the list as it is: the cue sheet
  // gives a silent pregap.
  if (Found.Kind == haAudio && !FRows.Hidden)
    ListHiddenTrack();
}

void TForm1::ListHiddenTrack() {
  // The rows move down one, keeping what the user did to them (ticks, titles).
  const int Count = sgCDSrc->RowCount();
  sgCDSrc->SetRowCount(Count + 1);
  for (int Row = Count; Row >= 2; --Row) {
    for (int Col = 1; Col < sgCDSrc->ColCount(); ++Col)
      sgCDSrc->SetCells(Col, Row, sgCDSrc->Cells(Col, Row - 1));
    bool Ticked = true;
    sgCDSrc->GetCheckBoxState(0, Row - 1, Ticked);
    sgCDSrc->AddCheckBox(0, Row, Ticked);
  }
  FRows.Hidden = true;
  ListTrack(0);
  if (sgCDSrc->Row() >= 1)
    sgCDSrc->SetRow(std::min(sgCDSrc->Row() + 1, Count));
  FDiscLookup->HiddenTrackListed();
}

void TForm1::Timer1Timer() {
  RefreshTrackList();
  if (Playing()) {
    const TDiscPosition Position = CDPlayerCD->Position();
    Label2->setText(
        QString::fromStdString(MinutesSeconds(Position.Time.Minutes, Position.Time.Seconds)));
  }
}

void TForm1::ComboBox1Change() {
  const std::string Format = ComboBox1->currentText().toStdString();
  for (int Row = 1; Row < sgCDSrc->RowCount(); ++Row)
    sgCDSrc->SetCells(4, Row, Format);
}

void TForm1::sgCDSrcClickCell(int ACol, int ARow) {
  if (ACol != 0 || ARow < 1)
    return;
  bool State = false;
  // Only a row with a tick box has a tick to turn over.
  if (sgCDSrc->GetCheckBoxState(0, ARow, State))
    sgCDSrc->AddCheckBox(0, ARow, !State);
}

void TForm1::sgCDSrcDblClick() {
  CDPlayerCD->Stop();
  if (CDPlayerCD->TracksCount() <= 0)
    return;
  const int Row = sgCDSrc->Row();
  CDPlayerCD->Play(FRows.TrackOf(Row));
  Label1->setText(QString::fromStdString("Playing " + sgCDSrc->Cells(2, Row)));
  Label1->adjustSize();
  Label5->setText(QString::fromStdString("/" + sgCDSrc->Cells(3, Row)));
  Label5->adjustSize();
}

void TForm1::AdvGlowButton1Click() {
  if (FRenameDialog)
    FRenameDialog->exec();
}

bool TForm1::CollectTickedTracks() {
  TickedTracks.clear();
  for (int32_t Row = 1; Row < sgCDSrc->RowCount(); ++Row) {
    bool Ticked = false;
    if (sgCDSrc->GetCheckBoxState(0, Row, Ticked) && Ticked)
      TickedTracks.push_back(FRows.TrackOf(Row));
  }
  return !TickedTracks.empty();
}

void TForm1::AdvGlowButton2Click() {
  // A second batch would take the CD input from the running track: refuse before anything
  // of the running batch changes.
  if (Ripping)
    throw EAuException("The component is busy");
  if (!CollectTickedTracks()) {
    ShowMessage("Please select a track to rip!");
    return;
  }
  StartBatch(TickedTracks, false);
}

void TForm1::RipAsOneImage() {
  if (Ripping)
    throw EAuException("The component is busy");
  // The whole disc, whatever is ticked: the hidden track, if any, and every audio track.
  std::vector<int32_t> Tracks;
  if (FRows.Hidden)
    Tracks.push_back(0);
  for (const TTocEntry& Entry : CDInCD->TableOfContents())
    if (Entry.Track != 0xAA && !Entry.IsData)
      Tracks.push_back(Entry.Track);
  if (Tracks.empty()) {
    ShowMessage("Please select a track to rip!");
    return;
  }
  StartBatch(std::move(Tracks), true);
}

void TForm1::StartBatch(std::vector<int32_t> Tracks, bool Image) {
  // The scan and a rip cannot read the drive at once: the list rips as it stands.
  StopHiddenScan();
  const QDateTime Now = QDateTime::currentDateTime();
  const std::string Date = batch::FileNamePart(
      QLocale::system().toString(Now.date(), QLocale::ShortFormat).toStdString());
  const std::string Time = Now.time().toString("hh-mm-ss").toStdString();
  RipRow = FRows.RowOf(Tracks.front());
  sgCDSrc->SetRow(RipRow);
  // A template in the settings names the files below the base folder; else each batch has a
  // folder of its own, named after the moment.
  std::optional<batch::TNameTemplate> Template = batch::WindowTemplate();
  const std::string Batch = BatchBaseFolder() + (Template ? "" : Date + " " + Time + "/");
  // Without its folder every track would fail alike: one error says why, and nothing starts.
  std::error_code Error;
  std::filesystem::create_directories(Batch, Error);
  if (Error)
    throw EAuException("The folder " + Batch + " cannot be made: " + Error.message());
  OutputFolder = Batch;
  sgCDSrc->SetDblClickEnabled(false);
  if (const batch::TWriterMember* Member = FWriters->Find(ComboBox1->currentText().toStdString())) {
    Ripping = true;
    FBatch->Start(*Member, std::move(Tracks), Batch, {std::move(Template), false, Image});
    OutputFolder = FBatch->Folder();
  }
}

batch::TRipBatch::THooks TForm1::BatchHooks() {
  batch::TRipBatch::THooks Hooks;
  Hooks.Title = [this](int32_t Track) { return sgCDSrc->Cells(2, FRows.RowOf(Track)); };
  Hooks.KnownTitle = [this](int32_t Track) { return FDiscLookup->KnownTitle(Track); };
  Hooks.Metadata = [this] { return FDiscLookup->Metadata(); };
  Hooks.TrackCount = [this] { return FDiscLookup->TrackCount(); };
  Hooks.Cover = [this] { return FDiscLookup->Cover(); };
  Hooks.BeforeTrack = [this](int32_t) {
    if (Playing())
      CDPlayerCD->Stop();
  };
  Hooks.Waiting = [this](int32_t Track) {
    sgCDSrc->SetCells(5, FRows.RowOf(Track), "asking AccurateRip");
  };
  Hooks.Started = [this](int32_t Track) {
    RipTrack = Track;
    RipRow = FRows.RowOf(Track);
    sgCDSrc->SetRow(RipRow);
    sgCDSrc->SetCells(5, RipRow, "");
    sgCDSrc->SetCellHint(5, RipRow, "");
    sgCDSrc->AddProgress(5, RipRow);
    RunningWriter = FBatch->RunningWriter();
  };
  Hooks.Progress = [this](int32_t Track, int32_t Percent) {
    sgCDSrc->SetCells(5, FRows.RowOf(Track), std::to_string(Percent));
  };
  Hooks.ReadingAgain = [this](int32_t Track, const std::string& Why) {
    sgCDSrc->SetCellHint(5, FRows.RowOf(Track), Why);
  };
  Hooks.Done = [this](int32_t Track, const batch::TTrackOutcome& Outcome) {
    TrackDone(Track, Outcome);
  };
  Hooks.Proof = [this](int32_t Track, const TTrackProof& Proof) { ShowProof(Track, Proof); };
  Hooks.Ended = [this](const std::string& LastFile) { EndBatch(LastFile); };
  return Hooks;
}

void TForm1::TrackDone(int32_t Track, const batch::TTrackOutcome& Outcome) {
  const int Row = FRows.RowOf(Track);
  if (!Outcome.Error.empty()) {
    // The row keeps its bar; the reason is there for the user who points at it.
    sgCDSrc->SetCellHint(5, Row, Outcome.Error);
    return;
  }
  sgCDSrc->RemoveProgress(5, Row);
  // The file holds the best the disc gave; the row says where that may not be the music.
  sgCDSrc->SetCells(5, Row,
                    Outcome.SuspiciousSectors > 0 ? disc::SuspiciousText(Outcome.SuspiciousSectors)
                                                  : "completed");
}

void TForm1::ShowProof(int32_t Track, const TTrackProof& Proof) {
  const ui::TCellMark Marks[] = {ui::TCellMark::None, ui::TCellMark::Good, ui::TCellMark::Bad};
  const int Row = FRows.RowOf(Track);
  sgCDSrc->SetCellMark(5, Row, Marks[static_cast<int>(Proof.Mark)]);
  sgCDSrc->SetCellHint(5, Row, Proof.Hint);
}

void TForm1::EndBatch(const std::string& LastFile) {
  Ripping = false;
  if (!LastFile.empty())
    platform::WinExec("Explorer /select, " + LastFile, 1);
  sgCDSrc->SetDblClickEnabled(true);
}

void TForm1::AdvGlowButton5Click() {
  close();
}

void TForm1::AdvGlowButton7Click() {
  platform::ShellExecuteOpen(HelpPage());
}

void TForm1::AdvGlowButton8Click() {
  platform::ShellExecuteOpen(OutputFolder);
}

void TForm1::closeEvent(QCloseEvent* Event) {
  ui::Guarded([this] { FormClose(); });
  Event->accept();
}

void TForm1::FormClose() {
  if (FClosed)
    return;
  FClosed = true;
  Timer1->stop();
  StopHiddenScan();
  FDiscLookup->Stop();
  DXAudioOutPY->Stop(false);
  if (CDPlayerCD->DrivesCount() > 0)
    CDPlayerCD->Stop();
  // The running track's file is finished before the window goes.
  FBatch->Stop();
}
