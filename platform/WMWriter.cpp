/*
 * Implements the Windows Media writer interfaces on FFmpeg. The profile manager probes the wmav2
 * and wmav1 encoders once for every sample rate, channel count and nominal bit rate, and hands the
 * formats that open out as stream configs. A profile copies one of them, and SetProfile gives the
 * writer that stream and a 16-bit PCM input type derived from it. Between BeginWriting and
 * EndWriting, WriteSample turns interleaved PCM into planar float codec frames and encodes them.
 * The ASF muxer writes through a custom AVIO context whose callbacks buffer the header, then hand
 * every later byte to each sink at its file offset. The calls go SetProfile, then SetInputProps,
 * SetAttribute and AddSink, then BeginWriting, WriteSample and EndWriting.
 */
#include "platform/WMWriter.h"

#include "platform/FFmpegHandles.h"
#include "platform/File.h"
#include "platform/WMRefCounted.h"
#include "runtime/Text.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/opt.h>
}

namespace platform {
namespace {

// ASF data packets of the muxer's usual size; a network sink cuts the stream at them.
constexpr uint32_t PacketSize = 3200;
// Both the PCM input and the WMA wave format say 16 bits; PcmFormat derives the block size from
// it, so stereo takes 4 bytes a frame.
constexpr uint16_t BitsPerSample = 16;

// A codec's index in WmaCodecs is what every Codec argument and TWmaFormat::Codec hold.
struct TWmaCodec {
  AVCodecID Id;
  uint16_t FormatTag;
  TGuid Subtype;
};
// The order fixes the indices: wmav2 is 0, wmav1 is 1, and CodecFormats probes exactly these two.
constexpr TWmaCodec WmaCodecs[] = {
    {AV_CODEC_ID_WMAV2, WAVE_FORMAT_WMAUDIO2, WMMEDIASUBTYPE_WMAudioV8},
    {AV_CODEC_ID_WMAV1, WAVE_FORMAT_WMAUDIO1, WMMEDIASUBTYPE_WMAudioV1},
};
// CD audio's rate first: a writer that walks the list for the closest bit rate, and then the
// closest rate, meets 44100 Hz before any other rate with an equal bit rate.
constexpr int SampleRates[] = {44100, 48000, 32000, 22050, 16000, 11025, 8000};
// Nominal requests only; a combination the encoder will not open is dropped in ProbeFormats.
constexpr int Bitrates[] = {32000,  48000,  64000,  80000,  96000,
                            128000, 160000, 192000, 256000, 320000};

// One format that opened: the codec index, the request, and what the opened encoder reported.
struct TWmaFormat {
  uint32_t Codec;
  int Channels;
  int SampleRate;
  // What the encoder is asked for, and what it makes of it.
  int NominalBitrate;
  // Bytes of one encoded frame, as reported by the opened encoder.
  int BlockAlign;
  int FrameSize;
  // Derived from BlockAlign and FrameSize in ProbeFormats, not the nominal request.
  uint32_t Bitrate;
};

// Opens the encoder for every format, so that each format is one FFmpeg really encodes and
// its bit rate is the stream's own: the encoder rounds each frame's bytes down.
std::vector<TWmaFormat> ProbeFormats(uint32_t Codec) {
  std::vector<TWmaFormat> Formats;
  const AVCodec* Encoder = avcodec_find_encoder(WmaCodecs[Codec].Id);
  if (!Encoder)
    return Formats;
  // The loop order makes the list sorted by rate (in SampleRates order), then by channels, then by
  // nominal bit rate, so format indices follow that order.
  for (int Rate : SampleRates)
    for (int Channels = 1; Channels <= 2; ++Channels)
      for (int Nominal : Bitrates) {
        // The context is freed at the end of each pass, including on continue.
        TCodecContextPtr Context(avcodec_alloc_context3(Encoder));
        if (!Context)
          continue;
        Context->sample_rate = Rate;
        Context->sample_fmt = AV_SAMPLE_FMT_FLTP;
        Context->bit_rate = Nominal;
        av_channel_layout_default(&Context->ch_layout, Channels);
        // A refused combination, or one without a fixed frame size, is left out, so a codec can
        // have fewer than the 7 x 2 x 10 = 140 combinations tried.
        if (avcodec_open2(Context.get(), Encoder, nullptr) < 0 || Context->frame_size <= 0)
          continue;
        // Bits per encoded frame times frames per second. For example, a 743-byte frame of 2048
        // samples at 44100 Hz gives 743 x 8 x 44100 / 2048 = 127993.4, stored as 127993.
        const double Real =
            Context->block_align * 8.0 * Rate / static_cast<double>(Context->frame_size);
        Formats.push_back({Codec, Channels, Rate, Nominal, Context->block_align,
                           Context->frame_size, static_cast<uint32_t>(std::lround(Real))});
      }
  return Formats;
}

// Both codecs are probed on the first call and the lists are kept for the process; Codec must be
// below CodecCount, which IsCodec checks first.
const std::vector<TWmaFormat>& CodecFormats(uint32_t Codec) {
  static const std::vector<TWmaFormat> Formats[] = {ProbeFormats(0), ProbeFormats(1)};
  return Formats[Codec];
}

constexpr uint32_t CodecCount = std::size(WmaCodecs);

// A media type block: the record, then a TWaveFormatEx.
class TMediaType {
public:
  TMediaType() = default;
  TMediaType(const TGuid& Subtype, const TWaveFormatEx& Format)
      : FSubtype(Subtype), FFormat(Format) {}

