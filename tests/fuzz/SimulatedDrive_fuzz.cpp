// The [Simulated] section of drives.ini: whatever its keys say, a drive read from it has an
// image, ranges in order on the disc, an offset within a second, failing commands that take
// at most a minute, one or two sessions and a firmware revision as an INQUIRY holds it.
#include "platform/SimulatedDrive.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/TempDir.h"

using namespace platform;

namespace {

void CheckRanges(const std::vector<TLsnRange>& Ranges) {
  for (const TLsnRange& Range : Ranges)
    Check(Range.First >= 0 && Range.First <= Range.Last, "a range runs forward on the disc");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const TTempDir Dir;
  const std::string Ini = Dir.File("drives.ini");
  NothingEscapes(
      [&] {
        WriteFile(Ini, Data, Size);
        const TIniReader::TValues Section = TIniReader(Ini).ReadSection("Simulated");
        std::vector<std::string> Problems;
        for (const TDriveSimulation& Drive : ParseSimulatedDrives(Section, Problems)) {
          Check(!Drive.Image.empty(), "a drive has an image");
          Check(!Drive.Model.empty(), "a drive has a model");
          Check(Drive.Offset >= -44100 && Drive.Offset <= 44100, "an offset within a second");
          Check(Drive.Sessions >= 1 && Drive.Sessions <= 2, "one or two sessions");
          Check(Drive.FailMs <= 60000, "a failing command within a minute");
          Check(!Drive.Revision.empty() && Drive.Revision.size() <= 4,
                "a revision of one to four characters");
          CheckRanges(Drive.Errors);
          CheckRanges(Drive.Scratch);
          CheckRanges(Drive.Stable);
          for (const TFlakyRange& Flaky : Drive.Flaky) {
            CheckRanges({Flaky.Sectors});
            Check(Flaky.WrongReads >= 1, "a flaky sector reads wrong at least once");
          }
        }
        Check(Problems.size() <= Section.size(), "a problem is a key's");
      },
      "no exception escapes the parser of simulated drives");
  return 0;
}
