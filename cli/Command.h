#pragma once

#include "audio/cd/ACS_CDROM.h"
#include "disc/MusicBrainz.h"
#include "disc/Toc.h"
#include "platform/DriveRegistry.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// What the command line's commands share: their exit codes, their errors, and the disc in the
// drive they are pointed at.
namespace cli {

enum TExit : int {
  ExitOk = 0,
  ExitTrackFailed = 1,  // a track failed, or a file does not match its log
  ExitBadArguments = 2, // arguments that cannot be used: the message says why
  ExitNoDisc = 3,
  ExitNotProven = 4,     // every track completed, but a database that knows the disc proves not all
  ExitInterrupted = 130, // Ctrl-C, as a shell reports a process it interrupted
};

// The exit codes as the help gives them.
extern const char* const ExitCodesHelp;

// An error that ends a command: what to say, and its exit code.
class ECommand : public std::runtime_error {
public:
  ECommand(TExit Code, const std::string& Message) : std::runtime_error(Message), FCode(Code) {}
  TExit Code() const { return FCode; }

private:
  TExit FCode;
};

// Selects the drive of Letter on Input (the first drive for 0). Raises ECommand for a letter no
// drive has, or a machine without drives.
platform::TDriveInfo SelectDrive(TCDIn& Input, char Letter);

// What is known of the disc in the selected drive.
struct TDiscFacts {
  platform::TDriveInfo Drive;
  std::vector<TTocEntry> Entries; // with the pregaps the disc tells
  disc::TToc Toc;
  platform::TDiscText Text;
  // MusicBrainz's answer; none for the demo disc, which is never looked up.
  std::optional<disc::TMusicBrainzAnswer> MusicBrainz;
  // What the audio before track 1 holds, scanned when the table shows some.
  std::optional<TCDHiddenTrack> Hidden;
  // Whether that audio is a hidden track, which is ripped as track 0.
  bool HasHiddenTrack() const { return Hidden && Hidden->Kind == haAudio; }
};
// What a scan of the audio before track 1 found, as the commands say it: "a hidden track" ...
std::string HiddenKindText(const TCDHiddenTrack& Hidden);
// Reads the disc, scans the audio before track 1 when there is any, and with LookUp asks
// MusicBrainz (blocking). Raises ECommand(ExitNoDisc) when
// the drive holds none.
TDiscFacts ReadDisc(TCDIn& Input, const platform::TDriveInfo& Drive, bool LookUp);

} // namespace cli
