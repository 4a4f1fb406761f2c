/*
 * Sends a finished file's tag rewrite to its format's updater, choosing the updater by testing
 * which concrete writer class Writer is.
 */
#include "audio/encoders/TagUpdate.h"

#include "audio/encoders/ACS_FLAC.h"
#include "audio/encoders/ACS_LAME.h"
#include "audio/encoders/ACS_MAC.h"
#include "audio/encoders/ACS_Vorbis.h"
#include "audio/encoders/ACS_Wave.h"
#include "audio/encoders/ACS_WinMedia.h"

// The casts are tried in this order and the first match returns. MP3, WMA and Wave pass ID3v2
// tags, FLAC passes its own tags, Vorbis its comments and APE its APEv2 tags.
void UpdateFileTags(TAuFileOut& Writer, const std::string& FileName) {
  if (auto* Mp3 = dynamic_cast<TMP3Out*>(&Writer))
    return UpdateMP3Tags(FileName, *Mp3->Id3v2Tags());
  if (auto* Wma = dynamic_cast<TWMAOut*>(&Writer))
    return UpdateWMATags(FileName, *Wma->Id3v2Tags());
  if (auto* Wave = dynamic_cast<TWaveOut*>(&Writer))
    return UpdateWaveTags(FileName, *Wave->Id3v2Tags());
  if (auto* Flac = dynamic_cast<TFLACOut*>(&Writer))
    return UpdateFLACTags(FileName, *Flac->Tags());
  if (auto* Vorbis = dynamic_cast<TVorbisOut*>(&Writer))
    return UpdateOggTags(FileName, *Vorbis->Comments());
  if (auto* Ape = dynamic_cast<TMACOut*>(&Writer))
    return UpdateAPETags(FileName, *Ape->APEv2Tags());
  throw EAuException("The writer's files have no tags to update.");
}