  const TGuid& Subtype() const { return FSubtype; }
  const TWaveFormatEx& Format() const { return FFormat; }

  // Two-call size protocol: a null Type only reports Needed; otherwise the block must be that
  // large. The wave format is copied right behind the record and pbFormat points there, so the
  // block holds everything.
  HRESULT Get(WM_MEDIA_TYPE* Type, uint32_t* Size) const {
    if (!Size)
      return WM_E_INVALIDARG;
    constexpr uint32_t Needed = sizeof(WM_MEDIA_TYPE) + sizeof(TWaveFormatEx);
    if (!Type) {
      *Size = Needed;
      return S_OK;
    }
    if (*Size < Needed)
      return WM_E_INVALIDARG;
    *Type = WM_MEDIA_TYPE{};
    Type->majortype = WMMEDIATYPE_Audio;
    Type->subtype = FSubtype;
    // Only PCM has samples of fixed size; WMA packets vary.
    Type->bFixedSizeSamples = FSubtype == WMMEDIASUBTYPE_PCM;
    // The block size, for example 4 for stereo PCM.
    Type->lSampleSize = FFormat.BlockAlign;
    Type->formattype = WMFORMAT_WaveFormatEx;
    Type->cbFormat = sizeof(TWaveFormatEx);
    Type->pbFormat = reinterpret_cast<uint8_t*>(Type + 1);
    std::memcpy(Type->pbFormat, &FFormat, sizeof FFormat);
    *Size = Needed;
    return S_OK;
  }

  // Takes an audio type with a wave format block.
  HRESULT Set(const WM_MEDIA_TYPE* Type) {
    // A larger cbFormat is accepted, and only the first sizeof(TWaveFormatEx) bytes are kept.
    if (!Type || !(Type->majortype == WMMEDIATYPE_Audio) ||
        !(Type->formattype == WMFORMAT_WaveFormatEx) || !Type->pbFormat ||
        Type->cbFormat < sizeof(TWaveFormatEx))
      return WM_E_INVALIDFORMAT;
    // The subtype is not checked here; SetInputProps compares it with PCM.
    FSubtype = Type->subtype;
    std::memcpy(&FFormat, Type->pbFormat, sizeof FFormat);
    return S_OK;
  }

private:
  TGuid FSubtype;
  TWaveFormatEx FFormat;
};

// For 2 channels at 44100 Hz: BlockAlign 2 x 16 / 8 = 4, AvgBytesPerSec 4 x 44100 = 176400.
TWaveFormatEx PcmFormat(int Channels, int SampleRate) {
  TWaveFormatEx Format;
  Format.FormatTag = WAVE_FORMAT_PCM;
  Format.Channels = static_cast<uint16_t>(Channels);
  Format.SamplesPerSec = static_cast<uint32_t>(SampleRate);
  Format.BlockAlign = static_cast<uint16_t>(Channels * BitsPerSample / 8);
  Format.AvgBytesPerSec = Format.BlockAlign * Format.SamplesPerSec;
  Format.BitsPerSample = BitsPerSample;
  return Format;
}

// One probed format, serving as its own media props; its media type is built once in the
// constructor, and SetMediaType refuses any change.
class TStreamConfig : public TWMRefCounted<IWMStreamConfig, IWMMediaProps> {
public:
  explicit TStreamConfig(const TWmaFormat& Format) : FFormat(Format) {
    TWaveFormatEx Wave;
    Wave.FormatTag = WmaCodecs[Format.Codec].FormatTag;
    Wave.Channels = static_cast<uint16_t>(Format.Channels);
    Wave.SamplesPerSec = static_cast<uint32_t>(Format.SampleRate);
    // Bits per second to bytes, rounded to nearest: 127993 gives (127993 + 4) / 8 = 15999.
    Wave.AvgBytesPerSec = (Format.Bitrate + 4) / 8;
    Wave.BlockAlign = static_cast<uint16_t>(Format.BlockAlign);
    Wave.BitsPerSample = BitsPerSample;
    FType = TMediaType(WmaCodecs[Format.Codec].Subtype, Wave);
  }

  const TWmaFormat& Format() const { return FFormat; }

