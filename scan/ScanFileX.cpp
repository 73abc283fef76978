#include "scan/ScanFileX.h"

#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "platform/ReadPause.h"
#include "scan/Scan.h"
#include "settings/Settings.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

constexpr QLatin1String kSourceUnit("ScanFileX");

namespace {

// A step whose failure costs only the items it reads: what it raises is logged, and it
// counts as false.
template <class F>
bool Contained(const char* function, F&& step)
{
    try {
        return step();
    } catch (const ExceptionEx& e) {
        LogWriteException(e);
    } catch (const std::exception& e) {
        ::LogWrite(kSourceUnit, __LINE__, function, QString::fromUtf8(e.what()), llError, QString(), -1);
    } catch (...) {
        ::LogWrite(kSourceUnit, __LINE__, function, QStringLiteral("Exception ..."), llError, QString(), -1);
    }
    return false;
}

bool InGroup(const TScanItem* item) { return item->GridState && item->GridState->Group; }

std::pair<uint64_t, uint64_t> FileOf(const TScanItem* item) { return {item->IdentityDevice, item->IdentityInode}; }

// Checksum 1 covers this much of a file; beyond it checksum 2 tells files apart.
constexpr uint64_t kHeadBytes = 4096;

// A run with this many files to read lends idle workers' places to helpers, a slice at a time.
constexpr size_t kAlongsideMin = 128;
constexpr size_t kAlongsideSlice = 4096;
constexpr uint64_t kAlongsideBytes = uint64_t(256) << 20;
constexpr uint64_t kAlongsideSmallRead = uint64_t(64) << 10;
constexpr int32_t kAlongsideMaxHelpers = 15;
// A file up to this size gives both checksums from one open: reading the rest costs less than
// opening it again should its checksum 1 meet another's.
constexpr uint64_t kBothAtOnce = 16384;

struct TChainKey {
    uint64_t Size;
    uint64_t Checksum;
    bool operator==(const TChainKey&) const = default;
};

struct TChainKeyHash {
    size_t operator()(const TChainKey& k) const
    {
        return std::hash<uint64_t>()(k.Checksum ^ (k.Size * 0x9e3779b97f4a7c15ull));
    }
};

} // namespace

// The pause of a slice that helpers read beside the worker. A helper stops where it is, inside
// its file or between two, while the worker's pause is asked; the worker counts its pause only
// once every helper still reading has stopped, so that a paused pool reads nothing; and the
// helpers go on once the worker woke. Helpers stop only while the worker's pause is asked or
// held, and the worker wakes them after each of its pauses, stopped or not.
class TSlicePause {
public:
    explicit TSlicePause(const std::atomic<int32_t>& pauseState) : mPauseState(pauseState) {}

    void HelperBegins() { Change([&] { ++mRunning; }); }
    void HelperEnds() { Change([&] { --mRunning; }); }

    // On a helper.
    void HelperPoint(const std::function<bool()>& stopped)
    {
        std::unique_lock<std::mutex> lock(mLock);
        if (mPauseState.load() == 0 || stopped()) return;
        const uint64_t wake = mWakes;
        ++mStopped;
        mChanged.notify_all();
        mChanged.wait(lock, [&] { return mWakes != wake; });
        --mStopped;
    }

    // On the worker, within its own reads: pause is its pause point.
    void WorkerPoint(const std::function<void()>& pause)
    {
        if (mPauseState.load() != 1) return;
        {
            std::unique_lock<std::mutex> lock(mLock);
            mChanged.wait(lock, [&] { return mStopped == mRunning; });
        }
        pause();
        Change([&] { ++mWakes; });
    }

    // On the worker once its share is read: until the helpers ended, pausing with them meanwhile.
    void WaitForHelpers(const std::function<void()>& pause)
    {
        std::unique_lock<std::mutex> lock(mLock);
        for (;;) {
            mChanged.wait(lock, [&] { return mRunning == 0 || (mStopped == mRunning && mPauseState.load() == 1); });
            if (mRunning == 0) return;
            lock.unlock();
            pause();
            lock.lock();
            ++mWakes;
            mChanged.notify_all();
        }
    }

private:
    template <class F>
    void Change(F&& change)
    {
        const std::lock_guard<std::mutex> guard(mLock);
        change();
        mChanged.notify_all();
    }

