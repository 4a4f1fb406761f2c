#pragma once

#include "batch/BatchLibrary.h"
#include "batch/BatchVerification.h"
#include "batch/FileNames.h"
#include "batch/NameTemplate.h"
#include "audio/core/Deemphasis.h"
#include "batch/RepairedInput.h"
#include "batch/Writers.h"
#include "disc/CoverImage.h"
#include "disc/Metadata.h"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TAuFileOut;
class TCDIn;
class TTapInput;

namespace batch {

// How a batch goes about its work.
struct TBatchOptions {
  // Names each file below the batch's folder; none: after its title, in the folder.
  std::optional<TNameTemplate> Template;
  // Every track of a drive is read securely, whatever the databases know.
  bool SecureOnly = false;
  // The tracks, contiguous, go into one file (named after the album), a disc image that the cue
  // sheet divides into its tracks; each track is still proven on its own.
  bool Image = false;
};

// How a track's run ended.
struct TTrackOutcome {
  std::string Error;            // the writer's; empty when the file is whole
  size_t SuspiciousSectors = 0; // sectors of a whole file that could not be read exactly
};

// What one press of "Rip" runs: the chosen tracks one after another, each one run of the chosen
// writer pulling the CD input through the tap, its file named and tagged as it starts and
// proven as it goes (TBatchVerification: the checksums, the lookup, a second reading, the log
// and the cue sheet), then made ready for a music library (TBatchLibrary: ReplayGain and the
// front cover). The batch goes on after a track that fails. Its end (a repair from the CUETools
// database, then the album's gain) may wait for files to be updated. Whoever drives it (the
// window, the command line) hears what happens through its hooks and shows it.
//
// Lives on the user-interface thread, where every hook runs: the writers' events reach it there.
class TRipBatch {
public:
  // The hooks that return what the batch asks must be set; those that only tell may be left out.
  struct THooks {
    // Asked as each track starts: the title that names and tags its file; that title, or empty
    // when it is the list's own (Track01 ...); what is known of the disc; the disc's count of
    // tracks, for the tags.
    std::function<std::string(int32_t Track)> Title;
    std::function<std::string(int32_t Track)> KnownTitle;
    std::function<disc::TDiscMetadata()> Metadata;
    std::function<int32_t()> TrackCount;
    // The release's front cover, as each track starts and as the batch ends; none while nobody
    // knows it. May be left unset.
    std::function<std::shared_ptr<const disc::TCoverImage>()> Cover;
    // Before each run of a track, before the drive is read.
    std::function<void(int32_t Track)> BeforeTrack;
    // The first track waits for the databases before it is read.
    std::function<void(int32_t Track)> Waiting;
    std::function<void(int32_t Track)> Started;
    std::function<void(int32_t Track, int32_t Percent)> Progress;
    // The track is read again over its file (a single pass the database does not prove, a test
    // to be copied, a test and a copy that differ); Why says so for its row.
    std::function<void(int32_t Track, const std::string& Why)> ReadingAgain;
    std::function<void(int32_t Track, const TTrackOutcome&)> Done;
    // What a completed track proves, whenever that changes.
    std::function<void(int32_t Track, const TTrackProof&)> Proof;
    // The batch is over, its files complete: LastFile is its last track's file, or empty when an
    // error that starting a track raised broke the batch off.
    std::function<void(const std::string& LastFile)> Ended;
  };

  TRipBatch(TCDIn& Source, TTapInput& Tap, const TWriterFamily& Writers, THooks Hooks);
  // Stops the running track first.
  ~TRipBatch();
  TRipBatch(const TRipBatch&) = delete;
  TRipBatch& operator=(const TRipBatch&) = delete;