  HRESULT GetBitrate(uint32_t* Bitrate) override {
    if (!Bitrate)
      return WM_E_INVALIDARG;
    *Bitrate = FFormat.Bitrate;
    return S_OK;
  }
  // The muxer numbers its one stream 1 and has no place for names.
  HRESULT SetStreamNumber(uint16_t Number) override {
    // Checks the range but stores nothing.
    return Number >= 1 && Number <= 63 ? S_OK : WM_E_INVALIDARG;
  }
  HRESULT SetStreamName(const char16_t*) override { return S_OK; }
  HRESULT SetConnectionName(const char16_t*) override { return S_OK; }
  HRESULT QueryMediaProps(IWMMediaProps** Props) override {
    if (!Props)
      return WM_E_INVALIDARG;
    // The extra reference is the caller's, released as for any handed-out object.
    AddRef();
    *Props = this;
    return S_OK;
  }
  HRESULT GetMediaType(WM_MEDIA_TYPE* Type, uint32_t* Size) override {
    return FType.Get(Type, Size);
  }
  HRESULT SetMediaType(const WM_MEDIA_TYPE*) override { return WM_E_UNSUPPORTED; }

private:
  TWmaFormat FFormat;
  TMediaType FType;
};

// Takes only configs made by TProfileManager; AddStream copies their format, and a second stream
// is refused.
class TProfile : public TWMRefCounted<IWMProfile> {
public:
  HRESULT AddStream(IWMStreamConfig* Config) override {
    // Any other implementation of the interface casts to null and is refused.
    auto* Ours = dynamic_cast<TStreamConfig*>(Config);
    if (!Ours)
      return WM_E_INVALIDARG;
    if (FStream)
      return WM_E_UNSUPPORTED;
    FStream = std::make_unique<TWmaFormat>(Ours->Format());
    return S_OK;
  }
  const TWmaFormat* Stream() const { return FStream.get(); }

private:
  std::unique_ptr<TWmaFormat> FStream;
};

// The manager is also its own codec info, handed out by QueryCodecInfo3.
class TProfileManager : public TWMRefCounted<IWMProfileManager, IWMCodecInfo3> {
public:
  HRESULT CreateEmptyProfile(uint32_t Version, IWMProfile** Profile) override {
    if (!Profile || Version != WMT_VER_9_0)
      return WM_E_INVALIDARG;
    *Profile = new TProfile;
    return S_OK;
  }
  HRESULT QueryCodecInfo3(IWMCodecInfo3** Info) override {
    if (!Info)
      return WM_E_INVALIDARG;
    AddRef();
    *Info = this;
    return S_OK;
  }

