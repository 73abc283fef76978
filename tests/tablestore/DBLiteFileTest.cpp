#include "DBLiteTestKit.h"
#include "platform/SysError.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

using namespace dblite;

namespace {

// A created table opened at level 1 with its mapping at `size` bytes.
std::unique_ptr<TDBTable> OpenedAt(const TTestDir& dir, uint64_t size)
{
    auto table = MakeTestTable(dir.Path());
    EXPECT_EQ(table->Create(TDBOverwrite::No), 0);
    EXPECT_EQ(table->Open(1, size), 0);
    return table;
}

} // namespace

TEST(DBLiteFile, ViewGeometryFollowsTheMappingSize)
{
    struct Case {
        uint64_t size;
        int32_t viewCount;
        int32_t lastViewSize;
        uint32_t lastSizeView; // what the last view's record shows
    };
    const Case cases[] = {
        {2 * V, 2, 0, 0},               // an exact multiple: the last view is full, mapped to the end
        {129000, 1, 129000, 129000},    // smaller than one view
        {V + 700, 2, 700, 700},         // a short last view
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        TTestDir dir;
        auto table = OpenedAt(dir, c.size);
        TDBLiteFile& file = table->File;
        EXPECT_EQ(file.MapViewSize, 655360);
        EXPECT_EQ(file.ViewCount, c.viewCount);
        EXPECT_EQ(file.LastMapViewSize, c.lastViewSize);
        EXPECT_EQ(FileSizeOf(file.FilePath), static_cast<int64_t>(c.size));

        TDBLiteView* view = file.MapView(c.viewCount - 1);
        EXPECT_EQ(view->SizeView, c.lastSizeView);
        EXPECT_EQ(view->BeginView, static_cast<int64_t>((c.viewCount - 1) * V));
        view->pMap[c.size - view->BeginView - 1] = 0x5A; // the mapping reaches the file's last byte
        EXPECT_TRUE(file.GetViewsText().contains(QStringLiteral(") SizeView=") + QString::number(c.lastSizeView) +
                                                 QStringLiteral(" EndView=")));
        EXPECT_EQ(table->Close(), 0);
    }
}

TEST(DBLiteFile, AViewBeyondTheRowsStartsWithALinkRowAndOthersAreNotWritten)
{
    TTestDir dir;
    auto table = OpenedAt(dir, 2 * V);
    TDBLiteFile& file = table->File;
    PutOnlyRow(*table, kFirstRowOffset, 40);
    file.MapView(1); // leave view 0 so that the next mapping of it is fresh
    PatchFile(file.FilePath, V, QByteArray(16, '\xEE'));
    PatchFile(file.FilePath, kFirstRowOffset + 16 + 40, QByteArray(16, '\xEE'));

    // View 0 holds the last row: nothing is written into it.
    file.MapView(0);
    EXPECT_EQ(ReadFileBytes(file.FilePath).mid(kFirstRowOffset + 56, 16), QByteArray(16, '\xEE'));
    EXPECT_EQ(file.GetRowHeader(kFirstRowOffset)->Status, kRowNormal);

    // View 1 lies after it: a link row with zero offsets and length; the other bytes stay.
    file.MapView(1);
    const QByteArray after = ReadFileBytes(file.FilePath).mid(V, 16);
    const QByteArray expected = QByteArray::fromHex("EE4CEEEEEEEEEEEE000000000000EEEE");
    EXPECT_EQ(after.toHex(), expected.toHex());
    EXPECT_EQ(table->Close(), 0);
}

TEST(DBLiteFile, MappingRefusesViewsAndRowsOutsideTheFileWithoutWrapping)
{
    TTestDir dir;
    auto table = OpenedAt(dir, 2 * V);
    TDBLiteFile& file = table->File;

    TDBLiteView* view = file.MapView(0);
    const int32_t mapped = file.MapViewCount.load();
    EXPECT_EQ(file.MapView(0), view); // already shown: no new mapping
    EXPECT_EQ(file.MapViewCount.load(), mapped);

    for (int32_t n : {2, -1, 1 << 30}) {
        SCOPED_TRACE(n);
        try {
            file.MapView(n);
            ADD_FAILURE() << "mapped a view outside the file";
        } catch (const ExceptionEx& e) {
            EXPECT_EQ(e.Message, QStringLiteral("Error mapping allocation"));
            EXPECT_EQ(e.File, QStringLiteral("DBLite"));
        }
        EXPECT_EQ(view->pMap, nullptr);
        EXPECT_EQ(view->ViewID, n);
    }
    // 4 GiB + 608 must not land on offset 608, nor a RowID near 2^64 on a small one; the last
    // bytes of the file hold no row header.
    for (uint64_t rowId : {uint64_t{0x100000000ull + kFirstRowOffset}, uint64_t{~0ull - 7}, 2 * V - 8, 2 * V})
        EXPECT_THROW(file.GetRowPtr(rowId), ExceptionEx) << rowId;
    EXPECT_NE(file.GetRowPtr(kFirstRowOffset), nullptr); // the next mapping is made afresh
    EXPECT_EQ(table->Close(), 0);
}

