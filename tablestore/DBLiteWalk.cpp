#include "tablestore/DBLiteWalk.h"

#include "tablestore/DBLite.h"

#include <cstdlib>

using namespace dblite;

TDBRowWalk::TDBRowWalk(TDBTable& table)
    : mFile(table.File), mMinRowSize(static_cast<uint32_t>(std::abs(table.MinRowSize))),
      mMaxRowSize(static_cast<uint32_t>(std::abs(table.MaxRowSize))), mLast(table.File.pHeader->tLastRowID),
      mSearch(table.File.pHeader->tSearchRowID), mRow(table.File.pHeader->tFirstRowID)
{
    if (mRow == 0) {
        mDone = true;
        return;
    }
    // The first row of a table never moves from the first row position.
    if (mRow != static_cast<uint64_t>(table.FirstRowOffset) || mFile.MapViewSize <= 0) Fail(TFault::Row);
}

TDBRowHeader* TDBRowWalk::Fail(TFault fault)
{
    mFault = fault;
    mDone = true;
    return nullptr;
}

TDBRowHeader* TDBRowWalk::Next()
{
    if (mDone) return nullptr;
    if (mStarted) {
        const uint16_t next = mNextOff;
        mPrevRow = mRow;
        if (next != 0) {
            mRow += next; // checked to stay in the view when the row was visited
            mCameBy = next;
        } else {
            const auto viewSize = static_cast<uint64_t>(mFile.MapViewSize);
            const uint64_t nextView = (mRow / viewSize + 1) * viewSize;
            if (mRow == mLast || nextView >= mFile.MapSize) {
                mDone = true;
                return nullptr;
            }
            mRow = nextView;
            mCameBy = 0;
        }
    }
    mStarted = true;
    return Visit();
}

TDBRowHeader* TDBRowWalk::Visit()
{
    const uint64_t r = mRow;
    // Nothing after the last row belongs to the table, and views past it are never mapped.
    if (r > mLast) return Fail(TFault::Row);
    if (r >= mFile.MapSize || mFile.MapSize - r < kRowHeaderSize) return Fail(TFault::Row);
    const auto viewSize = static_cast<uint64_t>(mFile.MapViewSize);
    TDBLiteView* view = mFile.MapView(static_cast<int32_t>(r / viewSize));
    mViewEnd = static_cast<uint64_t>(view->BeginView) + view->MappedLength;
    if (r + kRowHeaderSize > mViewEnd) return Fail(TFault::Row);
    auto* row = reinterpret_cast<TDBRowHeader*>(view->pMap + (r - static_cast<uint64_t>(view->BeginView)));

    const bool first = mPrevRow == 0;
    if (first && row->uiPrevRowOff != 0) return Fail(TFault::FirstBackLink);
    const uint64_t used = kRowHeaderSize + uint64_t{row->uiRowFieldsSize};
    if (r + used > mViewEnd) return Fail(TFault::Row);
    if (row->Status != kRowNormal && row->Status != kRowLink) return Fail(TFault::Row);
    if (row->Status == kRowNormal && (used < mMinRowSize || used > mMaxRowSize)) return Fail(TFault::Row);
    const uint16_t next = row->uiNextRowOff;
    if (next != 0 && (next < used || r + next + kRowHeaderSize > mViewEnd)) return Fail(TFault::Row);
    // The first row of a view has no back link; any other points back at the row that led here.
    if (!first && row->uiPrevRowOff != mCameBy) return Fail(TFault::BackLink);

    mNextOff = next;
    if (r == mLast) mMetLast = true;
    if (r == mSearch) mMetSearch = true;
    return row;
}
