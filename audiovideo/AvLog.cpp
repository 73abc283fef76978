/*
 * Carries FFmpeg's log messages into the program's log. RouteAvLogToLog looks up two libavutil
 * functions, stores the formatter and registers Callback, which formats a message and hands it to
 * WriteAvLogLine. LogLevelOfAvLevel decides for both whether a message is kept and at what level.
 */
#include "audiovideo/AvLog.h"

#include "foundation/Logs.h"

extern "C" {
#include <libavutil/log.h>
}

#include <QString>

#include <cstdarg>
#include <dlfcn.h>

namespace {

constexpr QLatin1String kSourceUnit("AvLog");

using TSetCallback = void (*)(void (*)(void*, int, const char*, va_list));
using TFormatLine = int (*)(void*, int, const char*, va_list, char*, int, int*);

TFormatLine gFormatLine = nullptr; // set once before the callback is installed

void Callback(void* context, int level, const char* format, va_list arguments)
{
    // Tested before formatting, so a dropped message costs no text work.
    if (LogLevelOfAvLevel(level) == 0 || !LogKeepsLevel(LogLevelOfAvLevel(level))) return;
    char line[1024];
    // FFmpeg puts the context's name before the first piece of each line.
    thread_local int printPrefix = 1;
    va_list copy;
    // Formatting consumes an argument list, so it works on a copy and the caller's list stays
    // usable.
    va_copy(copy, arguments);
    gFormatLine(context, level, format, copy, line, sizeof line, &printPrefix);
    va_end(copy);
    WriteAvLogLine(level, line);
}

} // namespace

int32_t LogLevelOfAvLevel(int avLevel)
{
    if (avLevel < AV_LOG_PANIC) return 0; // quiet
    // Bounds are upper limits, so panic and fatal also become errors, and a value between warning
    // and info counts as info.
    if (avLevel <= AV_LOG_ERROR) return llError;
    if (avLevel <= AV_LOG_WARNING) return llWarning;
    if (avLevel <= AV_LOG_INFO) return llInfo;
    return 0;
}

void WriteAvLogLine(int avLevel, const char* text)
{
    const int32_t level = LogLevelOfAvLevel(avLevel);
    if (level == 0) return;
    const QString line = QString::fromUtf8(text).trimmed();
    if (line.isEmpty()) return;
    LogWrite(kSourceUnit, __LINE__, "FFmpeg", QStringLiteral("FFmpeg"), level, line, -1);
}

bool RouteAvLogToLog()
{
    // Only a libavutil already loaded by the codec table: RTLD_NOLOAD opens nothing new.
    void* handle = dlopen("libavutil.so.57", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (!handle) return false;
    const auto setCallback = reinterpret_cast<TSetCallback>(dlsym(handle, "av_log_set_callback"));
    const auto formatLine = reinterpret_cast<TFormatLine>(dlsym(handle, "av_log_format_line2"));
    if (!setCallback || !formatLine) {
        dlclose(handle);
        return false;
    }
    // Must precede setCallback, since a message may arrive at once and Callback calls this pointer
    // unchecked. The handle stays open on success to keep the library, and so both addresses,
    // valid.
    gFormatLine = formatLine;
    setCallback(&Callback);
    return true;
}
