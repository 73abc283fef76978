#pragma once
// The FFmpeg libraries of the system (5.1), opened by soname and bound at run time: the program
// never links them, and nothing is loaded from a folder another user could fill. Every entry
// point the program calls is bound by name into one table, `Av`; a library, a version function
// or an entry point that is missing fails the whole load, and then `AvLoaded` stays false and
// no codec object may call into the table.
//
// Loading and unloading run on the main thread during start-up and at exit, before any codec
// object exists and after the last is gone; the table is only read in between, so it needs no
// lock. `DecoderOpenLock` serialises opening decoders across the whole process.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "audiovideo/AudioStreamInfo.h"
#include "audiovideo/Videohash.h"

#include <QSize>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

// Every entry point the program calls, by the library that offers it.
#define SV_AV_ENTRY_POINTS(X)                                                                                   \
    X(avutil, avutil_version)                                                                                   \
    X(avutil, av_dict_set)                                                                                      \
    X(avutil, av_dict_free)                                                                                     \
    X(avutil, av_frame_alloc)                                                                                   \
    X(avutil, av_frame_free)                                                                                    \
    X(avutil, av_frame_unref)                                                                                   \
    X(avutil, av_image_get_buffer_size)                                                                         \
    X(avutil, av_image_fill_arrays)                                                                             \
    X(avutil, av_pix_fmt_desc_get)                                                                              \
    X(avutil, av_get_bits_per_pixel)                                                                            \
    X(avcodec, avcodec_version)                                                                                 \
    X(avcodec, avcodec_find_decoder)                                                                            \
    X(avcodec, avcodec_find_encoder)                                                                            \
    X(avcodec, avcodec_alloc_context3)                                                                          \
    X(avcodec, avcodec_parameters_to_context)                                                                   \
    X(avcodec, avcodec_open2)                                                                                   \
    X(avcodec, avcodec_free_context)                                                                            \
    X(avcodec, avcodec_flush_buffers)                                                                           \
    X(avcodec, avcodec_send_packet)                                                                             \
    X(avcodec, avcodec_receive_frame)                                                                           \
    X(avcodec, avcodec_send_frame)                                                                              \
    X(avcodec, avcodec_receive_packet)                                                                          \
    X(avcodec, av_packet_alloc)                                                                                 \
    X(avcodec, av_packet_free)                                                                                  \
    X(avcodec, av_packet_unref)                                                                                 \
    X(avformat, avformat_version)                                                                               \
    X(avformat, avformat_alloc_context)                                                                         \
    X(avformat, avformat_open_input)                                                                            \
    X(avformat, avformat_find_stream_info)                                                                      \
    X(avformat, avformat_close_input)                                                                           \
    X(avformat, av_read_frame)                                                                                  \
    X(avformat, av_seek_frame)                                                                                  \
    X(avutil, av_dict_get)                                                                                      \
    X(avutil, av_display_rotation_get)                                                                          \
    X(avformat, av_stream_get_side_data)                                                                        \
    X(avformat, avio_alloc_context)                                                                             \
    X(avformat, avio_context_free)                                                                              \
    X(avutil, av_malloc)                                                                                        \
    X(avutil, av_freep)                                                                                         \
    X(swscale, swscale_version)                                                                                 \
    X(swscale, sws_getContext)                                                                                  \
    X(swscale, sws_getCachedContext)                                                                            \
    X(swscale, sws_scale)                                                                                       \
    X(swscale, sws_freeContext)                                                                                 \
    X(swresample, swresample_version)

struct TAvFunctions {
#define SV_AV_MEMBER(library, name) decltype(&::name) name = nullptr;
    SV_AV_ENTRY_POINTS(SV_AV_MEMBER)
#undef SV_AV_MEMBER
};

// The bound entry points; read only after a load that succeeded.
extern TAvFunctions Av;

// One entry point to bind: its name and what stores its address (null clears it).
struct TAvEntryPoint {
    const char* Name;
    void (*Set)(void* address);
};

struct TAvLibrary {
    const char* Prefix;          // as the version text shows it: "libavutil:"
    const char* Soname;          // what dlopen is given
    const char* VersionFunction; // unsigned (void): major << 16 | minor << 8 | micro
    std::span<const TAvEntryPoint> EntryPoints;
};

// The five libraries the program decodes with, in the order of the version text.
std::span<const TAvLibrary> AvLibraries();

// Opens the libraries and binds their entry points. False on success; true when a library,
// a version function or an entry point is missing (logged with what was missing), and then
// nothing stays bound.
bool LoadAVcodecDlls(std::span<const TAvLibrary> libraries);
// True once a load succeeded, until UnloadAVcodec.
bool AvLoaded();
// "LibAv:(libavutil:57.28.100 libavcodec:59.37.100 ...)" for the log.
QString GetAVcodecVersionText(std::span<const TAvLibrary> libraries);
// Major, minor and micro of one FFmpeg version number: 0x040864 is "4.8.100".
QString VersionToText(uint32_t version);
// Clears the table; nothing may call FFmpeg afterwards.
void UnloadAVcodec();

