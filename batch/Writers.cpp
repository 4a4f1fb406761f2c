/*
 * Builds the rip batch's writer family. The constructor creates each encoder component with Owner
 * as its owner and gives it fixed encoder settings. It then appends a member that pairs the writer
 * with its format text, extension, log description and lossy flag, in the order mp3, wma, wav,
 * ape, ogg, flac. Find searches those members by format text. The public pointers and the members'
 * Writer fields point at the same objects, so a setting changed through one is seen through the
 * other.
 */
#include "batch/Writers.h"

#include "audio/encoders/ACS_FLAC.h"
#include "audio/encoders/ACS_LAME.h"
#include "audio/encoders/ACS_MAC.h"
#include "audio/encoders/ACS_Vorbis.h"
#include "audio/encoders/ACS_Wave.h"
#include "audio/encoders/ACS_WinMedia.h"

namespace batch {

TWriterFamily::TWriterFamily(TComponent* Owner) {
  MP3OutCD = new TMP3Out(Owner);
  MP3OutCD->SetName("MP3OutCD");
  // The window's stored bit rate names no value of the list, which leaves the byte all ones:
  // 128 kb/s.
  MP3OutCD->SetBitRate(static_cast<TMP3BitRate>(0xFF));
  MP3OutCD->SetVBRQuality(mp3ql0);
  MP3OutCD->SetEnableVBR(0);
  MP3OutCD->SetAverageBitrate(mbrAuto);
  MP3OutCD->SetMaximumBitrate(mbrAuto);
  // mp3, wma and ogg pass true for Lossy; wav, ape and flac leave it false, so only the first
  // three get de-emphasised audio for a pre-emphasised track.
  FMembers.push_back({"mp3", MP3OutCD, ".mp3", nullptr, "LAME, 128 kb/s constant bit rate", true});

  WMAOutCD = new TWMAOut(Owner);
  WMAOutCD->SetName("WMAOutCD");
  // The WMA bit rate is set in StartSetting rather than here, so it is applied again before every
  // run; this is the only member with a StartSetting.
  FMembers.push_back({"wma", WMAOutCD, ".wma", [](TAuFileOut& Writer) {
                        static_cast<TWMAOut&>(Writer).SetDesiredBitrate(256);
                      },
                      "Windows Media Audio, 256 kb/s", true});

  WaveOutCD = new TWaveOut(Owner);
  WaveOutCD->SetName("WaveOutCD");
  WaveOutCD->SetWavType(wtPCM);
  WaveOutCD->SetBlockSize(512);
  WaveOutCD->SetCreateNonMsHeaders(false);
  WaveOutCD->SetFileMode(foRewrite);
  FMembers.push_back({"wav", WaveOutCD, ".wav", nullptr, "PCM, 16 bit, stereo, 44100 Hz"});

  MACOutCD = new TMACOut(Owner);
  MACOutCD->SetName("MACOutCD");
  MACOutCD->SetCompressionLevel(2000);
  MACOutCD->SetMaxAudioBytes(-1);
  FMembers.push_back({"ape", MACOutCD, ".ape", nullptr, "Monkey's Audio, compression level 2000"});

  VorbisOutCD = new TVorbisOut(Owner);
  VorbisOutCD->SetName("VorbisOutCD");
  VorbisOutCD->SetCompression(0.2f);
  VorbisOutCD->SetDesiredNominalBitrate(brAutoSelect);
  VorbisOutCD->SetDesiredMaximumBitrate(brAutoSelect);
  VorbisOutCD->SetMinimumBitrate(brAutoSelect);
  VorbisOutCD->SetFileMode(foRewrite);
  VorbisOutCD->SetSerial(0);
  FMembers.push_back({"ogg", VorbisOutCD, ".ogg", nullptr, "Vorbis, quality 0.2", true});

  FLACOutCD = new TFLACOut(Owner);
  FLACOutCD->SetName("FLACOutCD");
  FLACOutCD->SetBlockSize(4608);
  FLACOutCD->SetCompressionLevel(-1);
  FLACOutCD->SetEnableMidSideStereo(true);
  FLACOutCD->SetEnableLooseMidSideStereo(false);
  FLACOutCD->SetBestModelSearch(false);
  FLACOutCD->SetMaxLPCOrder(0);
  FLACOutCD->SetMaxResidualPartitionOrder(0);
  FLACOutCD->SetMinResidualPartitionOrder(0);
  FLACOutCD->SetQLPCoeffPrecision(0);
  FLACOutCD->SetQLPCoeffPrecisionSearch(false);
  FLACOutCD->SetVerify(false);
  FLACOutCD->Tags()->SetTrack(u"0");
  FMembers.push_back({"flac", FLACOutCD, ".flac", nullptr, "libFLAC, blocks of 4608 samples, mid-side stereo"});
}

// A linear scan in creation order; the first member whose text matches exactly wins, so "MP3" or
// ".mp3" return null.
const TWriterMember* TWriterFamily::Find(const std::string& Format) const {
  for (const TWriterMember& Member : FMembers)
    if (Member.Format == Format)
      return &Member;
  return nullptr;
}

} // namespace batch
