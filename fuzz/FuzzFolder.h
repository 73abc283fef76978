#pragma once
// One temporary folder for a fuzzing run, made on the first input: for the readers that take
// a file's name rather than its bytes.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdlib>

namespace fuzzing {

inline const QString& Folder()
{
    static const QString folder = [] {
        QByteArray pattern = qgetenv("TMPDIR").isEmpty() ? QByteArray("/tmp") : qgetenv("TMPDIR");
        pattern += "/sorvane-fuzz-XXXXXX";
        const char* made = ::mkdtemp(pattern.data());
        if (made == nullptr) std::abort();
        return QString::fromLocal8Bit(made);
    }();
    return folder;
}

// The bytes as the file `name` of the folder; its path.
inline QString WriteInput(const char* name, const uint8_t* data, size_t size)
{
    const QString path = Folder() + QLatin1Char('/') + QLatin1String(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    if (size != 0) file.write(reinterpret_cast<const char*>(data), qint64(size));
    return path;
}

} // namespace fuzzing
