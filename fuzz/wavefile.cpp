// The WAV reader fed with any bytes as a file: the header parse on the information path and the
// header with the sample loop on the full path must accept or refuse them without a fault.
#include "audiovideo/ReadWave.h"
#include "foundation/ExceptionEx.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

const QTemporaryDir& Folder()
{
    static const QTemporaryDir folder;
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = Folder().filePath(QStringLiteral("fuzz.wav"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    file.write(reinterpret_cast<const char*>(data), qint64(size));
    file.close();

    static TReadWave reader;
    std::vector<uint32_t> words(kAudioHashWords);
    try {
        TAudioStreamInfo info;
        reader.GetInfo(info, path);
    } catch (const ExceptionEx&) {
    }
    try {
        TAudioStreamInfo info;
        reader.GetInfoData(info, path, QStringLiteral("[fuzz.wav]"), words.data());
    } catch (const ExceptionEx&) {
    }
    return 0;
}
