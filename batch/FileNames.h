#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

// The names of a batch's files: titles made into names that every file system and file manager
// take, and never one name for two files of a batch.
namespace batch {

// The list's own title of track 0, the audio before track 1 when it is a hidden track.
inline constexpr const char* HiddenTrackTitle = "Hidden track";
// The list's own title of a track: Track01, Track12; track 0 is the hidden track.
std::string ListTitle(int32_t Track);

// The longest name of one file or folder on the file systems a user rips to.
inline constexpr size_t MaxNameBytes = 255;

// A text as one part of a file name. '/' would name a folder and '"' cannot be quoted in a cue
// sheet, so both are replaced; control characters (a zero byte above all) cut or garble a name;
// the marks that turn text right to left would show a name, its extension too, in another order
// than it has; and a leading '.' hides a file.
std::string FileNamePart(const std::string& Text);

// The files a batch has named, each of one track. Lives on one thread.
class TBatchNames {
public:
  // The file of Track in Folder (ending in '/'), named after Title and ending in Extension: the
  // same file every time the track asks. A name that another file of the batch has, in any
  // letter case, gets the track's number added: "Minuet (9).flac". A title that names nothing
  // gives the list's own "Track09".
  std::string Claim(int32_t Track, const std::string& Folder, const std::string& Title,
                    const std::string& Extension);

private:
  std::map<int32_t, std::string> FFiles;
  // The names given, folded to one letter case.
  std::set<std::string> FTaken;
};

} // namespace batch
