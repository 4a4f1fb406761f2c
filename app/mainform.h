#pragma once

#include "app/TrackRows.h"
#include "audio/cd/ACS_CDROM.h"
#include "batch/RipBatch.h"
#include "runtime/BackgroundTask.h"
#include "runtime/Component.h"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class TDiscLookup;
class TDXAudioOut;
class TAuFileOut;
class TFLACOut;
class TVorbisOut;
class TMP3Out;
class TMACOut;
class TWaveOut;
class TWMAOut;
class TTapInput;
class QLabel;
struct TTrackProof;
class QTimer;
class TForm3;

namespace ui {
class TGlowButton;
class TStringGrid;
} // namespace ui

// The main window: the disc's tracks in a grid, the output format, the buttons.
class TForm1 : public QWidget {
  Q_OBJECT

public:
  // Creates the components; raises when one of them cannot start (a library that is missing).
  explicit TForm1(QWidget* Parent = nullptr);
  ~TForm1() override;

  void SetRenameDialog(TForm3* Dialog) { FRenameDialog = Dialog; }

  // The handlers, public so that tests can drive the window as its events would.
  void FormCreate();
  void Timer1Timer();
  void ComboBox1Change();
  void sgCDSrcClickCell(int ACol, int ARow);
  void sgCDSrcDblClick();
  void AdvGlowButton1Click();
  void AdvGlowButton2Click();
  // The grid's menu: the whole disc into one file with its cue sheet.
  void RipAsOneImage();
  void AdvGlowButton5Click();
  void AdvGlowButton7Click();
  void AdvGlowButton8Click();
  void RefreshTrackList();

  ui::TStringGrid* sgCDSrc = nullptr;
  QComboBox* ComboBox1 = nullptr; // the output format
  QComboBox* ComboBox2 = nullptr; // the drive's name
  QLabel* Label1 = nullptr;       // play status
  QLabel* Label2 = nullptr;       // play position
  QLabel* Label5 = nullptr;       // length of the track being played
  QLabel* DiscLabel = nullptr;    // the album and its artist, when known
  QLabel* CoverLabel = nullptr;   // the release's front cover, small, when known
  QTimer* Timer1 = nullptr;
  ui::TGlowButton* AdvGlowButton1 = nullptr; // Rename
  ui::TGlowButton* AdvGlowButton2 = nullptr; // Rip
  ui::TGlowButton* AdvGlowButton5 = nullptr; // Exit
  ui::TGlowButton* AdvGlowButton6 = nullptr; // Refresh
  ui::TGlowButton* AdvGlowButton7 = nullptr; // Help
  ui::TGlowButton* AdvGlowButton8 = nullptr; // Find Target

  TCDIn* CDInCD = nullptr;
  // The writers pull the CD input through it, so that every track is checksummed on its way.
  TTapInput* TapInCD = nullptr;
  TCDPlayer* CDPlayerCD = nullptr;
  TDXAudioOut* DXAudioOutPY = nullptr;
  TWaveOut* WaveOutCD = nullptr;
  TVorbisOut* VorbisOutCD = nullptr;
  TFLACOut* FLACOutCD = nullptr;
  TMP3Out* MP3OutCD = nullptr;
  TMACOut* MACOutCD = nullptr;
  TWMAOut* WMAOutCD = nullptr;

  // The writer family: the format box's text picks a member.
  const batch::TWriterFamily& Writers() const { return *FWriters; }
  // What the window knows of the disc: titles, tags, the releases to choose among.
  TDiscLookup& DiscLookup() { return *FDiscLookup; }

  // Which track each row shows: row 1 is the hidden track (0) when the disc has one.
  const TTrackRows& Rows() const { return FRows; }
  // Whether the audio before track 1 is being scanned for a hidden track.
  bool ScanningHiddenTrack() const { return FHiddenScan != nullptr; }

  // The batch: the tracks of the ticked rows, top to bottom.
  std::vector<int32_t> TickedTracks;
  int32_t RipRow = 0;
  int32_t RipTrack = 0;
  TAuFileOut* RunningWriter = nullptr;
  // From "Rip" until the last ticked track has been handled.
  bool Ripping = false;
  // The output folder of the latest rip batch, ending in '/'; empty before the first.
  std::string OutputFolder;

protected:
  void closeEvent(QCloseEvent* Event) override;

private:
  void FormClose();
  void BuildWindow();
  // Whether the player plays; a machine without a drive has nothing to play.
  bool Playing();
  bool CollectTickedTracks();
  // Rips Tracks (one file each, or Image: one file for all) into a new batch folder.
  void StartBatch(std::vector<int32_t> Tracks, bool Image);
  // Fills the row of Track from the disc's table.
  void ListTrack(int32_t Track);
  // The audio before track 1 of the listed disc is read off this thread; a hidden track gets
  // row 1, above track 1. A new disc, a rip or closing the window stops the scan.
  void StartHiddenScan();
  void StopHiddenScan();
  void HiddenScanned(const TCDHiddenTrack& Found);
  void ListHiddenTrack();
  // What the batch shows in the grid, each track in its row.
  batch::TRipBatch::THooks BatchHooks();
  void TrackDone(int32_t Track, const batch::TTrackOutcome& Outcome);
  void EndBatch(const std::string& LastFile);
  // A completed track's verification in its status cell.
  void ShowProof(int32_t Track, const TTrackProof& Proof);

  std::unique_ptr<batch::TWriterFamily> FWriters;

  // The CD input's serial of the disc the list shows.
  int32_t FListedDisc = -1;
  TTrackRows FRows;
  // Set to stop the scan; a word the library reads.
  int32_t FHiddenAbort = 0;
  // Owns every component of the window; freed with it.
  TComponentPtr<TComponent> FComponents;
  // After the components, so that it goes first: its lookups read the CD input.
  std::unique_ptr<TDiscLookup> FDiscLookup;
  // The rip batch; goes before the components it drives.
  std::unique_ptr<batch::TRipBatch> FBatch;
  TForm3* FRenameDialog = nullptr;
  // Set when the window starts closing; from then on no handler of the batch runs.
  bool FClosed = false;
  // Last, so that it goes first: its scan reads the CD input.
  std::unique_ptr<TBackgroundTask> FHiddenScan;
};

// The help page installed with the program.
std::string HelpPage();