// What a file is opened for: the containers of sound and video, or those and the picture
// formats (a single picture, never a numbered sequence).
enum class TAvInputKind { Media, Picture };

// The one way FFmpeg is given a file the search found. The file is opened here, without
// blocking and without following the name again later; only a regular file is handed on, and
// FFmpeg reads it through that descriptor alone: no demuxer may open another name (no
// playlist, manifest, list of files or network address), and only the containers of the kind
// are accepted. Every wait inside FFmpeg ends when the stop flag is set, or, without one, at
// kAvNoStopDeadlineMs after the opening. Closes everything on destruction.
class TAvInput {
public:
    TAvInput() = default;
    ~TAvInput();
    TAvInput(const TAvInput&) = delete;
    TAvInput& operator=(const TAvInput&) = delete;

    // 0 opened; 1 the name is too long; 2 refused, or FFmpeg could not open it. A null stop
    // flag takes the one of the thread's TAvStopScope, if any.
    int32_t Open(const QString& path, TAvInputKind kind, const std::atomic<uint8_t>* stopFlag);
    // Whether what failed so far was the system's rather than the file's: the file could not
    // be opened or read, memory ran out, or a stop or the deadline cut FFmpeg short.
    bool SystemFault() const { return mFault || Stopped(); }
    // Which streams avformat_find_stream_info may decode to learn their parameters.
    enum class TProbe { All, NoCovers, AudioOnly };
    // avformat_find_stream_info with every decoder it opens held to the largest picture the
    // settings allow; the streams the probe leaves out (covers, or all but sound) are not
    // decoded at all.
    int FindStreamInfo(TProbe probe);
    // The file; null until opened.
    AVFormatContext* Format = nullptr;

private:
    static int Interrupted(void* input);
    static int Read(void* input, uint8_t* buffer, int size);
    static int64_t Seek(void* input, int64_t offset, int whence);
    bool Stopped() const;

    int mFd = -1;
    mutable bool mFault = false; // set by the read callback too
    AVIOContext* mIo = nullptr;
    const std::atomic<uint8_t>* mStop = nullptr;
    uint64_t mDeadline = 0; // MonotonicMs, when there is no stop flag
};

// How long FFmpeg may take over one file for a caller without a stop flag.
inline constexpr uint64_t kAvNoStopDeadlineMs = 300000;

// While it lives, a TAvInput opened on this thread without a stop flag of its own takes
// this one: the readers called below a worker (its media properties) stop with it.
class TAvStopScope {
public:
    explicit TAvStopScope(const std::atomic<uint8_t>* stopFlag);
    ~TAvStopScope();
    TAvStopScope(const TAvStopScope&) = delete;
    TAvStopScope& operator=(const TAvStopScope&) = delete;

private:
    const std::atomic<uint8_t>* mOuter;
};

// Held by the codec objects around avcodec_open2.
extern std::mutex DecoderOpenLock;

class IFileKinds;
class TBitmapEx;
struct TImageBuffer;
struct TMediaInfo;
struct TSamplingPlan;

// Bits per pixel of an FFmpeg pixel format as its descriptor gives them; 24 for any MJPEG
// picture; 0 for a format without a fixed count or out of range.
int32_t BitsPerPixelOfPixFmt(int32_t codecId, int32_t pixelFormat);

// The BMP file image that FFmpeg's BMP encoder makes of a packed BGR24 or GRAY8 picture whose
// rows, top first, lie lineSize bytes apart: the two headers, a grey palette for GRAY8, then
// the rows bottom line first, each padded to 4 bytes. Written here, into a buffer its caller
// keeps, because an encoder opened for every frame cost more than the decoding. False for
// another format or a size a BMP cannot hold.
bool WriteBmpImage(const uint8_t* pixels, int32_t lineSize, AVPixelFormat format, int32_t width, int32_t height,
                   std::vector<uint8_t>& image);

// A decoded picture handed back to the caller as the bytes of a BMP file.
struct TDecodedPicture {
    uint8_t Owned = 0; // the caller's own mark
    // Asked for: when it has an area, a larger picture comes reduced to fit inside it
    // (FitPictureInto), never enlarged.
    QSize FitInto;
    int32_t Width = 0;
    int32_t Height = 0;
    std::unique_ptr<uint8_t[]> Image;
    int32_t Size = 0;
    int32_t BytesPerPixel = 0; // of the source format, not of the BMP
};