    const std::atomic<int32_t>& mPauseState;
    std::mutex mLock;
    std::condition_variable mChanged;
    int32_t mRunning = 0; // helpers that have not ended
    int32_t mStopped = 0; // of them, those that wait at their pause point
    uint64_t mWakes = 0;
};

TGroupIdentities::TFiles& TGroupIdentities::FilesOf(const TGroupItems& group)
{
    const auto [at, added] = mFiles.try_emplace(&group);
    if (added)
        for (TScanItem* member : group.Items)
            if (member->IdentityInode != 0) at->second.try_emplace(FileOf(member), member);
    return at->second;
}

// Another path of a file that already stands in the group is never shown as its duplicate.
TScanItem* TGroupIdentities::Shares(const TGroupItems& group, const TScanItem* item)
{
    if (item->IdentityInode == 0) return nullptr;
    const TFiles& files = FilesOf(group);
    const auto at = files.find(FileOf(item));
    return at == files.end() ? nullptr : at->second;
}

bool TGroupIdentities::SharesAndNamed(const TGroupItems& group, const TScanItem* item)
{
    TScanItem* member = Shares(group, item);
    if (member) AddOtherName(member, item);
    return member != nullptr;
}

void TGroupIdentities::Added(const TGroupItems& group, TScanItem* item)
{
    if (item->IdentityInode != 0) FilesOf(group).try_emplace(FileOf(item), item);
}

// ---- pool ----

TScanFileX::TScanFileX(TScan& scan, uint8_t mediaType, const TDiskGroups& diskGroups)
    : TContentPool(scan, mediaType, diskGroups)
{
    // Several workers make groups at once.
    Groups.UseLock(true);
}

TScanFileX::~TScanFileX() { StopWorkersAndWait(); }

int32_t TScanFileX::LendHelpers(int32_t most)
{
    int32_t lent = Lent.load();
    int32_t given = 0;
    do {
        given = most - lent;
        if (given <= 0) return 0;
    } while (!Lent.compare_exchange_weak(lent, lent + given));
    return given;
}

TContentWorker* TScanFileX::NewWorker(int32_t index) { return NewThread<TScanFileXTh>(Scan(), *this, index); }

// ---- worker ----

TScanFileXTh::TScanFileXTh(TScan& scan, TScanFileX& pool, int32_t index)
    : TContentWorker(scan, pool, index), Pool(&pool)
{
    SetFreeOnTerminate(true);
    SetLogging(false);
    SetPriority(int32_t(settings::STP_F.load()));
}

TScanFileXTh::~TScanFileXTh()
{
    // The pool and the scan may be gone once the end is reported: everything else first.
    if (mRegistered)
        if (IItemRowStore* store = Scan->RowStore()) store->UnregisterThread();
    if (Request.Device) Request.Device->ThreadEnded(Request.First);
    Request.Device = nullptr;
    Batch.reset();
    if (CrashFlag) {
        SV_LOG(QStringLiteral("Thread crash!"), llError, QString(), -1);
        ReportEnd(4);
    } else {
        ReportEnd(3);
    }
}

void TScanFileXTh::Execute()
{
    // Linux has no apartment to enter: the work loop runs at once.
    ExecuteLogged([this] { Run(); }, QStringLiteral("Exception..."));
}

void TScanFileXTh::Run()
{
    const TReadPauseScope readPause([this] { ReadPause(); });
    if (IItemRowStore* store = Scan->RowStore()) {
        store->RegisterThread();
        mRegistered = true;
    }
    const bool representatives = Pool->NonTransitive != 0;
    const bool explicitList = Scan->Parameters().SearchFilesMode != 0;
    while (!Terminated()) {
        if (!PausePoint()) break;
        if (!Pool->GetRanges(Request)) break;
        if (!representatives && Pool->Criteria().bCompareContentWithSameCRC2) ReadNewFiles();
        for (const auto& [first, last] : Request.Ranges) {
            if (explicitList && !RangeHasListedItem(first, last)) continue;
            if (representatives)
                RepresentativesLoop(first, last);
            else
                PairwiseLoop(first, last);
            if (Terminated()) break;
        }
        if (!Terminated() && Batch) Scan->PushGroups(std::move(Batch));
    }
    // Stopped with groups still pending: they stay in the pool but never reach the grid.
    Batch.reset();
    UngroupedList = {};
    GroupedList = {};
    CrashFlag = 0;
}

