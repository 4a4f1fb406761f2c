#pragma once

// What the WMA tests share: reading a file or a stream back with ffprobe and ffmpeg, and
// comparing the decoded sound with its source.

#include "platform/WMRefCounted.h"
#include "platform/WMWriter.h"
#include "tests/audio/encoders/EncoderTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

// The "key=value" lines of ffprobe's answer for Entries ("stream=codec_name:format_tags").
inline std::map<std::string, std::string> ProbeEntries(const std::string& Input,
                                                       const std::string& Entries) {
  std::map<std::string, std::string> Values;
  std::istringstream Lines(RunCommand("ffprobe -v error -show_entries " + Entries +
                                      " -of default=nw=1 '" + Input + "' 2>&1")
                               .Output);
  for (std::string Line; std::getline(Lines, Line);)
    if (const size_t Equals = Line.find('='); Equals != std::string::npos)
      Values[Line.substr(0, Equals)] = Line.substr(Equals + 1);
  return Values;
}

// How the decoded sound of a file compares with the 16-bit stereo source it was made from,
// sample for sample from the start.
struct TDecodedSound {
  // Decoded frames beyond the source's; negative when some are missing.
  long Extra = 0;
  // Signal-to-noise ratio of the whole source and of its last 1000 frames, in dB.
  double SnrDb = 0;
  double TailSnrDb = 0;
};

inline TDecodedSound CompareDecoded(const std::string& File, const std::vector<uint8_t>& Source) {
  const std::string Raw = RunCommand("ffmpeg -v error -i '" + File + "' -f s16le -ac 2 -").Output;
  std::vector<int16_t> Decoded(Raw.size() / 2), Pcm(Source.size() / 2);
  std::memcpy(Decoded.data(), Raw.data(), Decoded.size() * 2);
  std::memcpy(Pcm.data(), Source.data(), Pcm.size() * 2);
  // A sample the decoder lacks counts as silence.
  const auto Snr = [&](size_t First) {
    double Signal = 0, Noise = 0;
    for (size_t I = First; I < Pcm.size(); ++I) {
      const double Wanted = Pcm[I];
      const double Error = (I < Decoded.size() ? Decoded[I] : 0) - Wanted;
      Signal += Wanted * Wanted;
      Noise += Error * Error;
    }
    return 10 * std::log10(std::max(Signal, 1.0) / std::max(Noise, 1.0));
  };
  TDecodedSound Sound;
  Sound.Extra = (static_cast<long>(Decoded.size()) - static_cast<long>(Pcm.size())) / 2;
  Sound.SnrDb = Snr(0);
  Sound.TailSnrDb = Snr(Pcm.size() > 2000 ? Pcm.size() - 2000 : 0);
  return Sound;
}

// The wave format of a codec format's stream configuration.
inline platform::TWaveFormatEx WaveOf(platform::IWMStreamConfig* Config) {
  platform::TWMPtr<platform::IWMMediaProps> Props;
  Config->QueryMediaProps(Props.Put());
  uint32_t Size = 0;
  Props->GetMediaType(nullptr, &Size);
  std::vector<uint64_t> Block((Size + 7) / 8);
  auto* Type = reinterpret_cast<platform::WM_MEDIA_TYPE*>(Block.data());
  Props->GetMediaType(Type, &Size);
  platform::TWaveFormatEx Wave;
  std::memcpy(&Wave, Type->pbFormat, sizeof Wave);
  return Wave;
}

// A real format that calls itself lossless: its media type has the lossless subtype.
class TLosslessConfig
    : public platform::TWMRefCounted<platform::IWMStreamConfig, platform::IWMMediaProps> {
public:
  explicit TLosslessConfig(platform::TWMPtr<platform::IWMStreamConfig> Real)
      : FReal(std::move(Real)) {}
  platform::HRESULT GetBitrate(uint32_t* Bitrate) override { return FReal->GetBitrate(Bitrate); }
  platform::HRESULT SetStreamNumber(uint16_t Number) override {
    return FReal->SetStreamNumber(Number);
  }
  platform::HRESULT SetStreamName(const char16_t* Name) override {
    return FReal->SetStreamName(Name);
  }
  platform::HRESULT SetConnectionName(const char16_t* Name) override {
    return FReal->SetConnectionName(Name);
  }
  platform::HRESULT QueryMediaProps(platform::IWMMediaProps** Props) override {
    AddRef();
    *Props = this;
    return platform::S_OK;
  }
  platform::HRESULT GetMediaType(platform::WM_MEDIA_TYPE* Type, uint32_t* Size) override {
    platform::TWMPtr<platform::IWMMediaProps> Props;
    FReal->QueryMediaProps(Props.Put());
    const platform::HRESULT Result = Props->GetMediaType(Type, Size);
    if (Type && Result == platform::S_OK)
      Type->subtype = platform::WMMEDIASUBTYPE_WMAudio_Lossless;
    return Result;
  }
  platform::HRESULT SetMediaType(const platform::WM_MEDIA_TYPE*) override {
    return platform::WM_E_UNSUPPORTED;
  }

private:
  platform::TWMPtr<platform::IWMStreamConfig> FReal;
};

