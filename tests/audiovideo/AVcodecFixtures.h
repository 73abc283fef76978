#pragma once
// What the codec object's tests share: its log entries read back, and small files.
#include "support/LogCapture.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

// The log of the codec object's entries at every level, read back.
class TCapturedLog {
public:
    QString Text() { return mLog.FromUnit(QStringLiteral("AVcodec")).join(QLatin1Char('\n')); }

private:
    TLogCapture mLog;
};

// A second of silence in a RIFF WAVE file: a container with no video stream.
inline QByteArray SilentWave()
{
    QByteArray wave("RIFF\0\0\0\0WAVEfmt ", 16);
    const auto put = [&](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) wave.append(char(value >> (8 * i)));
    };
    put(16, 4);
    put(1, 2);     // PCM
    put(1, 2);     // mono
    put(8000, 4);  // samples a second
    put(16000, 4); // bytes a second
    put(2, 2);
    put(16, 2);
    wave.append("data", 4);
    put(16000, 4);
    wave.append(QByteArray(16000, '\0'));
    const uint32_t riff = uint32_t(wave.size() - 8);
    for (int i = 0; i < 4; ++i) wave[4 + i] = char(riff >> (8 * i));
    return wave;
}
