// What FFmpeg may open, decided in one place for the picture, audio, video and property paths.
#include "audiovideo/AVcodec.h"

#include "audiovideo/AVcodecCall.h"
#include "platform/Clock.h"
#include "platform/FileDescriptor.h"
#include "platform/FileName.h"
#include "platform/ReadFile.h"
#include "settings/Settings.h"

#include <QDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

// Containers of sound and video that hold their whole content in the one file. Playlists,
// manifests, lists of files, session descriptions and picture sequences are left out: each of
// them reads other names.
constexpr char kMediaFormats[] =
    "avi,matroska,mov,mpeg,mpegts,mpegvideo,asf,flv,rm,ogg,nut,mxf,dv,wtv,gxf,m4v,h264,hevc,vc1,ivf,obu,av1,h261,"
    "h263,dirac,yuv4mpegpipe,mjpeg,gif,apng,bink,smk,nsv,wav,w64,mp3,aac,ac3,eac3,flac,amr,amrnb,amrwb,wv,ape,mpc,"
    "mpc8,aiff,au,caf,dts,dtshd,truehd,mlp,tta,tak,oma,dsf,xwma,voc,loas,shn,mmf,qcp";
// Single pictures besides: one file by its own name, never a numbered sequence. SVG is left
// out, as its pictures may name others.
constexpr char kPictureFormats[] =
    "image2,ico,alias_pix,brender_pix,mjpeg_2000,bmp_pipe,cri_pipe,dds_pipe,dpx_pipe,exr_pipe,gem_pipe,gif_pipe,"
    "j2k_pipe,jpeg_pipe,jpegls_pipe,jpegxl_pipe,pam_pipe,pbm_pipe,pcx_pipe,pfm_pipe,pgmyuv_pipe,pgm_pipe,pgx_pipe,"
    "phm_pipe,photocd_pipe,pictor_pipe,png_pipe,ppm_pipe,psd_pipe,qdraw_pipe,qoi_pipe,sgi_pipe,sunrast_pipe,tiff_pipe,"
    "vbn_pipe,webp_pipe,xbm_pipe,xpm_pipe,xwd_pipe";
// Matches no decoder: a stream given it is never decoded by the probe.
constexpr char kNoDecoder[] = "-";
constexpr int kIoBufferSize = 32768;

thread_local const std::atomic<uint8_t>* tStopFlag = nullptr;

// The name handed to FFmpeg: the file's extension under a fixed stem. The probe reads a name
// for its extension alone, and takes one holding '*', '?', '[' or '{' for a sequence of
// pictures to be read by their names; an extension of anything but letters and digits is left
// to the content probe.
QByteArray ProbeName(const QByteArray& path)
{
    QByteArray name("input");
    const qsizetype dot = path.lastIndexOf('.');
    if (dot <= path.lastIndexOf('/') || dot + 1 == path.size()) return name;
    const QByteArray extension = path.mid(dot + 1);
    for (const char c : extension)
        if (!(c >= '0' && c <= '9') && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z')) return name;
    return name + '.' + extension;
}

// Any second name a demuxer asks for is refused: FFmpeg reads the one descriptor only.
int RefuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

} // namespace

TAvStopScope::TAvStopScope(const std::atomic<uint8_t>* stopFlag) : mOuter(tStopFlag)
{
    if (stopFlag) tStopFlag = stopFlag;
}

TAvStopScope::~TAvStopScope() { tStopFlag = mOuter; }

TAvInput::~TAvInput()
{
    if (Format) Av.avformat_close_input(&Format);
    if (mIo) {
        Av.av_freep(&mIo->buffer);
        Av.avio_context_free(&mIo);
    }
    if (mFd >= 0) ::close(mFd);
}

bool TAvInput::Stopped() const
{
    return mStop ? mStop->load(std::memory_order_relaxed) != 0 : MonotonicMs() >= mDeadline;
}

int TAvInput::Interrupted(void* input) { return static_cast<const TAvInput*>(input)->Stopped() ? 1 : 0; }

