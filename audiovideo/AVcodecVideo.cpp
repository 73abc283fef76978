// The codec object's video path: a video's properties, the signatures of frames sampled along
// its plan, and its thumbnail. A window whose first pass found little is sampled again.
#include "audiovideo/AVcodecCall.h"

#include "audiovideo/SamplingPlan.h"
#include "foundation/Logs.h"
#include "image/ImageSizeGuards.h"
#include "metadata/MediaInfo.h"
#include "platform/Clock.h"
#include "settings/Settings.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace avcall;

namespace {

// A seek that takes this long is taken for a file that will not play.
constexpr uint64_t kLongSeekMs = 20001;

// Rounds to the nearest unit. In a 1/90000 time base 100 ms become 9000 units; in a 1/25 base,
// where a unit lasts 40 ms, 10 ms become 0. The numerator must not be zero, which
// ProcessVideoOpened checks before it converts anything.
int64_t MsToUnits(double ms, AVRational timeBase)
{
    return std::llround(ms * timeBase.den / (double(timeBase.num) * 1000.0));
}

// The inverse of MsToUnits, rounded as well: 9000 units of 1/90000 s give 100 ms. The products are
// formed in double, so a large unit count cannot overflow an integer.
int64_t UnitsToMs(int64_t units, AVRational timeBase)
{
    return std::llround(double(units) * timeBase.num * 1000.0 / timeBase.den);
}

// A null flag counts as not set, so callers need no check of their own.
bool IsSet(const std::atomic<uint8_t>* flag) { return flag && flag->load(std::memory_order_relaxed) != 0; }

} // namespace

// Finds the most frequent distance between neighbouring signatures by sorting the gaps and
// measuring runs of equal ones. Times 0, 1000, 2000 and 5000 give gap 1000 with count 2. An empty
// map returns 1 and leaves both outputs as they were; a single signature returns 0 with gap and
// count 0.
int32_t GetGapStatistics(const TFrameWindow& map, uint32_t& gap, int32_t& count)
{
    // Must come first: std::next on the begin of an empty map would step past its end.
    if (map.empty()) return 1;
    std::vector<uint32_t> gaps;
    gaps.reserve(map.size());
    for (auto at = std::next(map.begin()); at != map.end(); ++at) gaps.push_back(at->first - std::prev(at)->first);
    std::sort(gaps.begin(), gaps.end());
    gap = 0;
    count = 0;
    for (size_t i = 0; i < gaps.size();) {
        size_t j = i;
        while (j < gaps.size() && gaps[j] == gaps[i]) ++j;
        if (int32_t(j - i) > count) { // strictly longer: the smallest gap wins a tie
            count = int32_t(j - i);
            gap = gaps[i];
        }
        // j stands on the first gap of another length, so every run is measured once.
        i = j;
    }
    return 0;
}

// Samples the first part of each wide gap more finely. With signatures at 20000 and 32000 ms, an
// interval of 2000 and a fraction of 0.5, the length is (12000 - 2000) * 0.5 = 5000, so 20000 to
// 25000 ms is sampled. Returns a negative sampler result at once, 1 on abort, otherwise 0.
int32_t ProcessVideoPass(const TFrameWindow& map, const TWindowRefinement& window, uint32_t gapThreshold,
                         float gapFraction, const std::atomic<uint8_t>* abortFlag, const TSampler& sampler)
{
    // The sampler adds to the map it was given: the gaps are those of the first pass.
    const TFrameWindow firstPass = map;
    const int64_t fineStep = MsToUnits(window.FineStep, window.TimeBase);
    const bool keyFramesLag = window.Codec == AV_CODEC_ID_H264 || window.Codec == AV_CODEC_ID_MPEG4;
    bool first = true;
    uint32_t prev = 0;
    for (const auto& [time, signature] : firstPass) {
        if (IsSet(abortFlag)) return 1;
        // The subtraction is unsigned and so relies on the times ascending. The first signature
        // has no predecessor and is only remembered.
        if (!first && time - prev >= gapThreshold) {
            const uint32_t gap = time - prev;
            int64_t start = MsToUnits(prev, window.TimeBase);
            // Starts 100 ms earlier for these two codecs, but never before zero.
            if (keyFramesLag) start = std::max<int64_t>(start - MsToUnits(100, window.TimeBase), 0);
            const double length = std::trunc((double(gap) - double(window.Interval)) * double(gapFraction));
            // Counted from the start already moved back, so the range shifts and does not grow. A
            // gap shorter than the interval puts the end before the start; ProcessVideoNext1 then
            // stops after the first frame it takes.
            const int64_t end = start + MsToUnits(length, window.TimeBase);
            const int32_t r = sampler(TSampleRequest{false, false, start, end, fineStep, fineStep});
            // A positive result means the stream ran out, which is no failure: the remaining gaps
            // are still tried.
            if (r < 0) return r;
        }
        first = false;
        prev = time;
    }
    return 0;
}