  HRESULT GetCodecInfoCount(const TGuid& MajorType, uint32_t* Count) override {
    if (!Count)
      return WM_E_INVALIDARG;
    *Count = MajorType == WMMEDIATYPE_Audio ? CodecCount : 0;
    return S_OK;
  }
  HRESULT GetCodecFormatCount(const TGuid& MajorType, uint32_t Codec, uint32_t* Count) override {
    if (!Count || !IsCodec(MajorType, Codec))
      return WM_E_INVALIDARG;
    *Count = static_cast<uint32_t>(CodecFormats(Codec).size());
    return S_OK;
  }
  HRESULT GetCodecFormat(const TGuid& MajorType, uint32_t Codec, uint32_t Format,
                         IWMStreamConfig** Config) override {
    if (!Config || !IsFormat(MajorType, Codec, Format))
      return WM_E_INVALIDARG;
    *Config = new TStreamConfig(CodecFormats(Codec)[Format]);
    return S_OK;
  }
  HRESULT SetCodecEnumerationSetting(const TGuid& MajorType, uint32_t Codec, const char16_t* Name,
                                     WMT_ATTR_DATATYPE Type, const uint8_t* Value,
                                     uint32_t Size) override {
    if (!IsCodec(MajorType, Codec) || !Name || !Value)
      return WM_E_INVALIDARG;
    // Only "_VBRENABLED" as a 4-byte BOOL; the value is copied out with memcpy, as Value may not
    // be aligned.
    if (std::u16string_view(Name) != u"_VBRENABLED" || Type != WMT_TYPE_BOOL || Size != 4)
      return WM_E_INVALIDARG;
    uint32_t Enabled = 0;
    std::memcpy(&Enabled, Value, 4);
    // Zero is accepted and changes nothing; nonzero is refused.
    return Enabled ? WM_E_UNSUPPORTED : S_OK;
  }
  HRESULT GetCodecFormatProp(const TGuid& MajorType, uint32_t Codec, uint32_t Format,
                             const char16_t* Name, WMT_ATTR_DATATYPE* Type, uint8_t* Value,
                             uint32_t* Size) override {
    if (!IsFormat(MajorType, Codec, Format) || !Name || !Type || !Size)
      return WM_E_INVALIDARG;
    // "_VBRQUALITY" is known but unsupported, so it is checked before other names are refused.
    if (std::u16string_view(Name) == u"_VBRQUALITY")
      return WM_E_UNSUPPORTED;
    if (std::u16string_view(Name) != u"_VBR")
      return WM_E_INVALIDARG;
    *Type = WMT_TYPE_BOOL;
    // A null Value is a size query: Type and Size are set and nothing is written; otherwise 4
    // bytes are needed and zeroed (false).
    if (Value && *Size < 4)
      return WM_E_INVALIDARG;
    if (Value)
      std::memset(Value, 0, 4);
    *Size = 4;
    return S_OK;
  }

private:
  static bool IsCodec(const TGuid& MajorType, uint32_t Codec) {
    return MajorType == WMMEDIATYPE_Audio && Codec < CodecCount;
  }
  static bool IsFormat(const TGuid& MajorType, uint32_t Codec, uint32_t Format) {
    return IsCodec(MajorType, Codec) && Format < CodecFormats(Codec).size();
  }
};

// A copy of the writer's input type; SetMediaType edits only this copy, which counts once passed
// back through SetInputProps.
class TInputProps : public TWMRefCounted<IWMInputMediaProps> {
public:
  explicit TInputProps(const TMediaType& Type) : FType(Type) {}
  const TMediaType& Type() const { return FType; }
  HRESULT GetMediaType(WM_MEDIA_TYPE* Type, uint32_t* Size) override {
    return FType.Get(Type, Size);
  }
  HRESULT SetMediaType(const WM_MEDIA_TYPE* Type) override { return FType.Set(Type); }

private:
  TMediaType FType;
};

// Length starts at the allocated size; SetLength may shrink it but not grow it past the
// allocation.
class TSample : public TWMRefCounted<INSSBuffer> {
public:
  explicit TSample(uint32_t Size) : FBytes(Size), FLength(Size) {}
  HRESULT GetBuffer(uint8_t** Buffer) override {
    if (!Buffer)
      return WM_E_INVALIDARG;
    *Buffer = FBytes.data();
    return S_OK;
  }
  HRESULT GetLength(uint32_t* Length) override {
    if (!Length)
      return WM_E_INVALIDARG;
    *Length = FLength;
    return S_OK;
  }
  HRESULT SetLength(uint32_t Length) override {
    if (Length > FBytes.size())
      return WM_E_INVALIDARG;
    FLength = Length;
    return S_OK;
  }

private:
  std::vector<uint8_t> FBytes;
  uint32_t FLength;
};

// Each write seeks to its offset first, so the muxer's rewrite of the header at offset 0 lands
// over the first header.
class TFileSink : public TWMRefCounted<IWMWriterFileSink> {
public:
  HRESULT Open(const char16_t* FileName) override {
    if (!FileName || !*FileName)
      return WM_E_INVALIDARG;
    FFile = FileCreate(Utf16ToUtf8(FileName), TFileShare::Read);
    // FWriteError holds errno after a failed create and is reset to 0 after a successful one.
    FWriteError = FFile.Valid() ? 0 : errno;
    return FFile.Valid() ? S_OK : WM_E_OPENFAILED;
  }
  int GetWriteError() override { return FWriteError; }
  bool IsSeekable() override { return true; }
  // The header is just the bytes at offset 0; the packet size is not needed.
  HRESULT OnHeader(const uint8_t* Bytes, size_t Size, uint32_t) override {
    return OnData(0, Bytes, Size);
  }
  HRESULT OnData(uint64_t Offset, const uint8_t* Bytes, size_t Size) override {
    if (!FFile.Valid())
      return WM_E_INVALIDSTATE;
    if (FileSeek(FFile.Get(), static_cast<int64_t>(Offset), TSeekOrigin::Begin) < 0 ||
        FileWrite(FFile.Get(), Bytes, Size) != static_cast<int64_t>(Size)) {
      FWriteError = errno;
      return WM_E_WRITEFAILED;
    }
    return S_OK;
  }
  // Closes the file; a later OnData gives WM_E_INVALIDSTATE until Open is called again.
  HRESULT OnEndWriting() override {
    FFile.Reset();
    return S_OK;
  }

private:
  TFileHandle FFile;
  int FWriteError = 0;
};

// The writer is also its own advanced and header info interface. The configuration fields are set
// before writing; the fields after FWriting exist only from BeginWriting to Finish.
class TWriter : public TWMRefCounted<IWMWriter, IWMWriterAdvanced, IWMHeaderInfo> {
public:
  HRESULT SetProfile(IWMProfile* Profile) override {
    auto* Ours = dynamic_cast<TProfile*>(Profile);
    if (!Ours || !Ours->Stream())
      return WM_E_INVALIDFORMAT;
    // The stream cannot change while writing.
    if (FWriting)
      return WM_E_INVALIDSTATE;
    FStream = std::make_unique<TWmaFormat>(*Ours->Stream());
    // A new profile resets the input to matching PCM, dropping any earlier SetInputProps.
    FInput = TMediaType(WMMEDIASUBTYPE_PCM, PcmFormat(FStream->Channels, FStream->SampleRate));
    FInputValid = true;
    return S_OK;
  }
  HRESULT GetInputCount(uint32_t* Count) override {
    if (!Count)
      return WM_E_INVALIDARG;
    *Count = FStream ? 1 : 0;
    return S_OK;
  }
  HRESULT GetInputProps(uint32_t Input, IWMInputMediaProps** Props) override {
    if (!Props || !FStream || Input != 0)
      return WM_E_INVALIDARG;
    *Props = new TInputProps(FInput);
    return S_OK;
  }
  HRESULT SetInputProps(uint32_t Input, IWMInputMediaProps* Props) override {
    auto* Ours = dynamic_cast<TInputProps*>(Props);
    if (!Ours || !FStream || Input != 0)
      return WM_E_INVALIDARG;
    if (FWriting)
      return WM_E_INVALIDSTATE;
    const TWaveFormatEx& Wave = Ours->Type().Format();
    const TWaveFormatEx Wanted = PcmFormat(FStream->Channels, FStream->SampleRate);
    // Each field must match the PCM derived from the stream; for stereo at 44100 Hz that means 2
    // channels, 16 bits and BlockAlign 4. AvgBytesPerSec is not compared.
    FInputValid =
        Ours->Type().Subtype() == WMMEDIASUBTYPE_PCM && Wave.FormatTag == WAVE_FORMAT_PCM &&
        Wave.Channels == Wanted.Channels && Wave.SamplesPerSec == Wanted.SamplesPerSec &&
        Wave.BitsPerSample == Wanted.BitsPerSample && Wave.BlockAlign == Wanted.BlockAlign;
    // A refused type also clears FInputValid, so BeginWriting fails until a matching type or a new
    // profile is set.
    if (!FInputValid)
      return WM_E_INVALIDFORMAT;
    FInput = Ours->Type();
    return S_OK;
  }