TEST(DBLiteFile, NextRowFollowsTheChainAndCrossesViewsOnlyWhenAsked)
{
    TTestDir dir;
    auto table = OpenedAt(dir, 3 * V);
    TDBLiteFile& file = table->File;
    // Two rows in view 0 (608 -> 700) and the last row at the start of view 1.
    auto* first = file.GetRowHeader(kFirstRowOffset);
    *first = TDBRowHeader{0, kRowNormal, 0, 0, 0, 92, 10, 0};
    auto* second = file.GetRowHeader(700);
    *second = TDBRowHeader{0, kRowNormal, 0, 0, 92, 0, 10, 0};
    file.pHeader->tFirstRowID = kFirstRowOffset;
    file.pHeader->tLastRowID = V;
    file.pHeader->iRowCount = 3;
    *file.GetRowHeader(V) = TDBRowHeader{0, kRowNormal, 0, 0, 0, 0, 10, 0};

    uint8_t* row = file.GetRowPtr(kFirstRowOffset);
    row = file.NextRow(row, false);
    EXPECT_EQ(file.GetRowID(row), 700u);
    EXPECT_EQ(file.NextRow(row, false), nullptr); // end of view, no crossing
    row = file.NextRow(row, true);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(file.GetRowID(row), V);
    EXPECT_EQ(file.NextRow(row, true), nullptr); // the table's last row, though view 2 exists
    EXPECT_EQ(table->Close(), 0);
}

TEST(DBLiteFile, RegistrationKeepsOneRecordPerThread)
{
    TTestDir dir;
    auto table = OpenedAt(dir, 0);
    TDBLiteFile& file = table->File;
    ASSERT_EQ(file.ThreadCount(), 1u); // the opener
    EXPECT_EQ(file.RegisterThread(0), file.RegisterThread(DBLiteCurrentThreadId()));
    EXPECT_EQ(file.ThreadCount(), 1u);
    EXPECT_EQ(file.UnregisterThread(12345), 1);
    file.RegisterThread(12345);
    EXPECT_EQ(file.ThreadCount(), 2u);
    EXPECT_EQ(table->UnregisterThread(12345), 0);
    EXPECT_EQ(file.ThreadCount(), 1u);
    EXPECT_EQ(file.pHeader->ReadWrite, kReadWriteIdle); // the passage set 'W' and put 'R' back

    // A fresh record shows no view.
    EXPECT_EQ(file.UnregisterThread(0), 0);
    file.RegisterThread(0);

    const QString text = file.GetViewsText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("MapViewSize=\t\t655360  LastMapViewSize=129000  # Views=1\r\n"
                                               "# MapViewOfFile=\t")));
    EXPECT_TRUE(text.contains(QStringLiteral("\r\n# Threads registered=\t1\r\n# ThreadID \t\t0x:") +
                              QString::number(DBLiteCurrentThreadId(), 16).toUpper() +
                              QStringLiteral(" ViewID=0 BeginView=0(0) SizeView=0 EndView=0 pMap=0x0 -> 0x")));
    EXPECT_EQ(table->Close(), 0);
}

TEST(DBLiteFile, AGrowthRemapsTheViewOfAnotherRegisteredThread)
{
    TTestDir dir;
    auto table = OpenedAt(dir, 0);
    TDBLiteFile& file = table->File;

    std::promise<void> viewHeld, grown, checked;
    std::shared_future<void> grownSignal = grown.get_future().share();
    uint8_t* oldAddress = nullptr;
    int32_t countBefore = 0, countAfter = 0;
    uint8_t seen = 0;
    int32_t viewsSeen = 0;
    std::thread other([&] {
        table->RegisterThread(0);
        table->Lock.BeginRead();
        oldAddress = file.MapView(0)->pMap;
        table->Lock.EndRead();
        viewHeld.set_value();
        grownSignal.wait();
        table->Lock.BeginRead();
        countBefore = file.MapViewCount.load();
        file.MapView(0); // the same view number, mapped anew
        countAfter = file.MapViewCount.load();
        viewsSeen = file.ViewCount;
        seen = file.GetRowPtr(2 * V)[5];
        table->Lock.EndRead();
        table->UnregisterThread(0);
        checked.set_value();
    });
    viewHeld.get_future().wait();

    table->BeginWritePassage();
    const uint64_t grownSize = 3 * V;
    file.ExtendTable(grownSize);
    file.GetRowPtr(2 * V)[5] = 0x77; // written through the new mapping by the growing thread
    table->EndWritePassage();
    EXPECT_EQ(FileSizeOf(file.FilePath), static_cast<int64_t>(grownSize));
    grown.set_value();
    checked.get_future().wait();
    other.join();

    EXPECT_NE(oldAddress, nullptr);
    EXPECT_EQ(countAfter, countBefore + 1);
    EXPECT_EQ(viewsSeen, 3);
    EXPECT_EQ(seen, 0x77);
    EXPECT_EQ(table->Close(), 0);
}