// What the video decoding reports of a video; the caller zeroes it first.
struct TVideoProperties {
    int32_t FrameRate = 0; // frames per 1000 s
    int32_t Width = 0;     // after the rotation: exchanged with Height on a quarter turn
    int32_t Height = 0;
    int32_t BitRate = 0; // bits per second
    int32_t Codec = 0;   // FFmpeg codec id
    int64_t Duration = 0; // ms
    int32_t AudioChannels = 0; // of the first audio stream; untouched without one
    int32_t Rotation = 0;      // degrees; written only when the file tells it
};

// One sampling run over a stream, in its time-base units.
struct TSampleRequest {
    bool acceptEarlyFrames = false; // take the first frame after a seek even before the target
    bool seekPerSample = false;     // seek to each target instead of reading on
    int64_t start = 0;
    int64_t end = 0; // the run stops after the first accepted frame at or after it
    int64_t step = 0;
    int64_t fineStep = 0; // after a frame that gave no new signature

    bool operator==(const TSampleRequest&) const = default;
};

// What refining one sampled window needs to know; times in ms unless named otherwise.
struct TWindowRefinement {
    int32_t Window = 0;
    uint32_t Length = 0;
    uint32_t Interval = 0;
    uint32_t FineStep = 0;
    int64_t Start = 0; // the window in time-base units
    int64_t End = 0;
    AVRational TimeBase{0, 1};
    AVCodecID Codec = AV_CODEC_ID_NONE;
    int32_t Width = 0; // of the decoded frames
    int32_t Height = 0;
};

// Runs one sampling request over the open stream and adds what it finds to the window's map:
// 0 stopped normally, 1 end of the stream, -1 failed, -4 a thumbnail failed.
using TSampler = std::function<int32_t(const TSampleRequest& request)>;

// The most frequent gap between consecutive times of a window (the smallest on a tie) and how
// often it occurs. 1 for an empty map (outputs untouched), else 0; a single entry gives (0, 0).
int32_t GetGapStatistics(const TFrameWindow& map, uint32_t& gap, int32_t& count);

// After a window's first pass: samples it again densely when the pass found few signatures
// at regular gaps, else fills its large gaps. 0 done, 1 interrupted, or the sampler's negative
// result.
int32_t RefineVideoWindow(const TFrameWindow& map, const TWindowRefinement& window, const std::atomic<uint8_t>* abortFlag,
                          const TSampler& sampler);
// Resamples at the fine step the start of every gap of gapThreshold ms or more, over
// gapFraction of the gap. 0 done, 1 interrupted, or the sampler's negative result.
int32_t ProcessVideoPass(const TFrameWindow& map, const TWindowRefinement& window, uint32_t gapThreshold,
                         float gapFraction, const std::atomic<uint8_t>* abortFlag, const TSampler& sampler);

// The codec object: one per decoding thread, never shared. Each call opens the file, decodes
// what it needs and releases every FFmpeg object before it returns, whatever happens.
class TAVcodec {
public:
    // Throws ExceptionEx "AVcodec: Error with Dlls!" when the libraries are not loaded.
    TAVcodec(bool useDecoderLock, const std::atomic<uint8_t>* abortFlag, TImageBuffer* imageBuffer);
    ~TAVcodec();
    // The flag that stops the calls from now on: a reader kept by a thread that serves callers
    // with flags of their own reads each one live.
    void SetAbortFlag(const std::atomic<uint8_t>* abortFlag) { mAbortFlag = abortFlag; }
    TAVcodec(const TAVcodec&) = delete;
    TAVcodec& operator=(const TAVcodec&) = delete;

    // The first picture of a local file (the scan item's analysis copy); logText, the item's
    // log text, is the detail of every log entry. With only properties it decodes nothing.
    // hashFlags 1 hands the picture in B,G,R to the image buffer; a picture comes back as a
    // BGR24 BMP. 0 done, 3 failed, 4 the thumbnail failed.
    int32_t ProcessImage(const QString& path, const QString& logText, bool makeThumbnail, uint8_t hashFlags,
                         TMediaInfo* properties, TDecodedPicture* picture);

    // The audio of a local file (the scan item's analysis copy): the stream's description into
    // info and, unless informationOnly, its signature into words (the item's buffer). Never
    // throws for its own failures: they are logged and leave status 99. 0 done, 1 stopped while
    // decoding, 3 failed (before decoding, status 99; while decoding, the signature's status).
    int32_t ProcessAudio(const QString& path, const QString& logText, uint32_t* words, TAudioStreamInfo& info,
                         bool informationOnly);