bool TScanFileXTh::RangeHasListedItem(int32_t first, int32_t last) const
{
    const auto& items = *Request.Items;
    for (int32_t i = first; i <= last; ++i)
        if (items[size_t(i)]->FromExplicitList) return true;
    return false;
}

TGroupBatch& TScanFileXTh::OpenBatch()
{
    if (!Batch) {
        Batch = std::make_unique<TGroupBatch>();
        Batch->Init(Pool->MediaType);
    }
    return *Batch;
}

void TScanFileXTh::PairwiseLoop(int32_t first, int32_t last)
{
    const auto& items = *Request.Items;
    ItemsTreated += last - first + 1;
    Identities.Clear();
    // With contents compared only items of one chain can pair, so a long run costs no more
    // than its checksums; the pairs are tried in the same order as without chains. A file
    // that meets no other in its run is never read, with chains or without.
    int32_t open = 0;
    for (int32_t k = first; k <= last && open < 3; ++k)
        open += TScanItem::NeedsAnalysis(items[size_t(k)]) && !InGroup(items[size_t(k)]);
    if (open < 2) return;
    std::vector<int32_t> next;
    const bool chained = Pool->Criteria().bCompareContentWithSameCRC2 != 0 && open > 2;
    if (chained && !ChainByChecksums(first, last, next)) return;
    const auto after = [&](int32_t j) {
        if (!chained) return j + 1;
        const int32_t k = next[size_t(j - first)];
        return k < 0 ? last + 1 : first + k;
    };
    std::vector<TScanItem*> otherNames;
    for (int32_t i = first; i < last; ++i) {
        CurrentGroup = nullptr;
        otherNames.clear();
        TScanItem* a = items[size_t(i)];
        if (!TScanItem::NeedsAnalysis(a) || InGroup(a)) continue;
        for (int32_t j = after(i); j <= last; j = after(j)) {
            TScanItem* b = items[size_t(j)];
            if (!TScanItem::NeedsAnalysis(b) || InGroup(b)) continue;
            if (!PausePoint()) return;
            if (TScanItem::SameIdentity(a, b)) {
                otherNames.push_back(b);
                continue;
            }
            if (Test2Items(a, b)) {
                if (!CurrentGroup) {
                    CurrentGroup = FoundGroup(a, b, i);
                    OpenBatch().Add(CurrentGroup);
                } else if (!Identities.SharesAndNamed(*CurrentGroup, b)) {
                    CurrentGroup->AddItem(b);
                    Identities.Added(*CurrentGroup, b);
                }
            }
            // Its file could not be read: it matches nothing more.
            if (!TScanItem::NeedsAnalysis(a)) break;
        }
        if (CurrentGroup)
            for (const TScanItem* name : otherNames) AddOtherName(a, name);
    }
}

bool TScanFileXTh::FetchChecksum(TScanItem* item, int32_t which)
{
    Contained("FetchChecksum", [&] {
        TScanItem::RetreiveData(item, which, 100, &Pool->StopFlag);
        return true;
    });
    NoteRead(item);
    return item->State != isFailed && TScanItem::HasChecksum(item, which);
}

void TScanFileXTh::NoteRead(const TScanItem* item) const
{
    if (!item->Device || TScanItem::ContentSize(item) < Pool->LargeFile) return;
    if (item->State == isFailed || TScanItem::HasChecksum(item, 2)) item->Device->LargeFileRead(item);
}

void TScanFileXTh::ReadPause()
{
    if (Pool->AtReadPause) Pool->AtReadPause();
    if (PauseState.load() != 1) return;
    // Named while paused are only the files still to read.
    for (const TScanItem* item : mComparing)
        if (item) NoteRead(item);
    if (mSlice) mSlice->WorkerPoint([this] { PausePoint(); });
    else PausePoint();
}

