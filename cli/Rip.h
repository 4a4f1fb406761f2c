#pragma once

#include <string>
#include <vector>

// The rip command: the window's batch, from a terminal.
namespace cli {

struct TRipArguments {
  char Drive = 0;              // the drive's letter; 0: the first drive
  std::string Format = "flac"; // mp3, wma, wav, ape, ogg or flac
  std::string Tracks;          // "1,3-5"; empty: every audio track
  std::string Folder;          // the root of the files; empty: the user's music folder
  std::string Template;        // how the files are named below it
  std::string Release;         // a MusicBrainz release to take the names from
  bool Secure = false;         // every track of a drive read securely
  bool Image = false;          // the whole disc into one file, with its cue sheet
  // What is known overridden, for a disc no database knows: the album's artist and title, and
  // titles as "N=Title".
  std::string Artist, Album;
  std::vector<std::string> Titles;
  bool Json = false; // one JSON document at the end on standard output; progress on standard error
};

// Rips, prints the summary, and returns the exit code. Ctrl-C stops the rip as closing the window
// does. Raises ECommand for arguments that cannot be used.
int Rip(const TRipArguments& Arguments);

} // namespace cli
