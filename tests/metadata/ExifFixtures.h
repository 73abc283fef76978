#pragma once
// Reading built blocks for the metadata tests, and a log of its own to read back.
#include "foundation/Logs.h"
#include "metadata/MetadataImage.h"
#include "TiffBuilder.h"
#include "support/FsFixtures.h"
#include "support/LogReader.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>

namespace fixtures {

// A block and the record read from it; the record points into Block, so they live together.
struct TReadBlock {
    QByteArray Block;
    std::unique_ptr<TExifData> Record = std::make_unique<TExifData>();
    int32_t Result = -1;
};

inline std::unique_ptr<TReadBlock> ReadBlock(const QByteArray& block, uint16_t formatCode = 0, uint16_t magic = 42,
                                             const QString& name = QStringLiteral("t.tif"))
{
    auto read = std::make_unique<TReadBlock>();
    read->Block = block;
    read->Result = AnalyseData(*read->Record, reinterpret_cast<const uint8_t*>(read->Block.constData()),
                               static_cast<uint64_t>(read->Block.size()), magic, name, formatCode);
    return read;
}

// A block whose first directory holds these entries, built by a function of the builder.
template <class F>
QByteArray OneDirectory(bool little, F entries)
{
    TTiffBuilder b(little);
    const std::vector<TEntry> list = entries(b);
    b.SetFirst(b.AddIfd(list));
    return b.Bytes();
}

// A log of the program's own kind in a temporary folder; Entries closes it and gives the
// entries written by one metadata reader's unit.
class TCapturedLog {
public:
    explicit TCapturedLog(const QString& unit = QStringLiteral("MetadataImage"), int levelIndex = 2) : mUnit(unit)
    {
        SetLogs(std::make_shared<TLogs>(levelIndex, mDir.File(QStringLiteral("logs"))));
    }
    ~TCapturedLog() { FreeLogs(); }
    QStringList Entries()
    {
        FreeLogs();
        const TLogContent log = ReadLogFolder(mDir.File(QStringLiteral("logs")));
        EXPECT_TRUE(log.Ok) << log.Error.toStdString();
        QStringList ours;
        for (const QString& record : log.Records)
            if (record.contains(QStringLiteral("File:\"%1\"").arg(mUnit))) ours << record;
        return ours;
    }

private:
    QString mUnit;
    TTestDir mDir;
};

} // namespace fixtures
