/*
 * Decodes an audio file with FFmpeg into CD audio, 16-bit stereo at 44100 Hz, and hands it on as
 * little-endian interleaved frames. DecodeCdAudio builds a single-use TDecoder around the caller's
 * callback. Decode opens the file, picks its best audio stream and refuses anything that is not
 * lossless, 44100 Hz and two channels. It then opens a decoder that fails on damaged frames and
 * reads packets, while Drain pulls each decoded frame, checks its format, repacks it into FBytes
 * and passes it on. FResult holds how decoding ended, why, and the count of frames handed on;
 * Broken fills it in.
 */
#include "batch/CdAudioFile.h"

#include "disc/Checksums.h"
#include "disc/RipLog.h"
#include "platform/FFmpegHandles.h"

#include <vector>

namespace batch {
namespace {

using TEnd = TCdAudioDecoding::TEnd;

constexpr int CdRate = 44100;
constexpr int CdChannels = 2;

// The buffer is zero-filled, so the text is terminated even if av_strerror writes nothing.
std::string AvError(int Code) {
  char Text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(Code, Text, sizeof Text);
  return Text;
}

TCdAudioDecoding Refused(std::string Reason) {
  return {TEnd::Refused, std::move(Reason), 0};
}

// Why a stream's samples cannot be a CD's; empty when they can be.
std::string NotCdAudio(const AVCodecParameters& Stream) {
  // Lossless is required because only then can decoded samples equal the disc's. Each test returns
  // the first mismatch found, in this order: unknown codec, lossy, rate, channels.
  const AVCodecDescriptor* Codec = avcodec_descriptor_get(Stream.codec_id);
  if (!Codec)
    return "its format is unknown";
  if (!(Codec->props & AV_CODEC_PROP_LOSSLESS))
    return "it is " + std::string(Codec->name) +
           ", a lossy format, whose samples are not the disc's";
  if (Stream.sample_rate != CdRate)
    return "it is sampled at " + std::to_string(Stream.sample_rate) + " Hz, not 44100 Hz";
  if (Stream.ch_layout.nb_channels != CdChannels)
    return "it has " + std::to_string(Stream.ch_layout.nb_channels) +
           (Stream.ch_layout.nb_channels == 1 ? " channel" : " channels") + ", not 2";
  return "";
}

bool SixteenBit(AVSampleFormat Format) {
  return Format == AV_SAMPLE_FMT_S16 || Format == AV_SAMPLE_FMT_S16P;
}

std::string NotSixteenBit(const AVCodecParameters& Stream, AVSampleFormat Format) {
  // Takes the raw bit depth first, then the coded one, then the format's own width. For example, a
  // 32-bit integer format with neither depth given reports 4 × 8 = 32.
  int Bits =
      Stream.bits_per_raw_sample > 0 ? Stream.bits_per_raw_sample : Stream.bits_per_coded_sample;
  if (Bits <= 0)
    Bits = av_get_bytes_per_sample(Format) * 8;
  return "its samples are " + std::to_string(Bits) + "-bit, not 16-bit";
}

// Where in the file decoding stopped, as the log gives times: "00:03.12".
std::string Where(uint64_t Samples) {
  return disc::SectorTime(static_cast<int64_t>(Samples / disc::SamplesPerSector));
}

class TDecoder {
public:
  // FTake is kept as a reference, so the callback must outlive the decoder; DecodeCdAudio keeps it
  // alive for the whole call.
  explicit TDecoder(const std::function<void(std::span<const uint8_t>)>& Take) : FTake(Take) {}
  TCdAudioDecoding Decode(const std::string& File);

private:
  // Hands on the frames the decoder has; false (and FResult says why) when it failed.
  bool Drain();
  void Broken(const std::string& What, int Code);

