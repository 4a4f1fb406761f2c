#pragma once

#include <functional>
#include <string>
#include <vector>

class TAuFileOut;
class TComponent;
class TFLACOut;
class TMACOut;
class TMP3Out;
class TVorbisOut;
class TWaveOut;
class TWMAOut;

namespace batch {

// One member of the writer family: the format's text picks it.
struct TWriterMember {
  std::string Format;
  TAuFileOut* Writer = nullptr;
  std::string Extension;
  // Applied before every run, for the one member that has one.
  std::function<void(TAuFileOut&)> StartSetting;
  // What its encoder is set to, for the log.
  std::string Settings;
  // It loses audio: a track with pre-emphasis is de-emphasised for it.
  bool Lossy = false;
};

// The rip batch's six writers, one per format, each with the settings the window's instances
// carry, created in the order of the format box and owned by Owner. Creating them loads the
// encoder libraries they need, and raises when one cannot start.
class TWriterFamily {
public:
  explicit TWriterFamily(TComponent* Owner);

  const std::vector<TWriterMember>& Members() const { return FMembers; }
  // The member of Format ("mp3", "wma", "wav", "ape", "ogg", "flac"); null for another text.
  const TWriterMember* Find(const std::string& Format) const;

  TMP3Out* MP3OutCD = nullptr;
  TWMAOut* WMAOutCD = nullptr;
  TWaveOut* WaveOutCD = nullptr;
  TMACOut* MACOutCD = nullptr;
  TVorbisOut* VorbisOutCD = nullptr;
  TFLACOut* FLACOutCD = nullptr;

private:
  std::vector<TWriterMember> FMembers;
};

} // namespace batch
