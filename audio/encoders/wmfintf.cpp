/*
 * Drives the Windows Media Format writer for an audio output, writing either to a file or to
 * network clients over HTTP. An open call fills a TWMWriterContext with a writer and its sink and
 * sets Ready. SetupProfile then picks a codec format and fixes the PCM input. StartWriting, any
 * number of WriteChunk calls and EndWriting produce the stream, and CloseWriter releases it all.
 * The layer's factories come from a table stored by SetWMF and read through WMF().
 */
#include "audio/encoders/wmfintf.h"

#include "audio/core/ACS_Classes.h"
#include "platform/File.h"
#include "runtime/Rounding.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace platform;

namespace {

TWMFEntries Entries;

std::string Hex(HRESULT Result) {
  char Text[9];
  // Eight uppercase hex digits plus the terminator fill the buffer exactly: 0x1A2B gives
  // "00001A2B".
  std::snprintf(Text, sizeof Text, "%08X", static_cast<uint32_t>(Result));
  return Text;
}

// The layer's code, with the system's reason when the file could not be written:
// "80520007 (File too large)".
std::string ErrorText(const TWMWriterContext& Context, HRESULT Result) {
  // Only a failed write through a file sink is asked for its last system error; otherwise 0 is
  // passed and just the code is shown.
  const bool Written = Result == WM_E_WRITEFAILED && Context.FileSink;
  return WithSystemReason(Hex(Result), Written ? Context.FileSink->GetWriteError() : 0);
}

// Distances between bit rates, qualities and sample rates, without overflow.
int64_t Distance(int64_t A, int64_t B) {
  return std::llabs(A - B);
}

// A media type as the layer hands it out: the record and its format block, in one buffer.
class TMediaTypeBlock {
public:
  // False when the props give no type or one without a wave format block.
  bool Read(IWMMediaProps* Props) {
    uint32_t Size = 0;
    if (!Props || Props->GetMediaType(nullptr, &Size) != S_OK || Size < sizeof(WM_MEDIA_TYPE))
      return false;
    // The size is rounded up to whole uint64_t words so that the record is 8-byte aligned: a
    // 90-byte type takes 12 words, which is 96 bytes.
    FStorage.assign((Size + 7) / 8, 0);
    if (Props->GetMediaType(Type(), &Size) != S_OK)
      return false;
    // The format block sits inside the same buffer, pointed at by pbFormat, and must hold a whole
    // TWaveFormatEx before Wave or SetWave may copy it.
    return Type()->pbFormat && Type()->cbFormat >= sizeof(TWaveFormatEx);
  }
  WM_MEDIA_TYPE* Type() { return reinterpret_cast<WM_MEDIA_TYPE*>(FStorage.data()); }
  TWaveFormatEx Wave() {
    TWaveFormatEx Format;
    std::memcpy(&Format, Type()->pbFormat, sizeof Format);
    return Format;
  }
  void SetWave(const TWaveFormatEx& Format) {
    std::memcpy(Type()->pbFormat, &Format, sizeof Format);
  }

private:
  std::vector<uint64_t> FStorage;
};

} // namespace

const TWMFEntries& WMF() {
  return Entries;
}

void SetWMF(const TWMFEntries& Value) {
  Entries = Value;
}

// Turns the network sink's client connect and disconnect reports into the owner's callbacks; other
// statuses are ignored and S_OK is always returned.
HRESULT TWMStatusCallback::OnStatus(WMT_STATUS Status, HRESULT, WMT_ATTR_DATATYPE, const uint8_t*,
                                    void*) {
  try {
    if (Status == WMT_CLIENT_CONNECTED && FContext->OnConnect)
      FContext->OnConnect(FContext->Owner);
    else if (Status == WMT_CLIENT_DISCONNECTED && FContext->OnDisconnect)
      FContext->OnDisconnect(FContext->Owner);
  } catch (...) {
    // The sink's thread goes on serving whatever a report costs.
  }
  return S_OK;
}

