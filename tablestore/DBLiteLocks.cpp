// Row locks. A row lock is the holder's worker token in the row's LockId: it keeps a row for
// one thread across long work done outside the table's lock. The free row is seen under the
// read side and claimed under the write passage with a second look, so two threads that both
// see it free cannot both take it. The wait sleeps outside the table's lock, so the holder
// can still write its results and unlock.
//
// A token is handed out once per thread and run, so a lock left by a thread that ended is
// never taken for the lock of a new thread that the system gave the same id.
#include "tablestore/DBLite.h"

#include "tablestore/DBLiteLog.h"

#include <chrono>
#include <thread>

using namespace dblite;

namespace {

std::atomic<uint32_t> gLastWorkerToken{0};

// Yields this many times before a busy row costs a millisecond's sleep per look: rows held
// briefly are had at once, rows held for a whole analysis do not burn a core.
constexpr int kYieldsBeforeSleeping = 64;

} // namespace

uint32_t DBLiteWorkerToken()
{
    thread_local uint32_t token = 0;
    while (token == 0) token = gLastWorkerToken.fetch_add(1) + 1;
    return token;
}

TDBTable::TRowLockAnswer TDBTable::LockRowFor(uint64_t rowId, uint32_t waitMs, const TDBStopRequest& stop)
{
    if (rowId == 0) return TRowLockAnswer::Refused;
    const uint32_t token = DBLiteWorkerToken();
    for (int attempt = 0;; ++attempt) {
        uint32_t holder;
        {
            std::shared_lock<TRMWLockEx2> read(Lock);
            holder = File.GetRowHeader(rowId)->LockId;
        }
        if (holder == token) return TRowLockAnswer::HeldAlready; // waiting would wait for itself
        if (holder == 0) {
            TDBWritePassage write(*this);
            TDBRowHeader* row = File.GetRowHeader(rowId);
            if (row->LockId == 0) {
                row->LockId = token;
                return TRowLockAnswer::Taken;
            }
            continue; // another thread won between the two looks: look again at once
        }
        if (waitMs == kInfinite) return TRowLockAnswer::Refused;
        if (stop && stop()) return TRowLockAnswer::Refused;
        if (waitMs == 0 && attempt < kYieldsBeforeSleeping)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(waitMs == 0 ? 1 : waitMs));
    }
}

bool TDBTable::LockRow(uint64_t rowId, uint32_t waitMs, const TDBStopRequest& stop)
{
    return LockRowFor(rowId, waitMs, stop) != TRowLockAnswer::Refused;
}

bool TDBTable::UnlockRow(uint64_t rowId, TDBForceUnlock force)
{
    if (rowId == 0) return false;
    TDBWritePassage write(*this);
    TDBRowHeader* row = File.GetRowHeader(rowId);
    if (row->Status != kRowNormal) return false;
    const bool locked = row->LockId != 0;
    if (force == TDBForceUnlock::Yes || row->LockId == DBLiteWorkerToken()) row->LockId = 0;
    return locked;
}

TDBRowLock::TDBRowLock(TDBTable& table, uint64_t rowId, uint32_t waitMs, const TDBStopRequest& stop)
    : mTable(table), mRowId(rowId)
{
    const auto answer = mTable.LockRowFor(rowId, waitMs, stop);
    mHeld = answer != TDBTable::TRowLockAnswer::Refused;
    mOwnsLock = answer == TDBTable::TRowLockAnswer::Taken;
}

void TDBRowLock::Release()
{
    if (!mHeld) return;
    mHeld = false;
    if (!mOwnsLock) return; // an outer holder of the row lets it go itself
    try {
        mTable.UnlockRow(mRowId);
    } catch (const ExceptionEx& e) {
        // The next opening's integrity walk clears a lock that could not be undone here.
        LogWriteException(e);
    }
}