  const std::function<void(std::span<const uint8_t>)>& FTake;
  TCdAudioDecoding FResult;
  platform::TCodecContextPtr FCodec;
  // Allocated at construction; a failed allocation leaves it null, and Decode refuses the file
  // when it finds that.
  platform::TFramePtr FFrame{av_frame_alloc()};
  std::vector<uint8_t> FBytes;
};

TCdAudioDecoding TDecoder::Decode(const std::string& File) {
  AVFormatContext* Opened = nullptr;
  // FFmpeg's invalid-data error means the content is not a recognised format, so it is reported as
  // "not an audio file" rather than as an open failure.
  if (const int Error = avformat_open_input(&Opened, File.c_str(), nullptr, nullptr); Error < 0)
    return Refused(Error == AVERROR_INVALIDDATA ? "it is not an audio file"
                                                : "it cannot be opened: " + AvError(Error));
  const platform::TInputContextPtr Input(Opened);
  if (avformat_find_stream_info(Input.get(), nullptr) < 0)
    return Refused("it is not an audio file");
  // A stream that is audio only by name (no channels, no rate) is none.
  const int Index = av_find_best_stream(Input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (Index < 0)
    return Refused("it is not an audio file");
  const AVCodecParameters& Stream = *Input->streams[Index]->codecpar;
  if (std::string Why = NotCdAudio(Stream); !Why.empty())
    return Refused(std::move(Why));
  const AVCodec* Codec = avcodec_find_decoder(Stream.codec_id);
  if (!Codec)
    return Refused("FFmpeg has no decoder for " + std::string(avcodec_get_name(Stream.codec_id)));
  FCodec.reset(avcodec_alloc_context3(Codec));
  platform::TPacketPtr Packet(av_packet_alloc());
  if (!FCodec || !FFrame || !Packet)
    return Refused("there is no memory to decode it");
  // A damaged frame is an error, not a guess: FLAC's frames carry CRCs for this.
  FCodec->err_recognition = AV_EF_CRCCHECK | AV_EF_EXPLODE;
  if (const int Error = avcodec_parameters_to_context(FCodec.get(), &Stream); Error < 0)
    return Refused("it cannot be decoded: " + AvError(Error));
  if (const int Error = avcodec_open2(FCodec.get(), Codec, nullptr); Error < 0)
    return Refused("it cannot be decoded: " + AvError(Error));
  // Some decoders tell their sample format only with their first frame.
  if (FCodec->sample_fmt != AV_SAMPLE_FMT_NONE && !SixteenBit(FCodec->sample_fmt))
    return Refused(NotSixteenBit(Stream, FCodec->sample_fmt));

  // Whole is set before any packet is read; Broken or Drain overwrite it when decoding stops
  // early.
  FResult.End = TEnd::Whole;
  for (;;) {
    const int Read = av_read_frame(Input.get(), Packet.get());
    if (Read == AVERROR_EOF)
      break;
    if (Read < 0) {
      Broken("it cannot be read", Read);
      return FResult;
    }
    // Packets of other streams, such as cover art, are skipped and released below without being
    // decoded.
    if (Packet->stream_index == Index) {
      const int Sent = avcodec_send_packet(FCodec.get(), Packet.get());
      av_packet_unref(Packet.get());
      if (Sent < 0) {
        Broken("it is damaged", Sent);
        return FResult;
      }
      // Frames are pulled after every packet, so the decoder never refuses a packet because its
      // output is full.
      if (!Drain())
        return FResult;
    }
    av_packet_unref(Packet.get());
  }
  // A null packet puts the decoder into draining mode, so the final Drain receives the frames it
  // still buffers and then end-of-stream.
  if (const int Sent = avcodec_send_packet(FCodec.get(), nullptr); Sent < 0) {
    Broken("it is damaged", Sent);
    return FResult;
  }
  // A false result has already been recorded in FResult, so FResult is returned either way.
  Drain();
  return FResult;
}

void TDecoder::Broken(const std::string& What, int Code) {
  FResult.End = TEnd::Broken;
  FResult.Reason = What + " after " + Where(FResult.Samples) + ": " + AvError(Code);
}

bool TDecoder::Drain() {
  for (;;) {
    const int Received = avcodec_receive_frame(FCodec.get(), FFrame.get());
    // EAGAIN means the decoder wants another packet, and EOF comes only after draining; neither is
    // an error.
    if (Received == AVERROR(EAGAIN) || Received == AVERROR_EOF)
      return true;
    if (Received < 0) {
      Broken("it is damaged", Received);
      return false;
    }
    const auto Format = static_cast<AVSampleFormat>(FFrame->format);
    if (!SixteenBit(Format) || FFrame->sample_rate != CdRate ||
        FFrame->ch_layout.nb_channels != CdChannels) {
      // Refused when it was so from the start; otherwise its format changed on the way.
      const bool First = FResult.Samples == 0;
      FResult.End = First ? TEnd::Refused : TEnd::Broken;
      FResult.Reason = First ? "its samples are not 16-bit stereo at 44100 Hz"
                             : "its format changes after " + Where(FResult.Samples);
      av_frame_unref(FFrame.get());
      return false;
    }
    const size_t Count = static_cast<size_t>(FFrame->nb_samples);
    // Each stereo frame takes 4 bytes, two per channel; for example, 1152 frames fill 4608 bytes.
    FBytes.resize(Count * 4);
    // Planar: the left samples, then the right; packed: left and right by turns.
    const bool Planar = Format == AV_SAMPLE_FMT_S16P;
    const auto* Left = reinterpret_cast<const int16_t*>(FFrame->data[0]);
    const auto* Right = Planar ? reinterpret_cast<const int16_t*>(FFrame->data[1]) : Left + 1;
    // Packed samples alternate left and right, so each channel advances by 2; planar planes
    // advance by 1.
    const size_t Step = Planar ? 1 : 2;
    for (size_t I = 0; I < Count; ++I) {
      const auto L = static_cast<uint16_t>(Left[I * Step]);
      const auto R = static_cast<uint16_t>(Right[I * Step]);
      uint8_t* Frame = &FBytes[I * 4];
      // Writing low byte then high byte gives little-endian on any host. For example, a left
      // sample of -2 becomes 0xFFFE and is stored as FE FF.
      Frame[0] = static_cast<uint8_t>(L);
      Frame[1] = static_cast<uint8_t>(L >> 8);
      Frame[2] = static_cast<uint8_t>(R);
      Frame[3] = static_cast<uint8_t>(R >> 8);
    }
    av_frame_unref(FFrame.get());
    FResult.Samples += Count;
    // FBytes is reused for each frame, so the callback must copy anything it keeps beyond this
    // call.
    FTake(FBytes);
  }
}

} // namespace

TCdAudioDecoding DecodeCdAudio(const std::string& File,
                               const std::function<void(std::span<const uint8_t>)>& Take) {
  return TDecoder(Take).Decode(File);
}

} // namespace batch
