/*
 * Runs loudgain over files and turns its tab-separated table into TReferee rows, and writes PCM
 * bytes as a WAV file for loudgain to read.
 */
#include "tests/support/LoudnessReferee.h"

#include "tests/support/Command.h"

#include <fstream>
#include <sstream>

// loudgain's table: the column names, one row per file, then "Album" with -a; gain and true
// peak columns.
std::vector<TReferee> Loudgain(const std::vector<std::string>& Files, bool Album) {
  std::string Command = "loudgain -q -O";
  if (Album)
    Command += " -a";
  for (const std::string& File : Files)
    Command += " " + ShellQuoted(File);
  std::istringstream Table(CheckedOutput(Command + " 2>/dev/null"));
  std::vector<TReferee> Rows;
  std::string Line;
  std::getline(Table, Line); // the column names
  while (std::getline(Table, Line)) {
    std::vector<std::string> Cells;
    std::istringstream Row(Line);
    for (std::string Cell; std::getline(Row, Cell, '\t');)
      Cells.push_back(Cell);
    // Column 8 becomes Gain and column 3 becomes Peak. Lines with fewer than nine cells are
    // skipped.
    if (Cells.size() >= 9)
      Rows.push_back({std::stod(Cells[8]), std::stod(Cells[3])});
  }
  return Rows;
}

void WriteWave(const std::string& File, const std::vector<uint8_t>& Pcm) {
  std::ofstream Out(File, std::ios::binary);
  const auto Put32 = [&](uint32_t V) {
    for (int S = 0; S < 32; S += 8)
      Out.put(static_cast<char>(V >> S));
  };
  const auto Put16 = [&](uint16_t V) {
    Out.put(static_cast<char>(V));
    Out.put(static_cast<char>(V >> 8));
  };
  Out.write("RIFF", 4);
  // A 44-byte header, with every field little-endian. The RIFF size is the file size minus 8, that
  // is 36 plus the data. The fmt chunk is 16 bytes: PCM format 1, 2 channels, 44100 Hz, 176400
  // bytes a second and 4 bytes a frame of 16-bit samples.
  Put32(static_cast<uint32_t>(36 + Pcm.size()));
  Out.write("WAVEfmt ", 8);
  Put32(16);
  Put16(1);
  Put16(2);
  Put32(44100);
  Put32(44100 * 4);
  Put16(4);
  Put16(16);
  Out.write("data", 4);
  Put32(static_cast<uint32_t>(Pcm.size()));
  Out.write(reinterpret_cast<const char*>(Pcm.data()), static_cast<std::streamsize>(Pcm.size()));
}
