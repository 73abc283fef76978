#pragma once
// TDBRowWalk: the table's rows in file order, for the calling thread, each one checked before
// it is handed out. A row comes out only when its header and data lie inside its view and the
// mapping, its status is normal or link, a normal row's size is within the table's limits,
// its next offset spans its data and stays in the view, its back link matches the chain, and
// it lies at or before the header's last row. The walk stops at the first row that fails, so
// a damaged file can never lead it outside the mapping or into an endless loop (every step
// moves forward). It maps only views up to the last row's, so it writes nothing into the file.
//
// The caller is registered with the table's file and holds the table's lock, or opens it.
#include "tablestore/DBLiteFile.h"
#include "tablestore/DBLiteFormat.h"

#include <cstdint>

class TDBTable;

class TDBRowWalk {
public:
    enum class TFault { None, Row, BackLink, FirstBackLink };

    explicit TDBRowWalk(TDBTable& table);

    // The next sound row, or null at the end of the rows or at the first fault.
    dblite::TDBRowHeader* Next();

    uint64_t RowID() const { return mRow; }
    // The end of the handed-out row's view, as a file offset.
    uint64_t ViewEnd() const { return mViewEnd; }
    TFault Fault() const { return mFault; }
    // Whether the header's last row and search row were met as row starts.
    bool MetLast() const { return mMetLast; }
    bool MetSearch() const { return mMetSearch; }

private:
    dblite::TDBRowHeader* Visit();
    dblite::TDBRowHeader* Fail(TFault fault);

    TDBLiteFile& mFile;
    const uint32_t mMinRowSize;
    const uint32_t mMaxRowSize;
    const uint64_t mLast;
    const uint64_t mSearch;
    uint64_t mRow = 0;      // the row to visit next, then the row handed out
    uint64_t mPrevRow = 0;  // the row handed out before it
    uint64_t mViewEnd = 0;  // end of the current row's view within the mapping
    uint16_t mNextOff = 0;  // next offset of the row handed out
    uint16_t mCameBy = 0;   // the next offset that led here; 0 at a view's first row
    bool mStarted = false;
    bool mDone = false;
    bool mMetLast = false;
    bool mMetSearch = false;
    TFault mFault = TFault::None;
};
