/*
 * Rechecks a finished rip folder through batch::VerifyRipFolder and turns the outcome into an exit
 * code and a report, either JSON or text.
 */
#include "cli/Verify.h"

#include "batch/FolderVerification.h"
#include "cli/Command.h"

#include <nlohmann/json.hpp>

#include <iostream>

namespace cli {

int Verify(const std::string& Folder, bool Json) {
  const batch::TFolderVerification Verification = batch::VerifyRipFolder(Folder);
  if (!Verification.Error.empty())
    throw ECommand(ExitBadArguments, Verification.Error);
  int Code = ExitOk;
  if (!Verification.EveryTrackMatches())
    Code = ExitTrackFailed;
  else if (Verification.Database.rfind("found", 0) == 0 &&
           Verification.AccurateTracks() < Verification.Tracks.size())
    Code = ExitNotProven;
  if (Json) {
    nlohmann::json Document = batch::VerificationJson(Verification);
    Document["exit"] = Code;
    std::cout << Document.dump(2) << "\n";
  } else {
    std::cout << batch::VerificationText(Verification);
  }
  return Code;
}

} // namespace cli
