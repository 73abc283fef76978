#pragma once
// What the codec object's units share and nobody else needs: the FFmpeg objects of one call,
// their owners, and the common opening steps.
#include "audiovideo/AVcodec.h"

#include <QLatin1String>

#include <memory>

namespace avcall {

inline constexpr QLatin1String kSourceUnit("AVcodec");
// The longest path, in UTF-8 with its terminating zero, handed to FFmpeg.
inline constexpr int32_t kPathBufferSize = 1000;

void Log(const char* function, const char* message, int32_t level, const QString& detail);

struct TFrameDeleter {
    void operator()(AVFrame* frame) const { Av.av_frame_free(&frame); }
};
struct TPacketDeleter {
    void operator()(AVPacket* packet) const { Av.av_packet_free(&packet); }
};
struct TContextDeleter {
    void operator()(AVCodecContext* context) const { Av.avcodec_free_context(&context); }
};
using TFramePtr = std::unique_ptr<AVFrame, TFrameDeleter>;
using TPacketPtr = std::unique_ptr<AVPacket, TPacketDeleter>;
using TContextPtr = std::unique_ptr<AVCodecContext, TContextDeleter>;

// The first video stream in container order, or -1.
int32_t FirstVideoStream(const AVFormatContext* format);

} // namespace avcall

// Released in the closing order whatever way the call leaves, an exception included.
struct TAVcodec::TCall {
    TAvInput Input; // closed last, after the destructor's body
    AVCodecContext* Decoder = nullptr;
    SwsContext* Scaler = nullptr;
    AVFrame* Frame = nullptr;

    ~TCall()
    {
        if (Frame) Av.av_frame_free(&Frame);
        if (Scaler) Av.sws_freeContext(Scaler);
        if (Decoder) Av.avcodec_free_context(&Decoder);
    }
};
