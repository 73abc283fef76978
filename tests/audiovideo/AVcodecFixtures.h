#pragma once
// What the codec object's tests share: its log entries read back, and small files.
#include "foundation/Logs.h"
#include "support/LogReader.h"
#include "support/TempDir.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

// The log of the codec object's entries at every level, read back.
class TCapturedLog {
public:
    TCapturedLog() { SetLogs(std::make_shared<TLogs>(3, mDir.File(QStringLiteral("logs")))); }
    ~TCapturedLog() { FreeLogs(); }
    QString Text()
    {
        FreeLogs();
        const TLogContent log = ReadLogFolder(mDir.File(QStringLiteral("logs")));
        EXPECT_TRUE(log.Ok) << log.Error.toStdString();
        QStringList ours;
        for (const QString& record : log.Records)
            if (record.contains(QStringLiteral("AVcodec"))) ours << record;
        return ours.join(QLatin1Char('\n'));
    }

private:
    TTestDir mDir;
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
