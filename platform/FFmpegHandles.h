#pragma once

// Owners of FFmpeg's handles, one deleter a kind, for the units that encode or decode through
// libavformat and libavcodec. Include it only where FFmpeg's headers are on the path.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <memory>

namespace platform {

struct TCodecContextFree {
  void operator()(AVCodecContext* Context) const { avcodec_free_context(&Context); }
};
// A muxer's context, made with avformat_alloc_output_context2.
struct TFormatContextFree {
  void operator()(AVFormatContext* Context) const { avformat_free_context(Context); }
};
// A demuxer's context, opened with avformat_open_input.
struct TInputContextClose {
  void operator()(AVFormatContext* Context) const { avformat_close_input(&Context); }
};
struct TIOContextFree {
  void operator()(AVIOContext* Context) const {
    av_freep(&Context->buffer);
    avio_context_free(&Context);
  }
};
struct TFrameFree {
  void operator()(AVFrame* Frame) const { av_frame_free(&Frame); }
};
struct TPacketFree {
  void operator()(AVPacket* Packet) const { av_packet_free(&Packet); }
};
using TCodecContextPtr = std::unique_ptr<AVCodecContext, TCodecContextFree>;
using TFormatContextPtr = std::unique_ptr<AVFormatContext, TFormatContextFree>;
using TInputContextPtr = std::unique_ptr<AVFormatContext, TInputContextClose>;
using TIOContextPtr = std::unique_ptr<AVIOContext, TIOContextFree>;
using TFramePtr = std::unique_ptr<AVFrame, TFrameFree>;
using TPacketPtr = std::unique_ptr<AVPacket, TPacketFree>;

} // namespace platform