// Chooses between leaving the window alone, sampling it again from end to end, and filling only
// its wide gaps. The choice rests on how many signatures a minute the first pass gave and how
// regular their gaps are.
int32_t RefineVideoWindow(const TFrameWindow& map, const TWindowRefinement& window, const std::atomic<uint8_t>* abortFlag,
                          const TSampler& sampler)
{
    // Held in 64 bits so that the products with 60000 below cannot wrap.
    const uint64_t n = map.size();
    const uint64_t length = window.Length;
    // Fewer than one signature a minute: the window holds too little to refine.
    if (length == 0 || length > n * 60000) return 0;
    bool dense = false;
    // The division truncates, so this means fewer than 15 signatures a minute. In a window of
    // 120000 ms, 29 signatures give 14 and are looked at more closely, while 30 give 15 and are
    // not.
    if (n * 60000 / length <= 14) {
        uint32_t gap = 0;
        int32_t count = 0;
        GetGapStatistics(map, gap, count);
        // A lone signature has no gap to judge by: the window is sampled again as a whole.
        dense = n == 1 || (gap >= 3001 && double(count) > 0.85 * double(n));
    }
    // Being dense needs nearly all gaps equal and longer than 3000 ms. Ten signatures have nine
    // gaps: nine equal ones pass the limit of 8.5, eight do not. With two to six signatures even
    // equal gaps fall short, as 5 is below 5.1.
    if (dense) {
        const int64_t fineStep = MsToUnits(window.FineStep, window.TimeBase);
        const int32_t r = sampler(TSampleRequest{false, false, window.Start, window.End, fineStep, fineStep});
        return r < 0 ? r : 0;
    }
    // Compares areas, so an upright 1080x1920 video counts as large too. Large frames need a wider
    // gap and get a smaller share of it: a gap of 12000 with an interval of 2000 is sampled for
    // 3500 ms instead of 5000.
    const bool large = int64_t(window.Width) * window.Height >= 1920 * 1080;
    return ProcessVideoPass(map, window, large ? 11000 : 10000, large ? 0.35f : 0.5f, abortFlag, sampler);
}

// Clears what an earlier call left in the object, then runs the whole job inside one TCall.
// Returns 0 on success, 1 when aborted, 3 on failure and 4 when the thumbnail failed. A set abort
// flag overrides every other result.
int32_t TAVcodec::ProcessVideo(const QString& path, const QString& logText, TFrameWindow* windows,
                               TVideoProperties& properties, bool informationOnly, bool thumbnailOnly)
{
    mStreamIndex = -1;
    mRotation = 0;
    mThumbnailState = 0;
    mStreamDuration = 0;
    mAnalysisPath = path;
    mLogText = logText;
    int32_t result = 0;
    {
        TCall call;
        result = ProcessVideoOpened(call, windows, properties, informationOnly, thumbnailOnly);
    }
    FrameHashing.Windows = nullptr; // the caller's maps are not ours past the call
    return IsSet(mAbortFlag) ? 1 : result;
}