    // A video of a local file (the scan item's analysis copy): its properties; unless
    // informationOnly, the signatures of its sampled frames into windows[0] and windows[1]
    // (the item's maps, which keep what was found whatever the result); with thumbnailOnly
    // only a thumbnail near the start of the first window. 0 done, 1 interrupted (the abort
    // flag was set), 3 failed, 4 a thumbnail failed; failures are logged.
    int32_t ProcessVideo(const QString& path, const QString& logText, TFrameWindow* windows,
                         TVideoProperties& properties, bool informationOnly, bool thumbnailOnly);

    // The signatures of the sampled frames of the video being decoded.
    TFrameHashing FrameHashing;

    // Stores a thumbnail for the item being decoded: the bitmap, the turn in degrees and the
    // box it must fit in. Set by the owner, which knows the item; the codec sits below the
    // scan items. None: every thumbnail fails.
    std::function<void(TBitmapEx& bitmap, int32_t angle, int32_t maxWidth, int32_t maxHeight)> ThumbnailSaver;
    // The box video thumbnails are reduced into: the screen's size, read once on the main
    // thread so that decoding threads never ask the window system. 0 x 0: not reduced.
    QSize ThumbnailBox{0, 0};
    // The run's extension table, which tells the turn look-up a video's kind; none: every
    // file is of unknown kind. Set by the owner, from its search.
    const IFileKinds* FileKinds = nullptr;

    // A BMP file image stored through ThumbnailSaver, turned by the rotation of the video and
    // reduced into ThumbnailBox; true on failure (logged). A flat frame's thumbnail may be
    // replaced by a later frame's.
    bool CreateVideoThumbnail(const uint8_t* image, int32_t size, bool flat);
    // 0 none made in this call, 1 made from a frame with content, -1 from a flat frame.
    int32_t ThumbnailState() const { return mThumbnailState; }
    // The clockwise turn of the video, in degrees; 0 at the start of every call.
    void SetRotation(uint16_t degrees) { mRotation = degrees; }

    // The duration of the first video stream of a local file in its time base (stored in
    // *timeBase when given), or AV_NOPTS_VALUE when it cannot be found.
    int64_t ReadStreamDuration(const QString& path, AVRational* timeBase = nullptr);

    // The plan of a video of `duration` ms with the settings in force; reads no member.
    static void GetSamplingPlan(TSamplingPlan& plan, int32_t duration);

    // Result bits of AVframe2BMP.
    static constexpr uint8_t kConvertFailed = 0x01;
    static constexpr uint8_t kNoNewSignature = 0x02;
    static constexpr uint8_t kFlatFrame = 0x04;
    static constexpr uint8_t kThumbnailFailed = 0x80;

    struct TCall; // the FFmpeg objects of one call

private:
    int32_t ProcessImageNext1(TCall& call, bool makeThumbnail, uint8_t hashFlags, TMediaInfo* properties,
                              TDecodedPicture* picture);
    int32_t ProcessVideoOpened(TCall& call, TFrameWindow* windows, TVideoProperties& properties, bool informationOnly,
                               bool thumbnailOnly);
    int32_t ProcessVideoNext1(TCall& call, const TSampleRequest& request, int32_t window, bool thumbnailOnly);
    // Mode 1 picture, 2 video (the frame's time goes to the window's map).
    uint8_t AVframe2BMP(TCall& call, int32_t mode, AVPixelFormat pixelFormat, TMediaInfo* properties, uint8_t flags,
                        int32_t window, TDecodedPicture* picture);
    // The video mode's end of a conversion: the frame's signature, then the thumbnail.
    uint8_t VideoFrameDone(TCall& call, const uint8_t* bmp, int32_t size, uint8_t flags, int32_t window);
    int32_t OpenDecoder(AVCodecContext* context, const AVCodec* codec);
    // Needs the file, the selected stream, its open decoder and a frame.
    int64_t GetStreamDurationTB(TCall& call);
    // Decodes the audio stream into a signature calculator built for the call: 0 done, 1 stopped,
    // 3 a read or decode error (the status is then the calculator's).
    int32_t DecodeAudio(TAudioStreamInfo& info, int32_t streamIndex, AVFormatContext* format, AVCodecContext* decoder,
                        uint32_t* words, AVPacket* packet, AVFrame* frame);

    bool mUseDecoderLock;
    const std::atomic<uint8_t>* mAbortFlag;
    TImageBuffer* mImageBuffer;
    QString mAnalysisPath;
    QString mLogText;
    int32_t mStreamIndex = -1;
    int32_t mThumbnailState = 0;
    uint16_t mRotation = 0;
    AVRational mTimeBase{0, 1};
    AVRational mFrameRate{0, 1};
    int64_t mStreamDuration = 0; // time-base units
    // Kept from frame to frame: fresh buffers of a frame's size cost more than filling them.
    std::vector<uint8_t> mScaled;
    std::vector<uint8_t> mBmp;
    std::vector<uint8_t> mGrey; // a grey picture with alpha, flattened for its signature
};
