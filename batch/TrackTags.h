#pragma once

#include "disc/CueSheet.h"
#include "disc/Metadata.h"

#include <cstdint>
#include <string>

class TAuFileOut;

// The tags of one track's file, set through the tag property of the writer's format: the row's
// title, the track's number and the disc's count of tracks, and what is known of the disc and
// the track. Values nobody knows are left out.
void SetTrackTags(TAuFileOut& Writer, const disc::TDiscMetadata& Disc, int32_t Track,
                  int32_t TrackCount, const std::string& Title);

// The tags of a file that holds the disc as one image of Sectors sectors: the disc's, its cue
// sheet Sheet in a CUESHEET comment that players read its tracks from, and for FLAC the sheet
// as its CUESHEET block too.
void SetImageTags(TAuFileOut& Writer, const disc::TDiscMetadata& Disc, const disc::TCueSheet& Sheet,
                  int32_t Sectors);

// Marks the file's audio as mastered with pre-emphasis and kept so (PRE_EMPHASIS "1"), after
// SetTrackTags, for players and tools that de-emphasise on playback.
void SetPreEmphasisTag(TAuFileOut& Writer);
