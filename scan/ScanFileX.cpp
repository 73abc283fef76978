#include "scan/ScanFileX.h"

#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "scan/Scan.h"

#include <algorithm>

constexpr QLatin1String kSourceUnit("ScanFileX");

namespace {

bool InGroup(const TScanItem* item) { return item->GridState && item->GridState->Group; }

// Another path of a file that already stands in the group: never shown as its duplicate.
bool SharesFile(const TGroupItems& group, const TScanItem* item)
{
    return std::any_of(group.Items.begin(), group.Items.end(),
                       [item](const TScanItem* member) { return TScanItem::SameIdentity(member, item); });
}

} // namespace

// ---- pool ----

TScanFileX::TScanFileX(TScan& scan, uint8_t mediaType, const TDiskGroups& diskGroups)
    : TContentPool(scan, mediaType, diskGroups)
{
    // Several workers make groups at once.
    Groups.UseLock(true);
}

TScanFileX::~TScanFileX() { StopWorkersAndWait(); }

TContentWorker* TScanFileX::NewWorker(int32_t index) { return NewThread<TScanFileXTh>(Scan(), *this, index); }

// ---- worker ----

TScanFileXTh::TScanFileXTh(TScan& scan, TScanFileX& pool, int32_t index)
    : TContentWorker(scan, pool, index), Pool(&pool)
{
    SetFreeOnTerminate(true);
    SetLogging(false);
}

TScanFileXTh::~TScanFileXTh()
{
    // The pool and the scan may be gone once the end is reported: everything else first.
    if (mRegistered)
        if (IItemRowStore* store = GetItemRowStore()) store->UnregisterThread();
    if (Request.Device) Request.Device->ThreadEnded();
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
    SV_LOG(QStringLiteral("Starting thread"), llInfo, QStringLiteral("ThreadIndex:") + QString::number(Index), -1);
    // Linux has no apartment to enter: the work loop runs at once.
    try {
        Run();
    } catch (const ExceptionEx& e) {
        LogWriteException(e);
        Terminate();
    } catch (const std::exception& e) {
        SV_LOG(QString::fromUtf8(e.what()), llError, QString(), -1);
        Terminate();
    } catch (...) {
        SV_LOG(QStringLiteral("Exception..."), llError, QString(), -1);
        Terminate();
    }
    SV_LOG(QStringLiteral("Ending thread"), llInfo, QString::number(ItemsTreated) + QStringLiteral(" items treated."),
           -1);
}

void TScanFileXTh::Run()
{
    if (IItemRowStore* store = GetItemRowStore()) {
        store->RegisterThread();
        mRegistered = true;
    }
    const bool representatives = Pool->NonTransitive != 0;
    const bool explicitList = Scan->Parameters().SearchFilesMode != 0;
    while (!Terminated()) {
        if (!PausePoint()) break;
        if (!Pool->GetRanges(Request)) break;
        for (const auto& [first, last] : Request.Ranges) {
            if (explicitList && !RangeHasListedItem(first, last)) continue;
            if (representatives)
                RepresentativesLoop(first, last);
            else
                PairwiseLoop(first, last);
            if (Terminated()) break;
        }
        if (!Terminated() && Batch) SyncPushGroups();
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
    for (int32_t i = first; i < last; ++i) {
        CurrentGroup = nullptr;
        TScanItem* a = items[size_t(i)];
        if (!TScanItem::NeedsAnalysis(a) || InGroup(a)) continue;
        for (int32_t j = i + 1; j <= last; ++j) {
            TScanItem* b = items[size_t(j)];
            if (!TScanItem::NeedsAnalysis(b) || InGroup(b)) continue;
            if (!PausePoint()) return;
            if (Test2Items(a, b)) {
                if (!CurrentGroup) {
                    CurrentGroup = Pool->NewGroup(a, b);
                    OpenBatch().Add(CurrentGroup);
                } else if (!SharesFile(*CurrentGroup, b)) {
                    CurrentGroup->AddItem(b);
                }
            }
            // Its file could not be read: it matches nothing more.
            if (!TScanItem::NeedsAnalysis(a)) break;
        }
    }
}

void TScanFileXTh::RepresentativesLoop(int32_t first, int32_t last)
{
    const auto& items = *Request.Items;
    UngroupedList.clear();
    GroupedList.clear();
    ItemsTreated += last - first + 1;
    for (int32_t i = first; i <= last; ++i) {
        CurrentGroup = nullptr;
        TScanItem* a = items[size_t(i)];
        if (!TScanItem::NeedsAnalysis(a)) continue;
        bool joinedEarlier = false;
        for (TScanItem* g : GroupedList) {
            TGroupItems* group = g->GridState->Group;
            if (SharesFile(*group, a) || !Test2Items(a, g)) continue;
            group->AddItem(a);
            OpenBatch().AddJoinedItem(a);
            joinedEarlier = true;
            break;
        }
        for (size_t k = 0; k < UngroupedList.size();) {
            TScanItem* u = UngroupedList[k];
            if (!Test2Items(a, u)) {
                ++k;
                continue;
            }
            if (TGroupItems* group = InGroup(a) ? a->GridState->Group : nullptr) {
                if (SharesFile(*group, u)) {
                    ++k;
                    continue;
                }
                group->AddItem(u);
                if (joinedEarlier) OpenBatch().AddJoinedItem(u);
            } else {
                OpenBatch().Add(Pool->NewGroup(a, u));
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
    try {
        if (!TScanItem::CompareProperties(first, second) || !TScanItem::CompareMetadata(first, second)) return false;
        const TSearchCriteria& criteria = Pool->Criteria();
        if (criteria.bModeMediaAsModeFileX && !TScanItem::CompareMediaProperties(first, second)) return false;
        if (criteria.bCompareContentWithSameCRC2) return TScanItem::CompareChecksums(first, second, 100, &Pool->StopFlag);
        return true;
    } catch (const ExceptionEx& e) {
        LogWriteException(e);
    } catch (const std::exception& e) {
        SV_LOG(QString::fromUtf8(e.what()), llError, QString(), -1);
    } catch (...) {
        SV_LOG(QStringLiteral("Exception ..."), llError, QString(), -1);
    }
    return false;
}

void TScanFileXTh::SyncPushGroups()
{
    // The scan queues the batch for the main thread, so the worker neither waits for the grid
    // nor blocks a main thread that takes the scan's Lock to stop it.
    Scan->PushGroups(std::move(Batch));
}