  HRESULT BeginWriting() override;
  // Works in any state; the sample is only read by WriteSample.
  HRESULT AllocateSample(uint32_t Size, INSSBuffer** Sample) override {
    if (!Sample)
      return WM_E_INVALIDARG;
    *Sample = new TSample(Size);
    return S_OK;
  }
  HRESULT WriteSample(uint32_t Input, uint64_t SampleTime, uint32_t Flags,
                      INSSBuffer* Sample) override;
  HRESULT EndWriting() override;

  HRESULT QueryWriterAdvanced(IWMWriterAdvanced** Advanced) override {
    if (!Advanced)
      return WM_E_INVALIDARG;
    AddRef();
    *Advanced = this;
    return S_OK;
  }
  HRESULT QueryHeaderInfo(IWMHeaderInfo** HeaderInfo) override {
    if (!HeaderInfo)
      return WM_E_INVALIDARG;
    AddRef();
    *HeaderInfo = this;
    return S_OK;
  }

  HRESULT AddSink(IWMWriterSink* Sink) override {
    if (!Sink)
      return WM_E_INVALIDARG;
    if (FWriting)
      return WM_E_INVALIDSTATE;
    // The writer's own reference, taken over by the TWMPtr and released when RemoveSink erases it.
    Sink->AddRef();
    FSinks.emplace_back(Sink);
    return S_OK;
  }
  HRESULT RemoveSink(IWMWriterSink* Sink) override {
    if (FWriting)
      return WM_E_INVALIDSTATE;
    // Only the first match is removed; a sink added twice stays in once.
    for (auto It = FSinks.begin(); It != FSinks.end(); ++It)
      if (It->Get() == Sink) {
        FSinks.erase(It);
        return S_OK;
      }
    return WM_E_INVALIDARG;
  }

  HRESULT SetAttribute(uint16_t Stream, const char16_t* Name, WMT_ATTR_DATATYPE Type,
                       const uint8_t* Value, uint16_t Length) override;

private:
  // Key is the FFmpeg metadata key, Value UTF-8 text.
  struct TAttribute {
    std::string Key;
    std::string Value;
  };

  HRESULT OpenEncoder();
  HRESULT OpenMuxer();
  HRESULT EncodeFrame(const AVFrame* Frame);
  HRESULT EncodePadded();
  void AddPcm(const uint8_t* Bytes, size_t Frames);
  void Finish();

  static int WritePacket(void* Opaque, uint8_t* Bytes, int Size);
  static int64_t Seek(void* Opaque, int64_t Offset, int Whence);
  HRESULT Deliver(const uint8_t* Bytes, size_t Size);

  // Every sink gets every byte, in the order added.
  std::vector<TWMPtr<IWMWriterSink>> FSinks;
  std::unique_ptr<TWmaFormat> FStream;
  TMediaType FInput;
  bool FInputValid = false;
  std::vector<TAttribute> FAttributes;