TEST(DBLiteFile, AFullDiskDuringGrowthIsAnErrorCodeAndLosesNoRow)
{
    TTestDir dir;
    auto table = OpenedAt(dir, 0);
    ASSERT_EQ(table->Open(2), 0);
    TDBLiteFile& file = table->File;
    PutOnlyRow(*table, kFirstRowOffset, 100);
    const QByteArray written(reinterpret_cast<const char*>(file.GetRowPtr(kFirstRowOffset) + 16), 100);
    const uint64_t before = file.MapSize;
    {
        TSysFault fault(&TDBLiteSysCalls::Fallocate, &TSysFault::Fallocate, 1, ENOSPC);
        table->BeginWritePassage();
        try {
            file.ExtendTable(table->CalcFileSize());
            ADD_FAILURE() << "grew on a full disk";
        } catch (const ExceptionEx& e) {
            EXPECT_EQ(e.Error, syserr::kDiskFull);
        }
        table->EndWritePassage();
    }
    // Nothing moved: same size, the header and the row still readable in place.
    EXPECT_EQ(file.MapSize, before);
    EXPECT_EQ(FileSizeOf(file.FilePath), static_cast<int64_t>(before));
    EXPECT_EQ(file.pHeader->iRowCount, 1u);
    EXPECT_EQ(file.GetRowHeader(kFirstRowOffset)->uiRowFieldsSize, 100);

    EXPECT_EQ(table->Close(), 0);
    EXPECT_EQ(FileSizeOf(file.FilePath), kFirstRowOffset + 16 + 100);
    ASSERT_EQ(table->Open(2), 0);
    EXPECT_EQ(file.pHeader->iRowCount, 1u);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(file.GetRowPtr(kFirstRowOffset) + 16), 100), written);
    EXPECT_EQ(table->Close(), 0);

    // The same at an opening that would enlarge the file: code 9, the file as it was.
    TSysFault fault(&TDBLiteSysCalls::Fallocate, &TSysFault::Fallocate, 1, ENOSPC);
    EXPECT_EQ(table->Open(1, 4 * V), 9);
    EXPECT_EQ(table->State.load(), 0);
    EXPECT_EQ(FileSizeOf(file.FilePath), kFirstRowOffset + 16 + 100);
}

TEST(DBLiteFile, AGrowthPastTheFormatsLimitIsRefused)
{
    TTestDir dir;
    auto table = OpenedAt(dir, 0);
    TDBLiteFile& file = table->File;
    const uint64_t before = file.MapSize;
    for (uint64_t size : {uint64_t{kMaxFileSize + 1}, uint64_t{0x100000000ull + V}}) {
        try {
            file.ExtendTable(size);
            ADD_FAILURE() << "grew to " << size;
        } catch (const ExceptionEx& e) {
            EXPECT_EQ(e.Error, syserr::FromErrno(EFBIG));
        }
    }
    EXPECT_EQ(file.MapSize, before);
    EXPECT_EQ(FileSizeOf(file.FilePath), static_cast<int64_t>(before));
    EXPECT_NE(file.pHeader, nullptr);
    EXPECT_EQ(table->Close(), 0);
    // A mapping asked past the limit at opening is refused the same way.
    EXPECT_EQ(table->Open(1, kMaxFileSize + 1), 9);
}

TEST(DBLiteFile, NamesAndDeletion)
{
    EXPECT_EQ(TDBLiteFile::GetFileName(QStringLiteral("/a/DB/"), QStringLiteral("TF")), QStringLiteral("/a/DB//TF.dbl"));

    TTestDir dir;
    EXPECT_TRUE(TDBLiteFile::DeleteObject(dir.Path(), QStringLiteral("TF"))); // nothing there
    auto table = MakeTestTable(dir.Path());
    ASSERT_EQ(table->Create(TDBOverwrite::No), 0);
    {
        TSysFault fault(&TDBLiteSysCalls::Unlink, &TSysFault::Unlink, 1, EACCES);
        EXPECT_FALSE(TDBLiteFile::DeleteObject(dir.Path(), QStringLiteral("TF")));
    }
    EXPECT_TRUE(QFileInfo::exists(table->File.FilePath));
    EXPECT_TRUE(TDBLiteFile::DeleteObject(dir.Path(), QStringLiteral("TF")));
    EXPECT_FALSE(QFileInfo::exists(table->File.FilePath));
}