// The profile manager of a writer layer that has what FFmpeg's lacks: formats chosen by quality
// and a lossless one. It hands out the real layer's formats, so that a format chosen by quality
// is written by the real writer. The first codec (wmav2) enumerates its variable-bit-rate
// formats, which are the formats below with their qualities, and its stereo 44100 Hz format of
// LosslessBitrate calls itself lossless; the second refuses, as every codec of FFmpeg's layer
// does.
class TQualityProfileManager
    : public platform::TWMRefCounted<platform::IWMProfileManager, platform::IWMCodecInfo3> {
public:
  // A format of the first codec at 44100 Hz, by its channels and GetBitrate.
  struct TQuality {
    uint16_t Channels;
    uint32_t Bitrate;
    uint32_t Quality;
  };
  static constexpr TQuality Qualities[] = {
      {1, 31869, 50}, {2, 127993, 75}, {2, 159863, 90}, {2, 191904, 98}};
  static constexpr uint32_t LosslessBitrate = 319897;

  static platform::HRESULT Create(platform::IWMProfileManager** Manager) {
    *Manager = new TQualityProfileManager;
    return platform::S_OK;
  }

  TQualityProfileManager() {
    platform::WMCreateProfileManager(FReal.Put());
    FReal->QueryCodecInfo3(FInfo.Put());
  }
  platform::HRESULT CreateEmptyProfile(uint32_t Version, platform::IWMProfile** Profile) override {
    return FReal->CreateEmptyProfile(Version, Profile);
  }
  platform::HRESULT QueryCodecInfo3(platform::IWMCodecInfo3** Info) override {
    AddRef();
    *Info = this;
    return platform::S_OK;
  }
  platform::HRESULT GetCodecInfoCount(const platform::TGuid& MajorType, uint32_t* Count) override {
    return FInfo->GetCodecInfoCount(MajorType, Count);
  }
  platform::HRESULT GetCodecFormatCount(const platform::TGuid& MajorType, uint32_t Codec,
                                        uint32_t* Count) override {
    return FInfo->GetCodecFormatCount(MajorType, Codec, Count);
  }
  platform::HRESULT GetCodecFormat(const platform::TGuid& MajorType, uint32_t Codec,
                                   uint32_t Format, platform::IWMStreamConfig** Config) override {
    platform::TWMPtr<platform::IWMStreamConfig> Real;
    if (const platform::HRESULT Result =
            FInfo->GetCodecFormat(MajorType, Codec, Format, Real.Put()))
      return Result;
    uint32_t Bitrate = 0;
    Real->GetBitrate(&Bitrate);
    const platform::TWaveFormatEx Wave = WaveOf(Real.Get());
    if (Codec == 0 && Wave.Channels == 2 && Wave.SamplesPerSec == 44100 &&
        Bitrate == LosslessBitrate) {
      *Config = new TLosslessConfig(std::move(Real));
      return platform::S_OK;
    }
    *Config = Real.Get();
    (*Config)->AddRef();
    return platform::S_OK;
  }
  platform::HRESULT SetCodecEnumerationSetting(const platform::TGuid& MajorType, uint32_t Codec,
                                               const char16_t* Name,
                                               platform::WMT_ATTR_DATATYPE Type,
                                               const uint8_t* Value, uint32_t Size) override {
    if (Codec == 0 && std::u16string_view(Name) == u"_VBRENABLED")
      return platform::S_OK;
    return FInfo->SetCodecEnumerationSetting(MajorType, Codec, Name, Type, Value, Size);
  }
  platform::HRESULT GetCodecFormatProp(const platform::TGuid& MajorType, uint32_t Codec,
                                       uint32_t Format, const char16_t* Name,
                                       platform::WMT_ATTR_DATATYPE* Type, uint8_t* Value,
                                       uint32_t* Size) override {
    if (std::u16string_view(Name) != u"_VBRQUALITY" || Codec != 0)
      return FInfo->GetCodecFormatProp(MajorType, Codec, Format, Name, Type, Value, Size);
    platform::TWMPtr<platform::IWMStreamConfig> Config;
    FInfo->GetCodecFormat(MajorType, Codec, Format, Config.Put());
    uint32_t Bitrate = 0;
    Config->GetBitrate(&Bitrate);
    const platform::TWaveFormatEx Wave = WaveOf(Config.Get());
    uint32_t Quality = 0;
    for (const TQuality& Known : Qualities)
      if (Known.Channels == Wave.Channels && Known.Bitrate == Bitrate &&
          Wave.SamplesPerSec == 44100)
        Quality = Known.Quality;
    *Type = platform::WMT_TYPE_DWORD;
    std::memcpy(Value, &Quality, sizeof Quality);
    *Size = sizeof Quality;
    return platform::S_OK;
  }

private:
  platform::TWMPtr<platform::IWMProfileManager> FReal;
  platform::TWMPtr<platform::IWMCodecInfo3> FInfo;
};