bool TScanFileXTh::ChainByChecksums(int32_t first, int32_t last, std::vector<int32_t>& next)
{
    const auto& items = *Request.Items;
    next.assign(size_t(last - first + 1), -1);
    std::unordered_map<TChainKey, int32_t, TChainKeyHash> tails;
    const auto link = [&](const TChainKey& key, int32_t k) {
        const auto [tail, added] = tails.try_emplace(key, k);
        if (added) return true;
        next[size_t(tail->second)] = k;
        tail->second = k;
        return false;
    };
    const auto stopped = [&] { return Terminated() || Pool->StopFlag.load() != 0; };
    // Read alongside already, or now; a file read once is never read again, its fault logged once.
    std::vector<uint8_t> tried;
    const auto checksum = [&](int32_t k, int32_t which) {
        TScanItem* item = items[size_t(first + k)];
        if (!tried.empty() && tried[size_t(k)]) return item->State != isFailed && TScanItem::HasChecksum(item, which);
        return FetchChecksum(item, which);
    };
    // Chains by size and checksum 1; a file that cannot be read stands alone.
    std::vector<int32_t> todo;
    for (int32_t k = 0; k <= last - first; ++k)
        if (TScanItem::NeedsAnalysis(items[size_t(first + k)]) && !InGroup(items[size_t(first + k)])) todo.push_back(k);
    ReadChecksumsAlongside(first, todo, 1, tried);
    std::vector<int32_t> heads;
    for (const int32_t k : todo) {
        TScanItem* item = items[size_t(first + k)];
        if (!PausePoint()) return false;
        if (!checksum(k, 1)) {
            if (stopped()) return false;
            continue;
        }
        if (link({TScanItem::ContentSize(item), item->Checksum1}, k)) heads.push_back(k);
    }
    // Chains of files longer than the head split again by checksum 2.
    todo.clear();
    for (const int32_t head : heads) {
        if (next[size_t(head)] < 0 || TScanItem::ContentSize(items[size_t(first + head)]) <= kHeadBytes) continue;
        for (int32_t k = head; k >= 0; k = next[size_t(k)]) todo.push_back(k);
    }
    tried.clear();
    ReadChecksumsAlongside(first, todo, 2, tried);
    std::vector<int32_t> chain;
    for (const int32_t head : heads) {
        if (next[size_t(head)] < 0 || TScanItem::ContentSize(items[size_t(first + head)]) <= kHeadBytes) continue;
        chain.clear();
        for (int32_t k = head; k >= 0; k = next[size_t(k)]) chain.push_back(k);
        tails.clear();
        for (const int32_t k : chain) {
            next[size_t(k)] = -1;
            if (!PausePoint()) return false;
            if (!checksum(k, 2)) {
                if (stopped()) return false;
                continue;
            }
            link({0, items[size_t(first + k)]->Checksum2}, k);
        }
    }
    return !stopped();
}

void TScanFileXTh::ReadChecksumsAlongside(int32_t first, const std::vector<int32_t>& todo, int32_t which,
                                          std::vector<uint8_t>& tried)
{
    if (todo.size() < kAlongsideMin || !Request.Device) return;
    const auto& items = *Request.Items;
    std::vector<int32_t> left;
    for (const int32_t k : todo)
        if (!TScanItem::HasChecksum(items[size_t(first + k)], which) && items[size_t(first + k)]->State != isFailed)
            left.push_back(k);
    if (left.size() < kAlongsideMin) return;
    // A run has one size: what one file costs to read tells how many make a slice.
    const uint64_t size = TScanItem::ContentSize(items[size_t(first + left.front())]);
    const uint64_t perFile = std::max<uint64_t>(1, which == 1 ? std::min(size, kHeadBytes) : size - std::min(size, kHeadBytes));
    // The disk group's limit holds for helpers too: a spinning disk is read by one thread. Small
    // reads take one helper only: each file's row is written under the table's one write lock,
    // and more threads queue for it longer than they read (200,000 files of 64 bytes: one
    // helper about 25 % faster than none, seven 30 % slower).
    const int32_t most = std::min(Request.Device->ThreadLimit - 1, perFile < kAlongsideSmallRead ? 1 : kAlongsideMaxHelpers);
    tried.assign(size_t(*std::max_element(todo.begin(), todo.end())) + 1, 0);
    SpreadSlices(left.size(), perFile, most, [&](size_t i) {
        FetchChecksum(items[size_t(first + left[i])], which);
        tried[size_t(left[i])] = 1;
    }, {});
}