void OpenFileWriter(TWMWriterContext& Context, const std::u16string& FileName) {
  Context = TWMWriterContext{};
  if (WMF().WMCreateWriterFileSink(Context.FileSink.Put()) != S_OK || !Context.FileSink) {
    Context.FileSink.Reset();
    return;
  }
  if (WMF().WMCreateWriter(nullptr, Context.Writer.Put()) != S_OK || !Context.Writer) {
    Context = TWMWriterContext{};
    return;
  }
  TWMPtr<IWMWriterAdvanced> Advanced;
  if (Context.Writer->QueryWriterAdvanced(Advanced.Put()) == S_OK && Advanced)
    Advanced->AddSink(Context.FileSink.Get());
  if (Context.FileSink->Open(FileName.c_str()) != S_OK) {
    // The sink's error is read before the context is cleared, because clearing releases the sink.
    // OpenError keeps it for the caller's message.
    const int Error = Context.FileSink->GetWriteError();
    Context = TWMWriterContext{};
    Context.OpenError = Error;
    return;
  }
  Context.Ready = true;
}

void OpenNetworkWriter(TWMWriterContext& Context, uint32_t Port, uint32_t MaxClients,
                       TAuOutput* Owner, TWMClientCallback OnConnect,
                       TWMClientCallback OnDisconnect) {
  Context = TWMWriterContext{};
  Context.Owner = Owner;
  Context.OnConnect = OnConnect;
  Context.OnDisconnect = OnDisconnect;
  if (WMF().WMCreateWriterNetworkSink(Context.NetworkSink.Put()) != S_OK || !Context.NetworkSink) {
    Context.NetworkSink.Reset();
    return;
  }
  if (WMF().WMCreateWriter(nullptr, Context.Writer.Put()) != S_OK || !Context.Writer) {
    Context.Writer.Reset();
    Context.NetworkSink.Reset();
    return;
  }
  Context.NetworkSink->SetNetworkProtocol(WMT_PROTOCOL_HTTP);
  uint32_t OpenedPort = Port;
  if (Context.NetworkSink->Open(&OpenedPort) != S_OK) {
    Context.Writer.Reset();
    Context.NetworkSink.Reset();
    return;
  }
  if (MaxClients > 0)
    Context.NetworkSink->SetMaximumClients(MaxClients);
  TWMPtr<IWMWriterAdvanced> Advanced;
  if (Context.Writer->QueryWriterAdvanced(Advanced.Put()) != S_OK || !Advanced ||
      Advanced->AddSink(Context.NetworkSink.Get()) != S_OK) {
    Context.Writer.Reset();
    Context.NetworkSink.Reset();
    return;
  }
  // The callback keeps a pointer to Context, so the context must stay at one address until
  // CloseWriter releases it. A failed registration only means that no connect reports arrive.
  Context.StatusCallback = TWMPtr<IWMStatusCallback>(new TWMStatusCallback(&Context));
  TWMPtr<IWMRegisterCallback> Register;
  if (Context.NetworkSink->QueryRegisterCallback(Register.Put()) == S_OK && Register)
    Register->Advise(Context.StatusCallback.Get(), nullptr);
  Context.Ready = true;
}

