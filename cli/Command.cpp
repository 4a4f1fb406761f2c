/*
 * Picks the drive a command works on and gathers what is known of its disc, raising ECommand with
 * an exit code when either cannot be had. SelectDrive comes first, because ReadDisc reads
 * whichever drive the input currently has selected.
 */
#include "cli/Command.h"

#include "batch/DiscInDrive.h"

namespace cli {

const char* const ExitCodesHelp = R"(Exit codes:
  0    done: every track completed and, where a database knew the disc, was proven
  1    a track failed (verify: a file does not match its log, or cannot be read)
  2    bad arguments, or a folder that cannot be written
  3    no disc in the drive
  4    every track completed, but a database that knows the disc does not prove them all
  130  stopped by Ctrl-C)";

platform::TDriveInfo SelectDrive(TCDIn& Input, char Letter) {
  const std::vector<platform::TDriveInfo> Drives = platform::CDDrives();
  if (Drives.empty() || Input.DrivesCount() <= 0)
    throw ECommand(ExitBadArguments, "There is no CD drive, nor a disc image listed in drives.ini");
  for (size_t I = 0; I < Drives.size(); ++I)
    if (Letter == 0 || Drives[I].Letter == Letter) {
      Input.SetCurrentDrive(static_cast<int32_t>(I));
      return Drives[I];
    }
  std::string Letters;
  for (const platform::TDriveInfo& Drive : Drives)
    Letters += std::string(Letters.empty() ? "" : ", ") + Drive.Letter;
  throw ECommand(ExitBadArguments, std::string("No drive has the letter ") + Letter +
                                       " (the drives: " + Letters + ")");
}

std::string HiddenKindText(const TCDHiddenTrack& Hidden) {
  switch (Hidden.Kind) {
  case haAudio:
    return "a hidden track";
  case haSilence:
    return "digital silence";
  case haNearSilence:
    return "near-silence";
  case haUnreadable:
    // A scan that could not read the audio and gave no message of its own still gets a reason.
    return "not known: " +
           (Hidden.Error.empty() ? std::string("the scan could not read it") : Hidden.Error);
  case haNone:
    break;
  }
  return "nothing";
}

TDiscFacts ReadDisc(TCDIn& Input, const platform::TDriveInfo& Drive, bool LookUp) {
  if (Input.TracksCount() <= 0)
    throw ECommand(ExitNoDisc, "There is no disc in " + Drive.Name);
  TDiscFacts Facts;
  Facts.Drive = Drive;
  Facts.Entries = Input.TableOfContents();
  Facts.Toc = ServicesToc(Facts.Entries);
  // A library that cannot read the text leaves the disc without it.
  try {
    Facts.Text = Input.DiscText();
  } catch (const std::exception&) {
  }
  // The scan runs only when the input counts sectors before track 1; otherwise Hidden stays empty
  // and HasHiddenTrack is false.
  if (Input.HiddenSectors() > 0)
    Facts.Hidden = Input.ScanHiddenTrack();
  if (LookUp && !Drive.Demo)
    Facts.MusicBrainz = disc::LookUpDisc(Facts.Toc, false, nullptr);
  return Facts;
}

} // namespace cli