void TScanFileXTh::ReadNewFiles()
{
    const auto& items = *Request.Items;
    const bool explicitList = Scan->Parameters().SearchFilesMode != 0;
    std::vector<TScanItem*> fresh;
    uint64_t bytes = 0;
    for (const auto& [first, last] : Request.Ranges) {
        if (explicitList && !RangeHasListedItem(first, last)) continue;
        // Only a run with two files to compare is read, as the comparison would read it.
        const size_t from = fresh.size();
        int32_t open = 0;
        for (int32_t k = first; k <= last; ++k) {
            TScanItem* item = items[size_t(k)];
            if (!TScanItem::NeedsAnalysis(item) || InGroup(item)) continue;
            ++open;
            if (item->RowId == 0 && item->State != isFailed && !TScanItem::HasChecksum(item, 1)) fresh.push_back(item);
        }
        if (open < 2) fresh.resize(from);
        else bytes += uint64_t(fresh.size() - from) * std::min(TScanItem::ContentSize(items[size_t(first)]), kBothAtOnce);
    }
    if (fresh.empty()) return;
    // Helpers only in places no worker holds: they read and touch no table.
    int32_t idle = 0;
    if (Request.Device && fresh.size() >= kAlongsideMin) {
        std::lock_guard<std::mutex> guard(Request.Device->Lock);
        idle = Request.Device->ThreadLimit - Request.Device->WorkingThreads;
    }
    std::vector<uint8_t> begun(fresh.size(), 0);
    // Asked once: the log's state is shared by every thread, and asking per file costs them.
    const bool logItems = LogKeepsLevel(llInfoData);
    SpreadSlices(
        fresh.size(), std::max<uint64_t>(1, bytes / fresh.size()), std::min(idle, kAlongsideMaxHelpers),
        [&](size_t i) {
            TScanItem* item = fresh[i];
            const uint64_t size = TScanItem::ContentSize(item);
            begun[i] = 1;
            Contained("ReadNewFiles", [&] {
                TScanItem::ChecksumForNewRow(item, size > kHeadBytes && size <= kBothAtOnce ? 12 : 1, &Pool->StopFlag,
                                             logItems);
                return true;
            });
            if (Pool->AfterNewFileRead) Pool->AfterNewFileRead(item);
        },
        [&](size_t from, size_t to) {
            // Every file begun gets its row, read or failed, as when each was stored on its own.
            std::vector<TScanItem*> slice;
            for (size_t i = from; i < to; ++i)
                if (begun[i]) slice.push_back(fresh[i]);
            if (!slice.empty()) TScanItem::InsertNewRows(slice);
        });
}

void TScanFileXTh::SpreadSlices(size_t count, uint64_t perFile, int32_t most, const std::function<void(size_t)>& step,
                                const std::function<void(size_t, size_t)>& done)
{
    const std::function<bool()> stopped = [&] { return Terminated() || Pool->StopFlag.load() != 0; };
    // In slices, so that the rows of a slice are stored together; a pause comes within one.
    for (size_t from = 0; from < count;) {
        if (!PausePoint() || stopped()) return;
        const int32_t helpers = most > 0 ? Pool->LendHelpers(most) : 0;
        const size_t length = std::max<size_t>(size_t(helpers) + 1, std::min<uint64_t>(kAlongsideSlice, kAlongsideBytes / perFile));
        const size_t to = std::min(count, from + length);
        std::atomic<size_t> at{from};
        std::atomic<int64_t> byHelpers{0};
        const auto work = [&](bool helper) {
            // Between two files as within one: each thread's read pause point.
            for (ReadPausePoint(); !stopped(); ReadPausePoint()) {
                const size_t i = at++;
                if (i >= to) break;
                step(i);
                if (helper) ++byHelpers;
            }
        };
        TSlicePause slice(PauseState);
        std::vector<std::thread> threads;
        threads.reserve(size_t(std::max(helpers, 0)));
        try {
            for (int32_t h = 0; h < helpers; ++h) {
                slice.HelperBegins();
                try {
                    threads.emplace_back([&] {
                        const TReadPauseScope readPause([&] {
                            if (Pool->AtReadPause) Pool->AtReadPause();
                            slice.HelperPoint(stopped);
                        });
                        IItemRowStore* store = Scan->RowStore();
                        if (store) store->RegisterThread();
                        work(true);
                        if (store) store->UnregisterThread();
                        slice.HelperEnds();
                    });
                } catch (const std::system_error&) {
                    slice.HelperEnds();
                    throw;
                }
            }
        } catch (const std::system_error&) {
            // No thread to be had: those that started and this worker read the slice.
        }
        mSlice = &slice;
        work(false);
        slice.WaitForHelpers([this] { PausePoint(); });
        mSlice = nullptr;
        for (std::thread& thread : threads) thread.join();
        if (helpers > 0) Pool->Lent -= helpers;
        Pool->ReadAlongside += byHelpers.load();
        if (done) done(from, to);
        from = to;
    }
}

