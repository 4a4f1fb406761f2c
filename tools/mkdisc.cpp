// mkdisc: makes a CUE/BIN disc image from a description.

#include "tools/DiscImage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

// Printed whole to standard output for -h or --help as the only argument (exit 0), and to standard
// error for any other argument count (exit 1).
constexpr const char* Usage = R"(Usage: mkdisc DESCRIPTION_FILE OUT.cue
Makes OUT.cue and OUT.bin (raw 2352-byte sectors) from a description; "-" reads it from
standard input.

The description has one track per line; "#" starts a comment:
  audio SECTORS [pregap=N] [index=A,B...] [flags=PRE,DCP] SOURCE
  data SECTORS [pregap=N] [flags=DCP]
SECTORS, N, A and B are sectors (75 a second) or a time MM:SS:FF. A pregap is stored before
the track's INDEX 01: silence before audio, blank sectors before data. index= gives INDEX 02,
03 ... from the track's INDEX 01; flags= its pre-emphasis (PRE) and copy permission (DCP).
SOURCE is one of
  sine HZ [AMPLITUDE]   amplitude 0..1, 0.5 when left out
  chord SEED            soft chords, the seed choosing the key and progression
  silence
  noise SEED            white noise
  pattern SEED          seeded pseudo-random bytes, for bit-exact checks
  quiet SEED            near-silence: a few samples of +1 or -1
  wav FILE              16-bit stereo 44100 Hz PCM, cut or padded to the track
A line "pregap N SOURCE" gives the next track a pregap of N sectors of that audio; before the
first track it is the audio before track 1, a hidden track:
  pregap 00:20:00 chord 4
Lines before the first track give the disc's CD-Text and catalogue number, lines after a
track that track's CD-Text and ISRC (UTF-8; a quoted text may hold a "#"):
  catalog 13DIGITS      title TEXT      performer TEXT      songwriter TEXT
  isrc CCOOOYYNNNNN     (a track's only)
Example:
  catalog 0724384260729
  title "Songs of the Demo"
  performer "The Sines"
  audio 00:30:00 chord 1
  title "Opening #1"
  isrc USRC17607839
  audio 2250 pregap=150 index=750,00:20:00 flags=PRE sine 440 0.25
  data 1000

An Enhanced CD ends with a data track whose pregap is the 02:32:00 between its two sessions:
  data 01:00:00 pregap=02:32:00
)";

// Returns the whole description as one string, with "-" taking all of standard input up to end of
// file; the file is opened in binary mode so its bytes reach the parser unchanged.
std::string ReadDescription(const std::string& Name) {
  if (Name == "-")
    return {std::istreambuf_iterator<char>(std::cin), {}};
  std::ifstream In(Name, std::ios::binary);
  if (!In)
    throw std::runtime_error("cannot open " + Name + ": " + std::strerror(errno));
  std::ostringstream Text;
  // Streaming the buffer copies the whole file; only bad() marks a read error, since reaching end
  // of file alone leaves badbit clear.
  Text << In.rdbuf();
  if (In.bad())
    throw std::runtime_error("cannot read " + Name);
  return Text.str();
}

} // namespace

// Exits 0 after writing both files and printing a summary, and 1 on a usage error or any
// exception, whose text is printed after "mkdisc: ".
int main(int argc, char** argv) {
  const std::string_view First = argc > 1 ? argv[1] : "";
  // Help is given only when the flag is the sole argument; with two arguments "-h" is taken as a
  // description file name.
  if (argc == 2 && (First == "--help" || First == "-h")) {
    std::fputs(Usage, stdout);
    return 0;
  }
  if (argc != 3) {
    std::fputs(Usage, stderr);
    return 1;
  }
  const std::string Description = argv[1], CueFile = argv[2];
  try {
    const std::string Text = ReadDescription(Description);
    std::vector<tools::TTrackSpec> Tracks;
    tools::TCueText CueText;
    // Only parsing is wrapped here, so syntax errors get the input's name in front, e.g. "mkdisc:
    // disc.txt: <parser text>", while read and write errors reach the outer catch with their own
    // text.
    try {
      Tracks = tools::ParseDiscDescription(Text, &CueText);
    } catch (const std::runtime_error& Error) {
      const std::string Name = Description == "-" ? "standard input" : Description;
      throw std::runtime_error(Name + ": " + Error.what());
    }
    const tools::TDiscLayout Layout = tools::WriteDiscImage(Tracks, CueFile, CueText);
    // For example "out.cue: 3 tracks, 5250 sectors": the count of Starts, then LeadOut, the number
    // of sectors in the BIN file.
    std::printf("%s: %zu tracks, %u sectors\n", Layout.CueFile.c_str(), Layout.Starts.size(),
                Layout.LeadOut);
    return 0;
  } catch (const std::exception& Error) {
    std::fprintf(stderr, "mkdisc: %s\n", Error.what());
    return 1;
  }
}
