// tavrune-cli: the window's rip, its proof and its lookups, from a terminal.
#include "cli/Command.h"
#include "cli/Info.h"
#include "cli/Rip.h"
#include "cli/Verify.h"
#include "disc/RipAudio.h"
#include "runtime/Application.h"

#include <CLI/CLI.hpp>

#include <cfenv>
#include <cstdio>

namespace {

// A drive given as "D", "d" or "D:".
char DriveLetter(const std::string& Text) {
  // With no drive given, 0 is returned, which stands for the first drive. Only the first character
  // counts, so "d", "D" and "D:" all give 'D'.
  if (Text.empty())
    return 0;
  return static_cast<char>(std::toupper(static_cast<unsigned char>(Text.front())));
}

} // namespace

// Parses exactly one subcommand and runs it. Parse errors, ECommand and any other exception each
// become an exit code here and are never rethrown.
int main(int Argc, char** Argv) {
  // Floating-point errors give infinities and NaNs, never a trap.
  fedisableexcept(FE_ALL_EXCEPT);
  // A batch's audio kept for a repair goes with the batch; what a program that died left goes now.
  disc::RemoveStaleKeptAudio();
  CLI::App App("Tavrune rips audio CDs exactly, proves them with AccurateRip, and names and tags "
               "the files from MusicBrainz and the disc's own text.",
               "tavrune-cli");
  App.footer(cli::ExitCodesHelp);
  // Exactly one subcommand must be given. No subcommand, or two of them, is a parse error.
  App.require_subcommand(1);
  App.set_help_all_flag("--help-all", "every command's help");

  // Json and Drive are bound by several subcommands. Only one subcommand parses per run, so they
  // cannot clash; rip uses its own Rip.Json instead.
  bool Json = false;
  std::string Drive;
  CLI::App* Drives = App.add_subcommand("drives", "the drives, their read offsets and discs");
  Drives->add_flag("--json", Json, "one JSON document");
  Drives->footer(cli::ExitCodesHelp);

  CLI::App* Info =
      App.add_subcommand("info", "the disc: its tracks, IDs and text, and what the databases know");
  Info->add_option("-d,--drive", Drive, "the drive's letter (the first drive when left out)");
  Info->add_flag("--json", Json, "one JSON document");
  Info->footer(cli::ExitCodesHelp);

  // The rip options write straight into this struct, so anything left out keeps the struct's
  // default, such as Format "flac".
  cli::TRipArguments Rip;
  CLI::App* RipCommand = App.add_subcommand(
      "rip", "rips the disc's tracks, each checked, into files named by a template");
  RipCommand->add_option("-d,--drive", Drive, "the drive's letter (the first drive when left out)");
  // Shows the default "flac" in the help text.
  RipCommand->add_option("-f,--format", Rip.Format, "mp3, wma, wav, ape, ogg or flac")
      ->capture_default_str();
  RipCommand->add_option("-t,--tracks", Rip.Tracks,
                         "the tracks, as 1,3-5 (every audio track, and 0, the hidden track "
                         "before track 1, when the disc has one)");
  RipCommand->add_option("-o,--output", Rip.Folder,
                         "the folder below which the files go (your music folder)");
  RipCommand->add_option(
      "--template", Rip.Template,
      "how files are named: %A album artist, %a track artist, %d album, %y year, %n track "
      "number, %N track count, %t title, %D disc number, %T disc count; a part in {braces} "
      "only when it applies; '/' makes folders (default \"%A/%d{ (disc %D)}/%n %t\")");
  RipCommand->add_option("--release", Rip.Release,
                         "the MusicBrainz release to name the files after (info lists them)");
  RipCommand->add_flag("--secure", Rip.Secure,
                       "read every track securely, even where AccurateRip could prove one pass");
  RipCommand->add_flag("--image", Rip.Image,
                       "the whole disc into one file named after the album, which rip.cue divides "
                       "into its tracks");
  RipCommand->add_option("--artist", Rip.Artist, "the album's artist, over what is known");
  RipCommand->add_option("--album", Rip.Album, "the album's title, over what is known");
  RipCommand->add_option("--title", Rip.Titles, "a track's title, as N=Title; again for more");
  RipCommand->add_flag("--json", Rip.Json, "one JSON document at the end; progress on stderr");
  RipCommand->footer(cli::ExitCodesHelp);

  std::string Folder;
  CLI::App* Verify = App.add_subcommand(
      "verify", "checks a finished rip folder again: its lossless files against its rip.log and "
                "AccurateRip");
  Verify->add_option("DIR", Folder, "the folder that holds rip.log and the files")->required();
  Verify->add_flag("--json", Json, "one JSON document");
  Verify->footer(cli::ExitCodesHelp);

  try {
    App.parse(Argc, Argv);
  } catch (const CLI::ParseError& Error) {
    // App.exit prints the help or the error. It returns 0 for --help, so help exits ExitOk, and
    // every other parse failure exits ExitBadArguments.
    const int Code = App.exit(Error);
    return Code == 0 ? cli::ExitOk : cli::ExitBadArguments;
  }
  try {
    // Rip is tested last and taken by elimination. That works because require_subcommand(1) has
    // already ensured one of the four subcommands was given.
    if (*Drives)
      return cli::Drives(Json);
    if (*Info)
      return cli::Info(DriveLetter(Drive), Json);
    if (*Verify)
      return cli::Verify(Folder, Json);
    // Drive holds the raw text only after parsing, so the letter is converted here rather than
    // being bound directly.
    Rip.Drive = DriveLetter(Drive);
    return cli::Rip(Rip);
  } catch (const cli::ECommand& Error) {
    std::fprintf(stderr, "tavrune-cli: %s\n", ErrorDisplayText(Error.what()).c_str());
    // ECommand carries its own exit code.
    return Error.Code();
  } catch (const std::exception& Error) {
    std::fprintf(stderr, "tavrune-cli: %s\n", ErrorDisplayText(Error.what()).c_str());
    // Any other failure is reported as a failed track.
    return cli::ExitTrackFailed;
  }
}