void TScanFileXTh::RepresentativesLoop(int32_t first, int32_t last)
{
    const auto& items = *Request.Items;
    UngroupedList.clear();
    GroupedList.clear();
    Identities.Clear();
    ItemsTreated += last - first + 1;
    for (int32_t i = first; i <= last; ++i) {
        CurrentGroup = nullptr;
        TScanItem* a = items[size_t(i)];
        if (!TScanItem::NeedsAnalysis(a)) continue;
        bool joinedEarlier = false, named = false;
        for (TScanItem* g : GroupedList) {
            TGroupItems* group = g->GridState->Group;
            // Another name of a file the group holds: shown in that member's hint.
            if ((named = Identities.SharesAndNamed(*group, a))) break;
            if (!Test2Items(a, g)) continue;
            group->AddItem(a);
            Identities.Added(*group, a);
            OpenBatch().AddJoinedItem(a);
            joinedEarlier = true;
            break;
        }
        if (named) {
            if (!PausePoint()) return;
            continue;
        }
        for (size_t k = 0; k < UngroupedList.size();) {
            TScanItem* u = UngroupedList[k];
            if (!Test2Items(a, u)) {
                ++k;
                continue;
            }
            if (TGroupItems* group = InGroup(a) ? a->GridState->Group : nullptr) {
                if (Identities.SharesAndNamed(*group, u)) {
                    ++k;
                    continue;
                }
                group->AddItem(u);
                Identities.Added(*group, u);
                if (joinedEarlier) OpenBatch().AddJoinedItem(u);
            } else {
                OpenBatch().Add(FoundGroup(a, u, i));
            }
            UngroupedList.erase(UngroupedList.begin() + ptrdiff_t(k));
            GroupedList.push_back(u);
        }
        (InGroup(a) ? GroupedList : UngroupedList).push_back(a);
        if (!PausePoint()) return;
    }
}

bool TScanFileXTh::Test2Items(TScanItem* first, TScanItem* second)
{
    mComparing = {first, second};
    const bool same = Contained("Test2Items", [&] {
        if (!TScanItem::CompareProperties(first, second) || !TScanItem::CompareMetadata(first, second)) return false;
        const TSearchCriteria& criteria = Pool->Criteria();
        if (criteria.bModeMediaAsModeFileX && !TScanItem::CompareMediaProperties(first, second)) return false;
        if (criteria.bCompareContentWithSameCRC2) return TScanItem::CompareChecksums(first, second, 100, &Pool->StopFlag);
        return true;
    });
    mComparing = {};
    NoteRead(first);
    NoteRead(second);
    return same;
}

TGroupItems* TScanFileXTh::FoundGroup(TScanItem* a, TScanItem* b, int32_t at)
{
    TGroupItems* group = Pool->NewGroup(a, b);
    // A group's members all stand in one run of equal keys, so a group is final when its run is
    // through: it is shown then, and its first member's place in the sorted list is its place.
    group->FoundAt = (uint64_t(Pool->DeviceIndex(Request.Device)) << 32) | uint32_t(at);
    return group;
}
