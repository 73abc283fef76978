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
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <QString>

#include <cstdint>
#include <mutex>
#include <span>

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

// Held by the codec objects around avcodec_open2.
extern std::mutex DecoderOpenLock;