  // One writing, from BeginWriting to EndWriting.
  bool FWriting = false;
  TCodecContextPtr FEncoder;
  TIOContextPtr FIO;
  TFormatContextPtr FMuxer;
  TFramePtr FFrame;
  TPacketPtr FPacket;
  // Samples already placed in FFrame for the codec frame being filled.
  int FFrameFill = 0;
  // The next frame's time stamp in samples (the encoder's time base is 1 / sample rate).
  int64_t FNextPts = 0;
  // Input bytes not yet taken, at most one partial PCM frame between calls.
  std::vector<uint8_t> FPartial;
  // Bytes of the muxer's header until it is complete, then the file offset of the next write.
  bool FInHeader = false;
  std::vector<uint8_t> FHeader;
  // FEnd is the highest offset written, reported for AVSEEK_SIZE and SEEK_END.
  int64_t FPosition = 0;
  int64_t FEnd = 0;
  // The result of the last failed sink write, so that an FFmpeg error caused by a sink can be
  // reported as the sink's own error.
  HRESULT FSinkError = S_OK;
};

HRESULT TWriter::SetAttribute(uint16_t Stream, const char16_t* Name, WMT_ATTR_DATATYPE Type,
                              const uint8_t* Value, uint16_t Length) {
  // Stream 0 strings only; Value may be null only for Length 0, and Length must be even because it
  // counts UTF-16 units of 2 bytes.
  if (Stream != 0 || !Name || Type != WMT_TYPE_STRING || (!Value && Length) || Length % 2)
    return WM_E_INVALIDARG;
  if (FWriting)
    return WM_E_INVALIDSTATE;
  std::u16string Text(Length / 2, u'\0');
  if (Length)
    std::memcpy(Text.data(), Value, Length);
  // The length may or may not count the terminating zero.
  while (!Text.empty() && Text.back() == u'\0')
    Text.pop_back();
  // The muxer writes its own names for these into the content description object.
  static constexpr struct {
    std::u16string_view Name;
    const char* Key;
  } Described[] = {{u"Title", "title"}, {u"Author", "author"}, {u"Copyright", "copyright"}};
  std::string Key = Utf16ToUtf8(Name);
  for (const auto& Entry : Described)
    if (Entry.Name == Name)
      Key = Entry.Key;
  // Keys are compared after mapping; a second value for a key replaces the first.
  for (auto& Attribute : FAttributes)
    if (Attribute.Key == Key) {
      Attribute.Value = Utf16ToUtf8(Text);
      return S_OK;
    }
  FAttributes.push_back({Key, Utf16ToUtf8(Text)});
  return S_OK;
}

// Opens the encoder with the parameters ProbeFormats used, plus a time base of 1 / sample rate,
// and gives FFrame room for exactly one codec frame of planar float samples.
HRESULT TWriter::OpenEncoder() {
  const AVCodec* Encoder = avcodec_find_encoder(WmaCodecs[FStream->Codec].Id);
  if (!Encoder)
    return WM_E_CODECFAILED;
  FEncoder.reset(avcodec_alloc_context3(Encoder));
  FFrame.reset(av_frame_alloc());
  FPacket.reset(av_packet_alloc());
  if (!FEncoder || !FFrame || !FPacket)
    return WM_E_CODECFAILED;
  FEncoder->sample_rate = FStream->SampleRate;
  FEncoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
  FEncoder->bit_rate = FStream->NominalBitrate;
  FEncoder->time_base = AVRational{1, FStream->SampleRate};
  av_channel_layout_default(&FEncoder->ch_layout, FStream->Channels);
  if (avcodec_open2(FEncoder.get(), Encoder, nullptr) < 0)
    return WM_E_CODECFAILED;
  FFrame->format = AV_SAMPLE_FMT_FLTP;
  FFrame->sample_rate = FStream->SampleRate;
  FFrame->nb_samples = FEncoder->frame_size;
  if (av_channel_layout_copy(&FFrame->ch_layout, &FEncoder->ch_layout) < 0 ||
      av_frame_get_buffer(FFrame.get(), 0) < 0)
    return WM_E_CODECFAILED;
  return S_OK;
}

// Sets up the ASF muxer on an AVIO context whose writes go to WritePacket and seeks to Seek, with
// this writer as opaque, and writes the header, which the sinks get in one piece.
HRESULT TWriter::OpenMuxer() {
  AVFormatContext* Muxer = nullptr;
  if (avformat_alloc_output_context2(&Muxer, nullptr, "asf", nullptr) < 0)
    return WM_E_CODECFAILED;
  FMuxer.reset(Muxer);
  // Seeking is offered only if every sink can take bytes at earlier offsets; without a seek
  // callback the AVIO context cannot seek, so the muxer cannot go back to the header.
  bool Seekable = true;
  for (const auto& Sink : FSinks)
    Seekable = Seekable && Sink->IsSeekable();
  constexpr int BufferSize = 32768;
  // Freed here only if the context cannot be made.
  auto* Buffer = static_cast<uint8_t*>(av_malloc(BufferSize));
  if (!Buffer)
    return WM_E_CODECFAILED;
  FIO.reset(avio_alloc_context(Buffer, BufferSize, 1, this, nullptr, WritePacket,
                               Seekable ? Seek : nullptr));
  if (!FIO) {
    av_free(Buffer);
    return WM_E_CODECFAILED;
  }
  FMuxer->pb = FIO.get();
  // Bit-exact output keeps libavformat from adding an "encoder" attribute of its own: the
  // file's metadata is what SetAttribute was given.
  FMuxer->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;
  // The same PacketSize is reported to every sink in OnHeader.
  av_opt_set_int(FMuxer->priv_data, "packet_size", PacketSize, 0);
  AVStream* Stream = avformat_new_stream(FMuxer.get(), nullptr);
  if (!Stream || avcodec_parameters_from_context(Stream->codecpar, FEncoder.get()) < 0)
    return WM_E_CODECFAILED;
  Stream->time_base = FEncoder->time_base;
  for (const auto& Attribute : FAttributes)
    av_dict_set(&FMuxer->metadata, Attribute.Key.c_str(), Attribute.Value.c_str(), 0);
  // While FInHeader is set, WritePacket collects into FHeader instead of delivering, and Seek
  // refuses.
  FInHeader = true;
  FHeader.clear();
  FPosition = FEnd = 0;
  FSinkError = S_OK;
  if (avformat_write_header(FMuxer.get(), nullptr) < 0)
    return WM_E_CODECFAILED;
  // Pushes the header bytes still in the AVIO buffer through WritePacket before the flag clears.
  avio_flush(FIO.get());
  FInHeader = false;
  // The first failing sink stops the loop; BeginWriting then tears everything down.
  for (const auto& Sink : FSinks)
    if (HRESULT Result = Sink->OnHeader(FHeader.data(), FHeader.size(), PacketSize))
      return Result;
  // Data starts right after the header.
  FPosition = FEnd = static_cast<int64_t>(FHeader.size());
  return S_OK;
}

// Needs a profile, at least one sink and a valid input; on any failure Finish runs and FWriting
// stays false.
HRESULT TWriter::BeginWriting() {
  if (FWriting || !FStream || FSinks.empty())
    return WM_E_INVALIDSTATE;
  if (!FInputValid)
    return WM_E_INVALIDFORMAT;
  FFrameFill = 0;
  FNextPts = 0;
  FPartial.clear();
  HRESULT Result = OpenEncoder();
  // S_OK is 0, so any nonzero result counts as failure here and below.
  if (!Result)
    Result = OpenMuxer();
  // The decoder gives nothing for a stream's first frame, only the overlap it starts from: a
  // frame of silence leads, so that the first sample is heard.
  if (!Result)
    Result = EncodePadded();
  if (Result) {
    Finish();
    return Result;
  }
  FWriting = true;
  return S_OK;
}

// Called by FFmpeg: no exception may leave it.
int TWriter::WritePacket(void* Opaque, uint8_t* Bytes, int Size) {
  auto* Writer = static_cast<TWriter*>(Opaque);
  try {
    // Header bytes are buffered until OpenMuxer hands them to the sinks.
    if (Writer->FInHeader) {
      Writer->FHeader.insert(Writer->FHeader.end(), Bytes, Bytes + Size);
      return Size;
    }
    const HRESULT Result = Writer->Deliver(Bytes, static_cast<size_t>(Size));
    // The sink's result is kept and FFmpeg gets EIO, so the FFmpeg call fails and the caller
    // reports FSinkError instead.
    if (Result) {
      Writer->FSinkError = Result;
      return AVERROR(EIO);
    }
    return Size;
  } catch (...) {
    Writer->FSinkError = WM_E_WRITEFAILED;
    return AVERROR(ENOMEM);
  }
}

// Every sink gets the same bytes at FPosition; on the first failure the rest are skipped and the
// position does not advance.
HRESULT TWriter::Deliver(const uint8_t* Bytes, size_t Size) {
  for (const auto& Sink : FSinks)
    if (HRESULT Result = Sink->OnData(static_cast<uint64_t>(FPosition), Bytes, Size))
      return Result;
  FPosition += static_cast<int64_t>(Size);
  // FEnd never shrinks, so rewriting the header at offset 0 leaves the size as it was.
  FEnd = std::max(FEnd, FPosition);
  return S_OK;
}

int64_t TWriter::Seek(void* Opaque, int64_t Offset, int Whence) {
  auto* Writer = static_cast<TWriter*>(Opaque);
  // AVSEEK_FORCE is stripped, since the seek costs the same either way.
  switch (Whence & ~AVSEEK_FORCE) {
  case AVSEEK_SIZE:
    return Writer->FEnd;
  case SEEK_SET:
    break;
  case SEEK_CUR:
    Offset += Writer->FPosition;
    break;
  case SEEK_END:
    Offset += Writer->FEnd;
    break;
  default:
    return AVERROR(EINVAL);
  }
  // Only the finished header is ever rewritten; it lies before everything the sinks have.
  if (Offset < 0 || Writer->FInHeader)
    return AVERROR(EINVAL);
  // For example, after 5000 bytes a SEEK_SET to 0 makes the next write go to offset 0 while FEnd
  // stays 5000.
  Writer->FPosition = Offset;
  return Offset;
}

// Sends one frame (null flushes) and passes every packet the encoder has ready to the muxer.
HRESULT TWriter::EncodeFrame(const AVFrame* Frame) {
  if (avcodec_send_frame(FEncoder.get(), Frame) < 0)
    return WM_E_CODECFAILED;
  for (;;) {
    const int Received = avcodec_receive_packet(FEncoder.get(), FPacket.get());
    // EAGAIN means the encoder needs more input; EOF comes after a flush.
    if (Received == AVERROR(EAGAIN) || Received == AVERROR_EOF)
      return S_OK;
    if (Received < 0)
      return WM_E_CODECFAILED;
    FPacket->stream_index = 0;
    // Sample-count stamps are rescaled to the stream's time base, which avformat_write_header may
    // have set to the muxer's own.
    av_packet_rescale_ts(FPacket.get(), FEncoder->time_base, FMuxer->streams[0]->time_base);
    if (av_write_frame(FMuxer.get(), FPacket.get()) < 0)
      return FSinkError ? FSinkError : WM_E_CODECFAILED;
    av_packet_unref(FPacket.get());
  }
}

// Whole interleaved 16-bit frames into the codec frame, encoding each one that fills.
HRESULT TWriter::WriteSample(uint32_t Input, uint64_t, uint32_t, INSSBuffer* Sample) {
  uint8_t* Bytes = nullptr;
  uint32_t Length = 0;
  if (Input != 0 || !Sample || Sample->GetBuffer(&Bytes) || Sample->GetLength(&Length))
    return WM_E_INVALIDARG;
  if (!FWriting)
    return WM_E_INVALIDSTATE;
  // Bytes per PCM frame; with stereo, 1026 bytes and nothing pending make 256 frames, and 2 bytes
  // wait.
  const size_t Align = FInput.Format().BlockAlign;
  FPartial.insert(FPartial.end(), Bytes, Bytes + Length);
  const size_t Frames = FPartial.size() / Align;
  size_t Done = 0;
  while (Done < Frames) {
    // The encoder may still hold a reference to the last frame's buffers, so they are made
    // writable before filling.
    if (av_frame_make_writable(FFrame.get()) < 0)
      return WM_E_CODECFAILED;
    // Limited by the room left in the codec frame: with 2048 samples a frame, 2000 filled and 256
    // to add, 48 go in and complete the frame, then 208 start the next.
    const size_t Take =
        std::min(Frames - Done, static_cast<size_t>(FFrame->nb_samples - FFrameFill));
    AddPcm(FPartial.data() + Done * Align, Take);
    Done += Take;
    // A codec frame not yet full stays in FFrame for the next call.
    if (FFrameFill < FFrame->nb_samples)
      break;
    FFrame->pts = FNextPts;
    FNextPts += FFrame->nb_samples;
    FFrameFill = 0;
    if (HRESULT Result = EncodeFrame(FFrame.get()))
      return Result;
  }
  // Only whole PCM frames taken are dropped; the leftover bytes stay at the front.
  FPartial.erase(FPartial.begin(), FPartial.begin() + static_cast<ptrdiff_t>(Done * Align));
  return S_OK;
}

void TWriter::AddPcm(const uint8_t* Bytes, size_t Frames) {
  const int Channels = FStream->Channels;
  for (size_t I = 0; I < Frames; ++I)
    for (int C = 0; C < Channels; ++C) {
      int16_t Value;
      std::memcpy(&Value, Bytes + (I * Channels + C) * 2, 2);
      reinterpret_cast<float*>(FFrame->extended_data[C])[FFrameFill + I] = Value / 32768.0f;
    }
  FFrameFill += static_cast<int>(Frames);
}

// Pads the codec frame with silence from what it holds, and encodes it.
HRESULT TWriter::EncodePadded() {
  if (av_frame_make_writable(FFrame.get()) < 0)
    return WM_E_CODECFAILED;
  // From FFrameFill to the end; with FFrameFill 0 the whole frame is silence.
  for (int C = 0; C < FStream->Channels; ++C) {
    auto* Samples = reinterpret_cast<float*>(FFrame->extended_data[C]);
    std::fill(Samples + FFrameFill, Samples + FFrame->nb_samples, 0.0f);
  }
  FFrameFill = 0;
  FFrame->pts = FNextPts;
  FNextPts += FFrame->nb_samples;
  return EncodeFrame(FFrame.get());
}

// The last, partial frame is padded with silence; then comes a frame of silence, whose overlap
// completes the last real frame in the decoder. So every sample written is heard in full. The
// tail cannot be shorter: the decoder gives whole frames, and what it gives of the last one is
// folded about its middle.
HRESULT TWriter::EndWriting() {
  if (!FWriting)
    return WM_E_INVALIDSTATE;
  // A partial frame is padded only if samples are pending; the silent frame and the flush follow
  // in every case.
  HRESULT Result = FFrameFill ? EncodePadded() : S_OK;
  if (!Result)
    Result = EncodePadded();
  if (!Result)
    Result = EncodeFrame(nullptr);
  // At the trailer the muxer seeks back to rewrite the header when it can.
  if (!Result && av_write_trailer(FMuxer.get()) < 0)
    Result = FSinkError ? FSinkError : WM_E_CODECFAILED;
  if (!Result)
    avio_flush(FIO.get());
  // A sink failure during the flush does not show as a return value, so FSinkError is checked.
  if (!Result && FSinkError)
    Result = FSinkError;
  // Every sink is told the writing ended, even after a failure; the first error is kept.
  for (const auto& Sink : FSinks)
    if (HRESULT Ended = Sink->OnEndWriting(); !Result)
      Result = Ended;
  Finish();
  return Result;
}

// Releases the FFmpeg state of one writing; the muxer goes before FIO, as its pb points there.
// Sinks, stream, input and attributes stay, so writing can begin again.
void TWriter::Finish() {
  FMuxer.reset();
  FIO.reset();
  FEncoder.reset();
  FFrame.reset();
  FPacket.reset();
  FWriting = false;
}

} // namespace

// The reserved argument is ignored.
HRESULT WMCreateWriter(void*, IWMWriter** Writer) {
  if (!Writer)
    return WM_E_INVALIDARG;
  *Writer = new TWriter;
  return S_OK;
}

HRESULT WMCreateWriterFileSink(IWMWriterFileSink** Sink) {
  if (!Sink)
    return WM_E_INVALIDARG;
  *Sink = new TFileSink;
  return S_OK;
}

HRESULT WMCreateProfileManager(IWMProfileManager** Manager) {
  if (!Manager)
    return WM_E_INVALIDARG;
  *Manager = new TProfileManager;
  return S_OK;
}

} // namespace platform
