#pragma once
// The system's synchronous media reader for Windows Media and MP3 audio. Linux has none: its
// construction always fails, so the audio back-end choice passes it over.
#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"

#include <QString>

#include <atomic>
#include <cstdint>

class TWindowsMediaFormat {
public:
    explicit TWindowsMediaFormat(const std::atomic<uint8_t>*)
    {
        throw ExceptionEx(QStringLiteral("WMFreader"), __LINE__, QStringLiteral("TWindowsMediaFormat"),
                          QStringLiteral("WMF: Could not create reader"), llWarning, QString(), 0);
    }
};