// Fills the properties first and samples frames afterwards, so a failure can leave some properties
// already set. An abort during sampling returns 0 here; ProcessVideo turns it into 1.
int32_t TAVcodec::ProcessVideoOpened(TCall& call, TFrameWindow* windows, TVideoProperties& properties,
                                     bool informationOnly, bool thumbnailOnly)
{
    static const char kFunction[] = "ProcessVideo";
    // Returns 3 whatever the level, which affects only the log entry. A null detail stands for the
    // call's usual log text.
    const auto fail = [this](const char* message, int32_t level = llError, const QString& detail = {}) {
        Log(kFunction, message, level, detail.isNull() ? mLogText : detail);
        return 3;
    };
    if (!AvLoaded()) return fail("AVcodec: Dll error!");

    if (settings::ThumbMethodVideo_F.load(std::memory_order_relaxed) == 2) {
        const QString extension = QFileInfo(mAnalysisPath).suffix().toLower();
        if (extension == QLatin1String("mov") || extension == QLatin1String("mp4")) {
            const TAvStopScope stop(mAbortFlag); // the look-up opens the file too
            const TMediaInfo info(mAnalysisPath, mpVideoOrientation, true, FileKinds);
            if (info.HasProperty(mpVideoOrientation)) {
                // Brings any turn into 0 to 359: -90 becomes 270. The remainder alone would keep
                // the minus sign.
                const int32_t degrees = (info.Rotation % 360 + 360) % 360;
                mRotation = uint16_t(degrees);
                properties.Rotation = degrees;
            }
        }
    }

    const int32_t opened = call.Input.Open(mAnalysisPath, TAvInputKind::Media, mAbortFlag);
    if (opened == 1) return fail("AVcodec: Couldn't open file! UTF8 buffer too small.");
    if (opened != 0) return fail("AVcodec: Couldn't open file!");
    if (call.Input.FindStreamInfo(TAvInput::TProbe::All) < 0) return fail("AVcodec: Couldn't find stream information!");
    // Only the first audio stream counts. Without one, AudioChannels keeps the value the caller
    // gave it.
    for (unsigned i = 0; i < call.Input.Format->nb_streams; ++i) {
        const AVCodecParameters* parameters = call.Input.Format->streams[i]->codecpar;
        if (parameters->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        properties.AudioChannels = parameters->ch_layout.nb_channels;
        break;
    }
    mStreamIndex = FirstVideoStream(call.Input.Format);
    if (mStreamIndex < 0) return fail("AVcodec: No video stream found!", llWarning);
    const AVStream* stream = call.Input.Format->streams[mStreamIndex];
    const AVCodec* codec = Av.avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return fail("AVcodec: Codec not found!", llWarning);

    call.Decoder = Av.avcodec_alloc_context3(codec);
    if (!call.Decoder || Av.avcodec_parameters_to_context(call.Decoder, stream->codecpar) < 0)
        return fail("AVcodec: Failed!");
    call.Decoder->pkt_timebase = stream->time_base;
    if (OpenDecoder(call.Decoder, codec) < 0 || call.Decoder->pix_fmt == AV_PIX_FMT_NONE) return fail("AVcodec: Failed!");
    const int32_t width = call.Decoder->width;
    const int32_t height = call.Decoder->height;
    // Refused before a frame is decoded; the frames are checked again as they come.
    if (IsImageTooLarge(width, height))
        return fail("AVcodec: Bad image dimension!", llInfoData, mLogText + QStringLiteral(" %1x%2").arg(width).arg(height));
    call.Scaler = Av.sws_getCachedContext(nullptr, width, height, call.Decoder->pix_fmt, width, height, AV_PIX_FMT_BGR24,
                                          SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    call.Frame = Av.av_frame_alloc();
    // A stream without a frame size gives no scaler.
    if (!call.Scaler || !call.Frame) return fail("AVcodec: Failed!");

    mTimeBase = stream->time_base;
    const AVRational average = stream->avg_frame_rate;
    const AVRational base = stream->r_frame_rate;
    // The average rate is preferred and the base rate used only when the average is 0/0. A zero in
    // either part is refused below, because the rate is divided by later.
    mFrameRate = average.num != 0 || average.den != 0 ? average : base.num != 0 || base.den != 0 ? base : AVRational{0, 0};
    if (mTimeBase.num == 0 || mTimeBase.den == 0) return fail("AVcodec: Failed! TimeBase undefined");
    if (mFrameRate.num == 0 || mFrameRate.den == 0) return fail("AVcodec: Failed! FrameRate undefined");

    mStreamDuration = GetStreamDurationTB(call);
    // A negative duration is as unusable as none.
    if (mStreamDuration <= 0)
        return fail("AVcodec: Failed! Video duration undefined.", llError,
                    mLogText + QStringLiteral(" Duration=") + QString::number(mStreamDuration));

    const int32_t durationMs = int32_t(UnitsToMs(mStreamDuration, mTimeBase));
    // Frames per 1000 seconds, cut off and not rounded: 30000/1001 gives 29970. The product is
    // formed in 64 bits before the division.
    properties.FrameRate = int32_t(int64_t(1000) * mFrameRate.num / mFrameRate.den);
    properties.BitRate = int32_t(uint32_t(uint64_t(call.Decoder->bit_rate)));
    properties.Codec = call.Decoder->codec_id;
    properties.Duration = durationMs;
    const bool turned = IsQuarterTurn(mRotation);
    properties.Width = turned ? height : width;
    properties.Height = turned ? width : height;
    // Everything above needed no decoded frame from this function's own sampling; callers wanting
    // only properties stop here with their windows untouched.
    if (informationOnly) return 0;

    TSamplingPlan plan;
    GetSamplingPlan(plan, durationMs);
    TFrameWindow scratch[2];
    // Hashing needs maps even when the caller wants none. The scratch maps die with this function,
    // which is one more reason why ProcessVideo clears FrameHashing.Windows afterwards.
    TFrameWindow* maps = windows ? windows : scratch;
    FrameHashing.BeginFrameHashing(maps, uint32_t(durationMs));
    const int32_t fineStep = ReadVideoSampling().SPL;
    const int32_t windowCount = plan.length1 != 0 ? 2 : 1;
    for (int32_t w = 0; w < windowCount; ++w) {
        const int32_t start = w == 0 ? plan.start0 : plan.start1;
        const int32_t length = w == 0 ? plan.length0 : plan.length1;
        const int32_t interval = w == 0 ? plan.interval0 : plan.interval1;
        TSampleRequest request;
        request.start = MsToUnits(start, mTimeBase);
        request.end = MsToUnits(double(start) + length, mTimeBase);
        request.step = MsToUnits(interval, mTimeBase);
        request.fineStep = MsToUnits(fineStep, mTimeBase);
        // A long video is sampled by one seek per sample and takes the frame the seek lands on,
        // even if it lies before the target. Other videos are read through after a single seek.
        request.acceptEarlyFrames = request.seekPerSample = plan.longVideo;
        const int32_t r = ProcessVideoNext1(call, request, w, thumbnailOnly);
        // Only negative results are failures. A 1 for a stream that ended early still goes on to
        // refinement with the signatures found so far.
        if (r < 0) return r == -4 ? 4 : 3;
        if (IsSet(mAbortFlag) || thumbnailOnly) return 0;

        const TWindowRefinement refinement{w,         uint32_t(length), uint32_t(interval), uint32_t(fineStep),
                                           request.start, request.end,  mTimeBase,          call.Decoder->codec_id,
                                           width,     height};
        // Refinement adds to the same window's map. Its thumbnailOnly is false, since that mode
        // has already returned above.
        const int32_t refined = RefineVideoWindow(maps[w], refinement, mAbortFlag, [&](const TSampleRequest& next) {
            return ProcessVideoNext1(call, next, w, false);
        });
        if (refined < 0) return refined == -4 ? 4 : 3;
        if (IsSet(mAbortFlag)) return 0;
    }
    // A read the disk failed ends the stream early: the frames sampled up to it are not the file's.
    if (call.Input.SystemFault()) return fail("AVcodec: Failed! A read of the file failed.");
    return 0;
}

// Seeks to the target, feeds packets to the decoder and lets takeFrame decide on each frame
// whether to read on, seek again or stop. Returns 0 when the range is done or the call aborted, 1
// when the stream ran out, -1 on failure and -4 when the thumbnail failed.
int32_t TAVcodec::ProcessVideoNext1(TCall& call, const TSampleRequest& request, int32_t window, bool thumbnailOnly)
{
    static const char kFunction[] = "ProcessVideoNext1";
    if (mStreamDuration < request.start) return 1;
    // A step that a coarse time base rounds to nothing would seek to the same frame for ever.
    const int64_t step = std::max<int64_t>(request.step, 1);
    const int64_t fineStep = std::max<int64_t>(request.fineStep, 1);
    const int64_t middle = request.start + ((request.end - request.start) >> 1);
    const bool thumbnails = !thumbnailOnly && settings::ThumbMethodVideo_F.load(std::memory_order_relaxed) == 2;
    int64_t target = request.start;
    int64_t lastConverted = -1;
    TPacketPtr packet(Av.av_packet_alloc());
    if (!packet) return -1;

    enum class TNext { Read, Seek, Ended, EndOfStream, Failed, ThumbnailFailed };
    // One decoded frame: converted when it is the one the target asks for.
    const auto takeFrame = [&]() -> TNext {
        const int64_t t = call.Frame->pkt_dts;
        // Frames before the target still have to be decoded, as later ones may build on them, but
        // are not converted. Frames without a timestamp cannot be placed and are passed over.
        if (t == AV_NOPTS_VALUE || (t < target && !request.acceptEarlyFrames)) return TNext::Read;
        uint8_t converted = 0;
        // Seeks to different targets can land on the same frame. It is not converted twice, yet
        // the target still moves on by a full step.
        if (t != lastConverted) {
            uint8_t flags = 0x01 | 0x04;
            if (thumbnailOnly)
                flags = 0x02;
            else if (thumbnails && mThumbnailState != 1 && t >= middle)
                flags = 0x01 | 0x02;
            converted = AVframe2BMP(call, 2, AV_PIX_FMT_BGR24, nullptr, flags, window, nullptr);
            if (converted & kThumbnailFailed) return TNext::ThumbnailFailed;
            if (thumbnailOnly && !(converted & (kConvertFailed | kNoNewSignature))) return TNext::Ended;
        }
        // Tested after the conversion, so the first frame at or past the end is still sampled.
        if (t >= request.end) return TNext::Ended;
        // Advances from the old target, not from the frame's time, so samples keep their grid:
        // with a step of 1000, a frame at 5040 taken for target 5000 leads to 6000. After a failed
        // conversion or a known signature the finer step looks again sooner.
        target += converted & (kConvertFailed | kNoNewSignature) ? fineStep : step;
        lastConverted = t;
        if (!request.seekPerSample && !request.acceptEarlyFrames) return TNext::Read;
        return target > mStreamDuration ? TNext::EndOfStream : TNext::Seek;
    };
    // Every frame the decoder has ready; stops at the first that decides.
    const auto takeFrames = [&]() -> TNext {
        for (;;) {
            const int received = Av.avcodec_receive_frame(call.Decoder, call.Frame);
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return TNext::Read;
            if (received < 0) {
                Log(kFunction, "AVcodec failed!", llError, mLogText + QStringLiteral(" Return=%1").arg(received));
                return TNext::Failed;
            }
            const TNext next = takeFrame();
            Av.av_frame_unref(call.Frame);
            if (next != TNext::Read) return next;
        }
    };

    for (;;) {
        const uint64_t before = MonotonicMs();
        const int seek = Av.av_seek_frame(call.Input.Format, mStreamIndex, target, 0);
        const uint64_t took = MonotonicMs() - before;
        // Tested before the seek's own result, so even a successful seek fails the pass when it
        // took this long.
        if (took >= kLongSeekMs) {
            Log(kFunction, "AVcodec::av_seek_frame very long!", llWarning,
                mLogText + QStringLiteral(" Return=%1 %2ms").arg(seek).arg(took));
            return -1;
        }
        // Drops frames left from the old position. It also revives a decoder that was drained at
        // the end of the stream, which would otherwise refuse packets after the next seek or in
        // the next pass.
        Av.avcodec_flush_buffers(call.Decoder);
        if (seek == -1) return 1;
        if (seek < 0) {
            Log(kFunction, "AVcodec failed!", llError, mLogText + QStringLiteral(" Return=%1").arg(seek));
            return -1;
        }
        TNext next = TNext::Read;
        while (next == TNext::Read) {
            // Any read error is handled as the end of the stream. ProcessVideoOpened asks
            // SystemFault afterwards to tell a disk error from a real end.
            if (Av.av_read_frame(call.Input.Format, packet.get()) < 0) {
                // The frames a decoder still holds back belong to the stream too.
                if (Av.avcodec_send_packet(call.Decoder, nullptr) >= 0) next = takeFrames();
                if (next == TNext::Read) next = TNext::EndOfStream;
                break;
            }
            if (packet->stream_index == mStreamIndex) {
                // The decoder has room here: takeFrames has emptied it after the previous packet,
                // or a flush has.
                const int sent = Av.avcodec_send_packet(call.Decoder, packet.get());
                if (sent < 0) {
                    Log(kFunction, "AVcodec failed!", llError, mLogText + QStringLiteral(" Return=%1").arg(sent));
                    next = TNext::Failed;
                } else {
                    next = takeFrames();
                }
            }
            Av.av_packet_unref(packet.get());
            if (next == TNext::Read && IsSet(mAbortFlag)) return 0;
        }
        switch (next) {
        // Continues the outer loop, which seeks to the target takeFrame has advanced.
        case TNext::Seek: continue;
        case TNext::Ended: return 0;
        case TNext::EndOfStream: return 1;
        case TNext::ThumbnailFailed: return -4;
        case TNext::Failed:
        case TNext::Read: return -1;
        }
    }
}

// Adds the frame's signature, makes the thumbnail, or both, as the flags ask. The result bits
// steer takeFrame: kNoNewSignature selects the finer step and kThumbnailFailed ends the pass.
uint8_t TAVcodec::VideoFrameDone(TCall& call, const uint8_t* bmp, int32_t size, uint8_t flags, int32_t window)
{
    uint8_t result = 0;
    TFrameResult record;
    if (flags & 0x01) {
        // Uses the same pkt_dts that takeFrame compares with its target, so map times and sampling
        // positions agree.
        const int32_t time = int32_t(UnitsToMs(call.Frame->pkt_dts, mTimeBase));
        const bool known = FrameHashing.AddFrameHash(bmp, size_t(size), uint32_t(time), window, flags & 0x04 ? 0 : 1, record);
        if (known || record.status == 2) result |= kNoNewSignature;
        if (record.flat) result |= kFlatFrame;
    }
    // A frame that gave no new signature never becomes the thumbnail.
    if ((flags & 0x02) && !(result & kNoNewSignature) && CreateVideoThumbnail(bmp, size, record.flat != 0))
        result |= kThumbnailFailed;
    return result;
}