// Walks every audio codec and each of its formats. Lossless picks formats by subtype, VBR by how
// close _VBRQUALITY is to Target, and otherwise by how close the bit rate is to Target. A
// candidate becomes Best only if its channels and bits match and its rate is no farther from
// SampleRate than Best's. The result is null when no codec info was had or nothing matched.
TWMPtr<IWMStreamConfig> ChooseCodecFormat(int32_t Channels, int32_t BitsPerSample,
                                          int32_t SampleRate, int32_t Target, bool Lossless,
                                          bool VBR) {
  TWMPtr<IWMProfileManager> Manager;
  TWMPtr<IWMCodecInfo3> Info;
  WMF().WMCreateProfileManager(Manager.Put());
  if (!Manager || Manager->QueryCodecInfo3(Info.Put()) != S_OK || !Info)
    return {};
  TWMPtr<IWMStreamConfig> Best;
  int32_t BestBitrate = 0, BestRate = 0, BestQuality = 0, Current = 0;
  uint32_t Codecs = 0;
  Info->GetCodecInfoCount(WMMEDIATYPE_Audio, &Codecs);
  for (uint32_t Codec = 0; Codec < Codecs; ++Codec) {
    if (Lossless || VBR) {
      // All bits set is the layer's BOOL true; a codec that refuses VBR enumeration is skipped.
      const uint32_t True = 0xFFFFFFFF;
      if (Info->SetCodecEnumerationSetting(WMMEDIATYPE_Audio, Codec, u"_VBRENABLED", WMT_TYPE_BOOL,
                                           reinterpret_cast<const uint8_t*>(&True),
                                           sizeof True) != S_OK)
        continue;
    }
    uint32_t Formats = 0;
    Info->GetCodecFormatCount(WMMEDIATYPE_Audio, Codec, &Formats);
    for (uint32_t Format = 0; Format < Formats; ++Format) {
      TWMPtr<IWMStreamConfig> Config;
      if (Info->GetCodecFormat(WMMEDIATYPE_Audio, Codec, Format, Config.Put()) != S_OK || !Config)
        break;
      TWMPtr<IWMMediaProps> Props;
      TMediaTypeBlock Type;
      if (Config->QueryMediaProps(Props.Put()) != S_OK || !Type.Read(Props.Get()))
        continue;
      const TWaveFormatEx Wave = Type.Wave();
      bool Candidate;
      if (Lossless) {
        Candidate = Type.Type()->subtype == WMMEDIASUBTYPE_WMAudio_Lossless;
      } else if (VBR) {
        uint32_t Quality = 0, Size = sizeof Quality;
        WMT_ATTR_DATATYPE AttrType;
        Info->GetCodecFormatProp(WMMEDIATYPE_Audio, Codec, Format, u"_VBRQUALITY", &AttrType,
                                 reinterpret_cast<uint8_t*>(&Quality), &Size);
        // BestQuality moves on every candidate, even one later rejected for its channels. With
        // Target 90, qualities 10, 50 and 98 each come closer in turn: 80, then 40, then 8,
        // against the start of 90.
        Candidate = Distance(Target, static_cast<int32_t>(Quality)) < Distance(Target, BestQuality);
        if (Candidate)
          BestQuality = static_cast<int32_t>(Quality);
      } else {
        uint32_t Bitrate = 0;
        Config->GetBitrate(&Bitrate);
        Current = static_cast<int32_t>(Bitrate);
        // BestBitrate takes Current only when the format also matches below. So with Target
        // 128000, a 96000 format (32000 off) beats the starting 0 (128000 off).
        Candidate = Distance(Current, Target) < Distance(BestBitrate, Target);
      }
      if (!Candidate)
        continue;
      // In lossless and VBR modes the first candidate is held as a fallback, so a format is
      // returned even when none has the wanted channels and bits.
      if ((Lossless || VBR) && !Best)
        Best = Config;
      const auto Rate = static_cast<int32_t>(Wave.SamplesPerSec);
      if (Wave.Channels == Channels && Wave.BitsPerSample == BitsPerSample &&
          Distance(Rate, SampleRate) <= Distance(BestRate, SampleRate)) {
        BestBitrate = Current;
        BestRate = Rate;
        Best = Config;
      }
    }
  }
  return Best;
}

// Needs a writer from an open call and must precede StartWriting. It builds a one-stream profile
// from the chosen format, hands it to the writer, then sets the first audio input to PCM in the
// caller's shape. It throws Exception when no format fits or no input could be set.
void SetupProfile(TWMWriterContext& Context, int32_t Channels, int32_t BitsPerSample,
                  int32_t SampleRate, int32_t Target, bool Lossless, bool VBR) {
  TWMPtr<IWMStreamConfig> Config =
      ChooseCodecFormat(Channels, BitsPerSample, SampleRate, Target, Lossless, VBR);
  if (!Config)
    throw Exception("Failed to init codec");
  TWMPtr<IWMProfileManager> Manager;
  TWMPtr<IWMProfile> Profile;
  WMF().WMCreateProfileManager(Manager.Put());
  if (Manager)
    Manager->CreateEmptyProfile(WMT_VER_9_0, Profile.Put());
  Config->SetStreamNumber(1);
  Config->SetStreamName(u"NAAudioStream");
  Config->SetConnectionName(u"NAAudioConnection");
  if (!Profile || Profile->AddStream(Config.Get()) != S_OK)
    throw Exception("fff");
  Context.Writer->SetProfile(Profile.Get());
  uint32_t Inputs = 0;
  Context.Writer->GetInputCount(&Inputs);
  for (uint32_t Input = 0; Input < Inputs; ++Input) {
    TWMPtr<IWMInputMediaProps> Props;
    TMediaTypeBlock Type;
    if (Context.Writer->GetInputProps(Input, Props.Put()) != S_OK || !Type.Read(Props.Get()))
      continue;
    if (!(Type.Type()->majortype == WMMEDIATYPE_Audio) ||
        !(Type.Type()->formattype == WMFORMAT_WaveFormatEx))
      continue;
    Context.InputNumber = Input;
    TWaveFormatEx Wave = Type.Wave();
    Wave.FormatTag = WAVE_FORMAT_PCM;
    Wave.Channels = static_cast<uint16_t>(Channels);
    Wave.SamplesPerSec = static_cast<uint32_t>(SampleRate);
    // For 16-bit stereo at 44100 Hz: BlockAlign is 16*2/8 = 4 bytes and AvgBytesPerSec is 4*44100
    // = 176400.
    Wave.BlockAlign = static_cast<uint16_t>(BitsPerSample * Channels / 8);
    Wave.AvgBytesPerSec = Wave.BlockAlign * Wave.SamplesPerSec;
    Wave.BitsPerSample = static_cast<uint16_t>(BitsPerSample);
    Type.SetWave(Wave);
    Context.BytesPerSecond = Wave.AvgBytesPerSec;
    Props->SetMediaType(Type.Type());
    Context.Writer->SetInputProps(Input, Props.Get());
    break;
  }
  // Without a PCM input no sample could be stamped: its duration would divide by zero.
  if (Context.BytesPerSecond == 0)
    throw Exception("Failed to init codec");
}

