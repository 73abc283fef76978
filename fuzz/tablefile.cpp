// The opening of a table file fed with any bytes: the header check, the integrity walk, the
// index build, the diagnostics and the close must accept or refuse them without a fault.
// The first input byte chooses the file: odd, the bytes as they come; even, the bytes laid
// over a valid prefix with the header's layout fields set right, so that the run reaches the
// row pointers and the rows rather than stopping at the magic.
#include "tablestore/DBLite.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace dblite;

namespace {

const TDBColumnDesc kColumns[] = {
    {"", dbtUInt64, 8, ikBTreeUnique, seqNone},
    {"", dbtUInt32, 4, ikBTreeNonUnique, seqNone},
    {"", dbtVarText8, 100, ikNone, seqNone},
};
constexpr int32_t kColumnCount = 3;
constexpr uint16_t kVersion = 1;

QByteArray ValidPrefix(const QString& folder)
{
    TDBTable table(folder, QStringLiteral("P"), kColumns, kColumnCount, kVersion, TDBReuseFreeSpace::No);
    table.Create(TDBOverwrite::Yes);
    QFile file(TDBLiteFile::GetFileName(folder, QStringLiteral("P")));
    return file.open(QIODevice::ReadOnly) ? file.read(kFirstRowOffset) : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    static const QByteArray prefix = ValidPrefix(dir.path());
    if (size == 0 || prefix.size() != static_cast<qsizetype>(kFirstRowOffset)) return 0;

    QByteArray bytes;
    const auto* body = reinterpret_cast<const char*>(data + 1);
    const auto bodySize = static_cast<qsizetype>(size - 1);
    if (data[0] & 1) {
        bytes = QByteArray(body, bodySize);
    } else {
        bytes = prefix.left(kHeaderOffset) + QByteArray(body, bodySize);
        if (bytes.size() >= static_cast<qsizetype>(kFirstRowOffset))
            bytes.replace(kHeaderOffset + 12, 8, prefix.mid(kHeaderOffset + 12, 8)); // version, columns, row sizes
    }
    const QString name = QStringLiteral("F");
    {
        QFile file(TDBLiteFile::GetFileName(dir.path(), name));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) return 0;
    }
    TDBTable table(dir.path(), name, kColumns, kColumnCount, kVersion, TDBReuseFreeSpace::No);
    if (table.Open(2) == 0) {
        QStringList lines;
        table.GetInfoText(lines, TDBInfoForm::Compact);
        table.GetInfoText(lines, TDBInfoForm::Detailed);
        table.Close();
    }
    return 0;
}
