#pragma once
// Reading built blocks for the metadata tests, and a log of its own to read back.
#include "foundation/Logs.h"
#include "metadata/MetadataImage.h"
#include "TiffBuilder.h"
#include "support/FsFixtures.h"
#include "support/LogCapture.h"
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

// The log's entries written by one unit (by default the metadata readers).
class TCapturedLog {
public:
    explicit TCapturedLog(QString unit = QStringLiteral("MetadataImage"), int levelIndex = 2)
        : mLog(levelIndex), mUnit(std::move(unit))
    {
    }
    QStringList Entries() { return mLog.FromUnit(mUnit); }

private:
    TLogCapture mLog;
    QString mUnit;
};

} // namespace fixtures