void SetAttributeText(TWMWriterContext& Context, const char16_t* Name, const std::u16string& Text) {
  TWMPtr<IWMHeaderInfo> Header;
  if (Context.Writer->QueryHeaderInfo(Header.Put()) != S_OK || !Header)
    return;
  // Stream 0 places the attribute in the file's header. The length is in bytes, two per char16_t,
  // with no terminator.
  Header->SetAttribute(0, Name, WMT_TYPE_STRING, reinterpret_cast<const uint8_t*>(Text.data()),
                       static_cast<uint16_t>(Text.size() * 2));
}

void StartWriting(TWMWriterContext& Context) {
  if (const HRESULT Result = Context.Writer->BeginWriting(); Result != S_OK)
    throw EAuException("Filed to set data writer: " + ErrorText(Context, Result));
  Context.Writing = true;
  Context.SampleTime = 0;
}

void WriteChunk(TWMWriterContext& Context, const uint8_t* Bytes, uint32_t Count) {
  HRESULT Result = Context.Writer->AllocateSample(Count, Context.Sample.Put());
  if (!Context.Sample)
    throw EAuException("Failed to write data: " + Hex(Result));
  uint8_t* Buffer = nullptr;
  Context.Sample->GetBuffer(&Buffer);
  if (Buffer && Count)
    std::memcpy(Buffer, Bytes, Count);
  Context.Sample->SetLength(Count);
  // Durations are in 100-nanosecond units: 17640 bytes at 176400 bytes a second is 0.1 s, or
  // 1000000 units. SampleTime is advanced before the write, so each sample is stamped with its end
  // time; that first chunk gets 1000000.
  const long double Duration =
      static_cast<long double>(Count) / Context.BytesPerSecond / 0.0000001L;
  Context.SampleTime += static_cast<uint64_t>(RoundHalfEven(Duration));
  Result =
      Context.Writer->WriteSample(Context.InputNumber, Context.SampleTime, 0, Context.Sample.Get());
  Context.Sample.Reset();
  if (Result != S_OK)
    throw EAuException("Failed to write data: " + ErrorText(Context, Result));
}

void EndWriting(TWMWriterContext& Context) {
  // Writing is cleared first, so CloseWriter does not call EndWriting a second time even when this
  // call fails.
  Context.Writing = false;
  if (const HRESULT Result = Context.Writer->EndWriting(); Result != S_OK)
    throw EAuException("Failed to write data: " + ErrorText(Context, Result));
}

// Usable after any open, failed or not, and on error paths. It ends writing if that is still on,
// closes and detaches the network sink while the writer is held, then drops every interface and
// clears Ready.
void CloseWriter(TWMWriterContext& Context) {
  if (Context.Writing) {
    Context.Writing = false;
    Context.Writer->EndWriting();
  }
  if (Context.NetworkSink) {
    Context.NetworkSink->Close();
    TWMPtr<IWMWriterAdvanced> Advanced;
    if (Context.Writer && Context.Writer->QueryWriterAdvanced(Advanced.Put()) == S_OK && Advanced)
      Advanced->RemoveSink(Context.NetworkSink.Get());
  }
  Context.Sample.Reset();
  Context.FileSink.Reset();
  Context.NetworkSink.Reset();
  Context.Writer.Reset();
  Context.StatusCallback.Reset();
  Context.Ready = false;
}