int TAvInput::Read(void* input, uint8_t* buffer, int size)
{
    const auto* self = static_cast<const TAvInput*>(input);
    for (;;) {
        if (self->Stopped()) return AVERROR_EXIT;
        const ssize_t n = ::read(self->mFd, buffer, size_t(size));
        if (n > 0) return int(n);
        if (n == 0) return AVERROR_EOF;
        if (errno != EINTR) {
            self->mFault = true;
            return AVERROR(errno);
        }
    }
}

int64_t TAvInput::Seek(void* input, int64_t offset, int whence)
{
    const auto* self = static_cast<const TAvInput*>(input);
    if (whence & AVSEEK_SIZE) {
        struct stat status {};
        return ::fstat(self->mFd, &status) == 0 ? int64_t(status.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(self->mFd, off_t(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}

int32_t TAvInput::Open(const QString& path, TAvInputKind kind, const std::atomic<uint8_t>* stopFlag)
{
    const QString absolute = path.isEmpty() || QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path);
    const QByteArray name = FileNameToBytes(absolute);
    if (name.size() + 1 > avcall::kPathBufferSize) return 1;
    mStop = stopFlag ? stopFlag : tStopFlag;
    mDeadline = MonotonicMs() + kAvNoStopDeadlineMs;

    // The descriptor, not the name, is what FFmpeg reads from here on.
    mFault = true; // until FFmpeg has the file
    TFd fd;
    if (OpenRegularFile(absolute, fd) != 0) return 2;
    mFd = fd.Release();

    auto* buffer = static_cast<uint8_t*>(Av.av_malloc(kIoBufferSize));
    if (!buffer) return 2;
    mIo = Av.avio_alloc_context(buffer, kIoBufferSize, 0, this, &TAvInput::Read, nullptr, &TAvInput::Seek);
    if (!mIo) {
        Av.av_freep(&buffer);
        return 2;
    }
    Format = Av.avformat_alloc_context();
    if (!Format) return 2;
    mFault = false;
    Format->pb = mIo;
    Format->io_open = &RefuseOpen;
    Format->interrupt_callback.callback = &TAvInput::Interrupted;
    Format->interrupt_callback.opaque = this;

    const QByteArray formats = kind == TAvInputKind::Picture
                                   ? QByteArray(kMediaFormats) + ',' + QByteArray(kPictureFormats)
                                   : QByteArray(kMediaFormats);
    AVDictionary* options = nullptr;
    Av.av_dict_set(&options, "format_whitelist", formats.constData(), 0);
    Av.av_dict_set(&options, "protocol_whitelist", "file", 0);
    Av.av_dict_set(&options, "pattern_type", "none", 0); // a picture name is never a sequence
    // The name only lends its extension to the probe; the bytes come from the descriptor.
    const int opened = Av.avformat_open_input(&Format, ProbeName(name).constData(), nullptr, &options);
    Av.av_dict_free(&options);
    if (opened == AVERROR(ENOMEM)) mFault = true;
    return opened != 0 ? 2 : 0; // a failed open has freed the context and nulled Format
}

int TAvInput::FindStreamInfo(TProbe probe)
{
    const QByteArray maxPixels =
        QByteArray::number(std::max<int64_t>(settings::ImageResolutionMax.load(std::memory_order_relaxed), 0));
    std::vector<AVDictionary*> options(Format->nb_streams, nullptr);
    for (unsigned i = 0; i < Format->nb_streams; ++i) {
        const AVStream* stream = Format->streams[i];
        const bool cover = (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
        const bool skipped = (probe == TProbe::NoCovers && cover) ||
                             (probe == TProbe::AudioOnly && stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO);
        // The whitelist holds for the decoder's first opening only: a failed opening frees it,
        // and the probe opens the decoder again for the stream's first packet. The pixel limit
        // stays with the decoder, so a skipped stream gets no picture of more than one pixel.
        Av.av_dict_set(&options[i], "max_pixels", skipped ? "1" : maxPixels.constData(), 0);
        if (skipped) Av.av_dict_set(&options[i], "codec_whitelist", kNoDecoder, 0);
    }
    const int found = Av.avformat_find_stream_info(Format, options.empty() ? nullptr : options.data());
    for (AVDictionary*& entry : options) Av.av_dict_free(&entry);
    return found;
}