  // Rips Tracks, in that order, with Member's writer into Folder (made, ending in '/'), each file
  // named after its title, or by the options' template below Folder (its folders made as they
  // are needed). Raises "The component is busy" while a batch runs. An error that starting a
  // track raises ends the batch and is raised again.
  void Start(const TWriterMember& Member, std::vector<int32_t> Tracks, std::string Folder,
             TBatchOptions Options = {});
  // The running track's file is finished at once and nothing more happens: no hook runs again.
  void Stop();

  bool Running() const { return FRunning; }
  // The folder of the latest batch's log and cue sheet: its first file's.
  const std::string& Folder() const { return FLogFolder; }
  // The track being ripped, or last ripped; 0 before the first.
  int32_t Track() const { return FTrack; }
  // The writer started last; null before the first start.
  TAuFileOut* RunningWriter() const { return FRunningWriter; }
  // The latest batch's proof; null before the first.
  const TBatchVerification* Verification() const { return FVerification.get(); }
  // The latest batch's ReplayGain and cover; null before the first.
  const TBatchLibrary* Library() const { return FLibrary.get(); }

private:
  // The file of a track of the running batch; of the image, when it rips one.
  std::string FileOf(int32_t Track, const disc::TDiscMetadata& Metadata);
  std::string ImageFile(const disc::TDiscMetadata& Metadata);
  void StartTrack();
  void StartImage();
  // The running writer's progress: the track's, or the image's, shown on the track it is in.
  void Progressed(int32_t Percent);
  void ImageDone();
  // After a writer failed: its file goes, unless it was there before the track.
  void RemoveUnfinished(const TAuFileOut& Writer);
  // Tags the running track's file (or the image) and has its writer read the tap, through the
  // de-emphasis for a lossy file of a track with pre-emphasis; a file that keeps such audio as
  // read is tagged so.
  void Connect(TAuFileOut& Writer, const disc::TDiscMetadata& Metadata);
  // Starts the current track; an error ends the batch and is raised again.
  void StartGuarded();
  void WriterDone();
  std::shared_ptr<const disc::TCoverImage> Cover() const;
  // After the last track: a repair from the CUETools database, when one is wanted, then what it
  // leaves to do, one track at a time: files written again from it, tracks read again.
  void Finish();
  void NextFix();
  void StartRewrite();
  void RewriteDone();
  // The album's gain and a late cover into the files, then the hook Ended.
  void End(const std::string& LastFile);

  TCDIn& FSource;
  TTapInput& FTap;
  const TWriterFamily& FWriters;
  THooks FHooks;

  bool FRunning = false;
  bool FStopped = false;
  const TWriterMember* FMember = nullptr;
  std::vector<int32_t> FTracks;
  size_t FNext = 0; // the index in FTracks of the track after the running one
  int32_t FTrack = 0;
  std::string FFolder, FLogFolder;
  TBatchOptions FOptions;
  TBatchNames FNames;
  TAuFileOut* FRunningWriter = nullptr;
  // The last track's file, which the end of the batch names.
  std::string FLastFile;
  // The running image's track, by its index in FTracks; whether the image's run goes on.
  size_t FImageAt = 0;
  bool FImageRunning = false;
  // After the tracks, what the repair leaves to do; the running track is written again from it.
  struct TFix {
    int32_t Track = 0;
    bool Rewrite = false; // else read again
  };
  std::deque<TFix> FFixes;
  bool FFixing = false, FRewriting = false;
  // Between the tap and a lossy writer.
  TComponentPtr<TDeemphasisInput> FDeemphasis{new TDeemphasisInput(nullptr)};
  // Where a file written again from the repair reads its bytes.
  TComponentPtr<TRepairedInput> FRepairInput{new TRepairedInput(nullptr)};
  // When the running track's file was last written before the track started; none when it did
  // not exist.
  std::optional<std::filesystem::file_time_type> FFileWritten;
  // The latest batch's; its lookup ends with the batch after it.
  std::unique_ptr<TBatchVerification> FVerification;
  // After the proof, so that it goes first: its updates end before the tap is left.
  std::unique_ptr<TBatchLibrary> FLibrary;
};

} // namespace batch
