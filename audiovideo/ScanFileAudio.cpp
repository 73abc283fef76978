/*
 * Finds similar audio files by comparing signatures of 24 words of 32 bits. Each worker takes a
 * range of items from the pool, gives every item its words, from the item row store, from a
 * byte-identical twin or by decoding, and then passes the range to ManageItems. That compares each
 * item with those filed earlier under a shared key, puts matches into groups and files the item
 * for later ones. The item rows are shared between workers, so a row is locked and read again
 * before its file is decoded. A failure marks its item and is logged, and the worker goes on with
 * the next.
 */
#include "audiovideo/ScanFileAudio.h"

#include "foundation/BuildInfo.h"
#include "foundation/Crashfiles.h"
#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "platform/Messages.h"
#include "platform/ReadFile.h"
#include "scan/ItemRowStore.h"
#include "scan/Scan.h"
#include "scan/ScanParameters.h"
#include "scan/ScanTabs.h"
#include "startup/Settings.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

// Indexed by the search's Sensibility, from the loosest row to the strictest. A wider key mask
// spreads items over more buckets, so fewer pairs are compared: mask 0 puts all items under key 0,
// while 0x001F allows 32 keys.
const std::array<TAudioSensitivityLevel, 7> AudioSensitivityLevels = {{
    {0.0f, 8, 0x0000, 8, 1, 20000},
    {0.0f, 8, 0x001F, 7, 0, 17000},
    {0.0f, 8, 0x01FF, 6, 0, 14000},
    {0.0f, 8, 0xFFFF, 5, 0, 10000},
    {0.0f, 6, 0xFFFF, 3, 0, 5000},
    {0.0f, 4, 0xFFFF, 1, 0, 5000},
    {0.0f, 1, 0xFFFF, 0, 0, 0},
}};

constexpr QLatin1String kSourceUnit("ScanFileAudio");

namespace {

constexpr int32_t kAudioWords = 24;
// Only files this small get the checksum that finds a byte-identical analysed twin.
constexpr uint64_t kRecopySizeLimit = 1023999;
// IsRefusedFile recognises a missing decoder by comparing the exception's message with this text,
// so the wording must stay equal to the one raised.
const QString kNoDecoderMessage = QStringLiteral("No audio decoder for this file.");

TBlockHashes* Holder(TScanItem* item) { return static_cast<TBlockHashes*>(item->Hashes); }

TGroupItems* GroupOf(const TScanItem* item) { return item->GridState ? item->GridState->Group : nullptr; }

// Null while the item's words are not in memory; ManageItems then gives the item no key.
const uint32_t* Words(const TScanItem* item)
{
    const auto* holder = static_cast<const TBlockHashes*>(item->Hashes);
    return holder ? reinterpret_cast<const uint32_t*>(holder->Block) : nullptr;
}

} // namespace

// Build number 2 makes a pool that compares nothing: StartScan ends it at once instead of starting
// workers.
TScanFileAudio::TScanFileAudio(TScan& scan, uint8_t mediaType, const TDiskGroups& diskGroups)
    : TContentPool(scan, mediaType, diskGroups), SubHashIndex(std::make_unique<TSubHashIndex>()),
      ComparesContent(CurrentBuild().Number != 2)
{
}

// Workers use this class's index and filing table through their pool pointer. They must be gone
// before those members are destroyed, and the base destructor would run too late for that.
TScanFileAudio::~TScanFileAudio() { StopWorkersAndWait(); }

void TScanFileAudio::StartScan()
{
    if (ComparesContent) {
        TContentPool::StartScan();
        return;
    }
    // Without workers nobody would ever end the pool, and the search would wait for it forever.
    SV_LOG(QStringLiteral("No comparison for this media type"), llWarning,
           QStringLiteral("MediaType=") + QString::number(MediaType), -1);
    // No worker will report an end here, so the pool is closed by hand. Release, status and the
    // notice to the scan happen under one hold of the lock, so that another holder of it does not
    // see the pool half ended.
    std::lock_guard<std::recursive_mutex> guard(Scan().Lock);
    ReleaseAfterLastWorker();
    Status = int32_t(TScanSStatus::Ended);
    Scan().OnGroupPoolChangeStatus(TScanSStatus::Ended);
}

// The maker hands back an empty pointer when the criteria do not compare content, so such a scan
// gets no audio pool.
void InitScanFileAudioUnit()
{
    RegisterGroupPoolMaker(3, [](TScan& scan, uint8_t mediaType, const TDiskGroups& diskGroups) {
        std::unique_ptr<IGroupPool> pool;
        if (scan.Criteria().bCompareContent) pool = std::make_unique<TScanFileAudio>(scan, mediaType, diskGroups);
        return pool;
    });
}

TContentWorker* TScanFileAudio::NewWorker(int32_t index) { return NewThread<TScanFileAudioTh>(index, *this, Scan()); }

// Groups the items of one analysed range and returns the new and the enlarged groups, or null if
// nothing matched. An item is filed after its own comparisons, so it cannot meet itself and a pair
// is compared when the later of the two arrives.
std::unique_ptr<TGroupBatch> TScanFileAudio::ManageItems(const TItemRange& range)
{
    return GuardManageItems([&]() -> std::unique_ptr<TGroupBatch> {
        if (!range.Items || !SubHashIndex) return nullptr;
        auto batch = std::make_unique<TGroupBatch>();
        batch->Init(MediaType);
        const TSearchCriteria& criteria = Criteria();
        const TAudioSensitivityLevel& level = AudioSensitivityLevels[size_t(std::clamp(criteria.Sensibility, 0, 6))];
        // Without the speed switch every key is 0: each item meets every earlier one.
        const uint16_t mask = Parameters().SpeedVsAccuracy ? level.KeyMask : 0;
        const bool tags = criteria.AudioExtensions.has_value();

        const auto candidate = [&](const TScanItem* a, const TScanItem* b) {
            if (criteria.bCompareContent) {
                if (level.MinSizeRatio != 0.0f) {
                    const uint64_t sa = TScanItem::ContentSize(a), sb = TScanItem::ContentSize(b);
                    // Equal sizes skip the division, which also covers two sizes of 0.
                    const double ratio = sa == sb ? 1.0 : double(std::min(sa, sb)) / double(std::max(sa, sb));
                    if (ratio < level.MinSizeRatio) return false;
                }
                // Widened to signed 64 bits before subtracting, so the order of the two durations
                // does not matter. A difference equal to the limit still passes.
                if (std::llabs(int64_t(a->SoundDuration) - int64_t(b->SoundDuration)) > level.MaxDurationDifference)
                    return false;
            }
            if (criteria.bPropertiesCriteria && !TScanItem::CompareProperties(a, b)) return false;
            return !tags || TScanItem::CompareMetadata(a, b);
        };
        // Comes after the cheaper tests of candidate. The presence check stands first because the
        // comparison needs b's words in memory.
        const auto similar = [&](const TScanItem* a, TScanItem* b) {
            return CandidateHashesPresent(b, kAudioWords) && TScanItem::CompareAudioHashes(a, b, level.WordDistance, level.Mismatches);
        };

        std::set<uint16_t> keys;
        std::map<uint64_t, TScanItem*> grouped, free; // by filing order, each item once
        for (int32_t i = range.First; i <= range.Last && i >= 0; ++i) {
            TScanItem* a = (*range.Items)[size_t(i)];
            // Filed already: a range handed twice must not make an item its own candidate.
            if (GroupOf(a) || !TScanItem::NeedsAnalysis(a) || mFiled.contains(a)) continue;
            keys.clear();
            grouped.clear();
            free.clear();
            // Without its words in memory the item has no key: it meets nobody and is not filed.
            if (const uint32_t* words = Words(a))
                for (int32_t k = 0; k < std::min(level.KeyWords, kAudioWords); ++k) keys.insert(uint16_t(words[k] & mask));
            // Keys are a set, so words that agree under the mask cost one lookup. With mask 0x01FF
            // the word 0x12345678 gives key 0x0078. Two items become candidates by sharing one
            // key, at whatever word positions it came from.
            for (const uint16_t key : keys) {
                const TSubHashBucket* bucket = SubHashIndex->Find(key);
                if (!bucket) continue;
                for (int32_t k = 0; k < bucket->Count; ++k) {
                    TScanItem* b = bucket->Items[k];
                    if (!b || !candidate(a, b)) continue;
                    (GroupOf(b) ? grouped : free).emplace(mFiled[b], b);
                }
            }
            bool joined = false;
            // Joins the group of the earliest filed match and stops there, so an item does not end
            // up in two groups even when it resembles members of several.
            for (const auto& [order, b] : grouped) {
                if (!similar(a, b)) continue;
                GroupOf(b)->AddItem(a);
                batch->AddJoinedItem(a);
                joined = true;
                break;
            }
            // Matches that have no group yet are gathered around a. GroupOf(a) is read again in
            // each round: if a joined nothing and resembles b1 and b2, the first makes a new group
            // of a and b1, and the second is added to it.
            for (const auto& [order, b] : free) {
                if (!similar(a, b)) continue;
                if (TGroupItems* group = GroupOf(a)) {
                    group->AddItem(b);
                    if (joined) batch->AddJoinedItem(b); // a new group travels whole
                } else {
                    batch->Add(NewGroup(a, b));
                }
            }
            // The table's size before the insertion is the filing number: 0, 1, 2 and so on.
            // Grouped items are filed too, so that later ones can find their group.
            if (!keys.empty()) mFiled.emplace(a, mFiled.size());
            for (const uint16_t key : keys) SubHashIndex->Add(key, a);
        }
        if (batch->IsEmpty()) return nullptr;
        return batch;
    });
}

// ---- worker ----

TScanFileAudioTh::TScanFileAudioTh(int32_t index, TScanFileAudio& pool, TScan& scan)
    : TContentWorker(scan, pool, index), GroupPool(&pool)
{
    SetFreeOnTerminate(true);
    SetPriority(int32_t(settings::STP_F.load()));
}

TScanFileAudioTh::~TScanFileAudioTh()
{
    bool crashed = false;
    // Run clears CurrentItem after each item and bRunning on its normal exits. Both still set here
    // means that an exception left ProcessItem midway.
    if (bRunning && CurrentItem) {
        // The item's own processing failed outside its guard: later searches leave it out.
        crashed = true;
        if (TCrashFiles* crashes = GetCrashFiles()) crashes->MarkCrashed(TScanItem::FullPath(CurrentItem));
        if (IItemRowStore* store = GetItemRowStore(); store && CurrentItem->RowId != 0)
            store->UnlockFileRow(CurrentItem->RowId);
        if (Range.Items && Range.Device) Range.Device->ThreadEnded();
        LogWrite(kSourceUnit, __LINE__, "~TScanFileAudioTh", QStringLiteral("Thread crash!"), llError,
                 TScanItem::ToLogText(CurrentItem), -1);
    }
    // A worker that failed while making its back ends never reached RegisterThread, so it has
    // nothing to undo.
    if (mRegistered)
        if (IItemRowStore* store = GetItemRowStore()) store->UnregisterThread();
    // The back ends were given a pointer to the pool's stop flag, so they are destroyed before the
    // worker reports its end.
    AudioInfo.reset();
    ReportEnd(crashed ? 4 : 3);
}

void TScanFileAudioTh::Execute()
{
    if (PriorityError() != 0)
        SV_LOG(QStringLiteral("Thread priority not set"), llWarning,
               QStringLiteral("STP_F=") + QString::number(settings::STP_F.load()), PriorityError());
    // Linux has no apartment to enter: the back ends are made and the work loop runs at once.
    ExecuteLogged(
        [this] {
            // Made inside ExecuteLogged so that a failing constructor is logged like any other
            // error of the worker. The pool's own choice of back ends, if it has one, replaces the
            // default.
            if (GroupPool->BackEnds)
                AudioInfo = std::make_unique<TAudioInfoData>(&GroupPool->StopFlag, *GroupPool->BackEnds);
            else
                AudioInfo = std::make_unique<TAudioInfoData>(&GroupPool->StopFlag);
            Run();
        },
        QStringLiteral("Exception..."));
}

// Analyses a whole range before grouping it, because ManageItems needs the words of its items.
// Each return clears bRunning first: the destructor reads that flag to tell a normal end from a
// crash.
void TScanFileAudioTh::Run()
{
    if (IItemRowStore* store = GetItemRowStore()) {
        store->RegisterThread();
        mRegistered = true;
    }
    if (Terminated()) {
        bRunning = false;
        return;
    }
    for (;;) {
        TGroopPoolDevice* previous = Range.Device;
        GroupPool->ProcessDevices(Range);
        if (Range.Device && Range.Device != previous)
            SV_LOG(QStringLiteral("Thread assigned to new TGroopPoolDevice"), llInfo,
                   QStringLiteral("GPD=") + Range.Device->Name, -1);
        if (!Range.Items) {
            SV_LOG(QStringLiteral("Thread not assigned to new TGroopPoolDevice."), llInfo,
                   QStringLiteral("GPD=None"), -1);
            bRunning = false;
            return;
        }
        // Both bounds belong to the range: First 0 and Last 9 make 10 items.
        ItemsTreated += Range.Last - Range.First + 1;
        for (int32_t i = Range.First; i <= Range.Last; ++i) {
            // The items treated so far are not grouped when the worker stops here.
            if (!PausePoint()) {
                bRunning = false;
                return;
            }
            CurrentItem = (*Range.Items)[size_t(i)];
            ProcessItem(CurrentItem);
            CurrentItem = nullptr;
        }
        // Tested before and after grouping, since the request to stop can arrive during either
        // step.
        if (!Terminated()) GroupBatch();
        if (Terminated()) {
            bRunning = false;
            return;
        }
    }
}

// Exceptions of the analysis stop here: the item is marked failed and logged, and the worker
// carries on with the range.
void TScanFileAudioTh::ProcessItem(TScanItem* item)
{
    if (!TScanItem::NeedsAnalysis(item)) {
        SV_LOG(QStringLiteral("File excluded (NotWorkable)!"), llInfoData,
               TScanItem::ToLogText(item) + QStringLiteral(" Status=") + QString::number(item->State), -1);
        return;
    }
    try {
        // Must come before RetrieveData: ObtainSignature and CalculateHash read the holder's Block
        // without testing the holder for null.
        TScanItem::AllocHashes(item);
        RetrieveData(item);
        // Still no row after the analysis: CalculateHash could store nothing, so the insertion is
        // tried with the results now held by the item.
        if (item->RowId == 0) TScanItem::InsertFileRow(item, false, true);
        // The grouping compares tags when AudioExtensions is set, so they are loaded before the
        // range is handed over.
        if (GroupPool->Criteria().AudioExtensions.has_value() && !item->MediaInfo) TScanItem::LoadMediaInfo(item);
    } catch (ExceptionEx& e) {
        TScanItem::SetAnalysed(item, isFailed);
        e.Detail += QStringLiteral("\r\n") + TScanItem::ToLogText(item);
        LogWriteException(e);
    } catch (const std::exception& e) {
        TScanItem::SetAnalysed(item, isFailed);
        SV_LOG(QString::fromUtf8(e.what()), llError, TScanItem::ToLogText(item), -1);
    } catch (...) {
        TScanItem::SetAnalysed(item, isFailed);
        SV_LOG(QStringLiteral("Exception"), llError, TScanItem::ToLogText(item), -1);
    }
}

void TScanFileAudioTh::GroupBatch()
{
    GroupBatchLogged([this] { return GroupPool->ManageItems(Range); });
}

// True when the stored words were loaded. Otherwise the item fails for this search, and its stored
// count and hash rows are cleared. RetrieveData counts the item as loaded in both cases, so it
// does not decode it now.
bool TScanFileAudioTh::LoadStoredHashes(TScanItem* item, IItemRowStore& store)
{
    if (TScanItem::LoadHashes(item, kAudioWords) >= 0) return true;
    TScanItem::SetAnalysed(item, isFailed);
    LogWrite(kSourceUnit, __LINE__, "RetrieveData", QStringLiteral("Wrong number of SubHash"), llWarning,
             TScanItem::ToLogText(item) + QStringLiteral("\r\nNumSubHash=-1 Expected=24"), -1);
    // Left as it is, the row would fail every later search the same way: the next one decodes.
    TRowLock lock(store);
    lock.Take(item->RowId);
    item->SubHashCount = 0;
    {
        TRowBracket bracket(store, TItemTable::TF, true);
        store.WriteFileColumn(item->RowId, 14, &item->SubHashCount, sizeof item->SubHashCount);
    }
    TRowBracket bracket(store, TItemTable::TASH, true);
    store.DeleteDependentRows(TItemTable::TASH, item->FileId);
    return false;
}

// Looks for a stored signature before decoding. An item with a row and a count loads its words
// directly. One with a row but no count locks the row and reads it again, and one without a row
// inserts or locates it. If a count has appeared by then, the words are loaded; otherwise a file
// that still needs analysis goes to ObtainSignature.
void TScanFileAudioTh::RetrieveData(TScanItem* item)
{
    IItemRowStore* store = GetItemRowStore();
    if (!store)
        throw ExceptionEx(kSourceUnit, __LINE__, QStringLiteral("RetrieveData"), QStringLiteral("No table of files"),
                          llError, TScanItem::ToLogText(item), -1);
    if (LogKeepsLevel(llInfoData))
        LogWrite(kSourceUnit, __LINE__, "RetrieveData", QStringLiteral("Begin processing file"), llInfoData,
                 TScanItem::ToLogText(item), -1);
    try {
        // Declared ahead of the branches so that a row taken in one of them stays held while
        // ObtainSignature runs, which keeps two workers from decoding one file.
        TRowLock lock(*store);
        bool loaded = false;
        if (item->RowId != 0 && item->SubHashCount != 0) {
            // Stored by an earlier search: no lock, no decode.
            LoadStoredHashes(item, *store);
            loaded = true;
        } else if (item->RowId != 0) {
            // Lock first, read second: a row read before the lock could miss the result of the
            // worker that held it.
            lock.Take(item->RowId);
            TScanItem::ReadFileRow(item, true);
        } else if (TScanItem::InsertFileRow(item, true, false)) {
            lock.Adopt(item->RowId);
        } else {
            // The insertion gave no row, so an existing one is looked for. If that finds none
            // either, the analysis goes on without row or lock.
            TScanItem::LocateFileRow(item);
            if (item->RowId != 0) {
                lock.Take(item->RowId);
                TScanItem::ReadFileRow(item, true);
            }
        }
        // Another worker, or an earlier search, analysed the file meanwhile.
        if (!loaded && item->RowId != 0 && item->SubHashCount != 0) {
            // LoadStoredHashes takes the lock on this same row itself when the words are wrong, so
            // it must not be held here any more.
            lock.Release();
            LoadStoredHashes(item, *store);
            loaded = true;
        }
        // A file its row marks as refused is not decoded again.
        if (!loaded && TScanItem::NeedsAnalysis(item)) ObtainSignature(item);
    } catch (const ExceptionEx&) {
        throw;
    } catch (const std::exception& e) {
        throw ExceptionEx(kSourceUnit, __LINE__, QStringLiteral("RetrieveData"), e, llError, QString(), -1);
    } catch (...) {
        throw ExceptionEx(kSourceUnit, __LINE__, QStringLiteral("RetrieveData"), QStringLiteral("Exception"),
                          llError, QString(), -1);
    }
    if (LogKeepsLevel(llInfoData))
        LogWrite(kSourceUnit, __LINE__, "RetrieveData", QStringLiteral("End processing file"), llInfoData,
                 TScanItem::ToLogText(item), -1);
}

// Tries to copy the signature of a byte-identical file, and decodes when there is none or its
// words do not load.
void TScanFileAudioTh::ObtainSignature(TScanItem* item)
{
    // Without a row there is no stored analysis to find, and nothing may be stored under file id 0.
    if (settings::Crc2Recopy_F.load() != 0 && item->RowId != 0) {
        // The limit applies to computing a checksum, not to using one: a larger file that already
        // has it is still looked up.
        if (!TScanItem::HasChecksum(item, 2) && item->Size <= kRecopySizeLimit) {
            TScanItem::ComputeChecksum(item, 12, 100, &GroupPool->StopFlag);
            if (GroupPool->StopFlag.load() != 0 || Terminated()) return;
        }
        const uint64_t source = TScanItem::HasChecksum(item, 2) ? TScanItem::ReadChecksum2(item) : 0;
        // 0 means no twin, and the item's own row has nothing to copy from.
        if (source != 0 && source != item->RowId) {
            TScanItem::RecopyItem(item, source);
            if (Holder(item)->Block) return;
            // The twin's words did not load: the copied count must not stay with this row.
            if (IItemRowStore* store = GetItemRowStore()) {
                item->SubHashCount = 0;
                TRowBracket bracket(*store, TItemTable::TF, true);
                store->WriteFileColumn(item->RowId, 14, &item->SubHashCount, sizeof item->SubHashCount);
            }
        }
    }
    // The buffer has to exist before CalculateHash, which takes a present Block after a successful
    // decode as 24 valid words.
    if (!TScanItem::AllocHashBuffer(item, kAudioWords)) {
        TScanItem::SetAnalysed(item, isFailed); // no memory: failed for this search
        return;
    }
    CalculateHash(item);
}

// Tells whether a failed decode was caused by the file's content. An ExceptionEx such as "Wave
// header format error", with level llInfoData and code -1, qualifies if the file can still be
// read. One with code 0 does not, whatever its level.
bool TScanFileAudioTh::IsRefusedFile(TScanItem* item, std::exception_ptr error)
{
    // While stopping, an exception may come from the interruption, so it proves nothing about the
    // file.
    if (Terminated() || GroupPool->StopFlag.load() != 0) return false;
    try {
        std::rethrow_exception(error);
    } catch (const ExceptionEx& e) {
        // A missing back end, a fault of the system (its code) or one nobody expected
        // (level Error) says nothing about the file.
        if (e.Message == kNoDecoderMessage || e.Error != -1 || e.Level == llError) return false;
    } catch (...) {
        return false;
    }
    // The file can still be read: the back end's refusal was the file's, not the disk's.
    QByteArray first;
    return ReadWholeFile(TScanItem::FullPath(item), first, 1) == 0;
}

// Decodes one file, then stores its words and stream data. The crash marker set before decoding is
// removed on each way out, by exception as well.
void TScanFileAudioTh::CalculateHash(TScanItem* item)
{
    IItemRowStore* store = GetItemRowStore();
    const QString path = TScanItem::FullPath(item);
    TCrashFiles* crashes = GetCrashFiles();
    auto endMarker = [&] {
        try {
            if (crashes) crashes->EndFile(path, false);
        } catch (...) {
            // The analysis's own failure is the one to report.
        }
    };
    // An item without a row that is not failed gets its state in memory only.
    const auto setState = [&](uint8_t state) {
        if (item->RowId != 0 || state == isFailed)
            TScanItem::SetAnalysed(item, state);
        else
            item->State = state;
    };
    if (crashes) crashes->BeginFile(path, false);
    TAudioStreamInfo info{};
    try {
        AudioInfo->GetInfoData(info, item, false);
    } catch (...) {
        // Kept so that it can be examined by IsRefusedFile and thrown again after the marker and
        // the state are dealt with.
        const std::exception_ptr error = std::current_exception();
        endMarker();
        setState(IsRefusedFile(item, error) ? uint8_t(isAnalysed) : uint8_t(isFailed));
        try {
            std::rethrow_exception(error);
        } catch (const ExceptionEx&) {
            throw;
        } catch (const std::exception& e) {
            throw ExceptionEx(kSourceUnit, __LINE__, QStringLiteral("CalculateHash"), e, llError, QString(), -1);
        } catch (...) {
            throw ExceptionEx(kSourceUnit, __LINE__, QStringLiteral("CalculateHash"), QStringLiteral("Exception..."),
                              llError, QString(), -1);
        }
    }
    // Stopped inside the back end, or a format it could not read: nothing is known of the
    // file, so nothing is stored and the next search tries again.
    if (Terminated() || GroupPool->StopFlag.load() != 0 || (info.Status != 0 && info.Status != 1 && info.Status != 2)) {
        endMarker();
        // The buffer may be partly filled. Once freed, the item has no key in ManageItems and
        // cannot be grouped on incomplete words.
        TScanItem::FreeHashes(item);
        setState(isFailed);
        return;
    }
    try {
        if (info.Status == 0) {
            item->SubHashCount = int16_t(Holder(item)->Block ? kAudioWords : 0);
        } else {
            // Too little sound, or too short: read and refused, for good.
            item->SubHashCount = 0;
            TScanItem::FreeHashes(item);
            setState(isAnalysed);
        }
        item->InfoRead = 1;
        item->Duration = info.Duration;
        item->SoundDuration = info.DurationAfterSilence;
        item->Rate = info.SampleRate;
        // For audio, Depth carries the channel count, cut to 8 bits.
        item->Depth = uint8_t(info.Channels & 0xFF);
        item->BitRate = info.BitRate;
        if (store && item->RowId != 0 && item->FileId != 0) {
            // Old hash rows go before the new ones are saved, so that one file id does not keep
            // two sets. A refused file has count 0 and saves no words.
            if (item->SubHashCount != 0) {
                {
                    TRowBracket bracket(*store, TItemTable::TASH, true);
                    store->DeleteDependentRows(TItemTable::TASH, item->FileId);
                }
                TScanItem::SaveHashes(item);
            }
            TRowBracket bracket(*store, TItemTable::TF, true);
            store->WriteFileColumn(item->RowId, 21, &item->Duration, sizeof item->Duration);
            store->WriteFileColumn(item->RowId, 22, &item->SoundDuration, sizeof item->SoundDuration);
            store->WriteFileColumn(item->RowId, 19, &item->Rate, sizeof item->Rate);
            store->WriteFileColumn(item->RowId, 7, &item->Depth, sizeof item->Depth);
            store->WriteFileColumn(item->RowId, 20, &item->BitRate, sizeof item->BitRate);
            store->WriteFileColumn(item->RowId, 11, &item->InfoRead, sizeof item->InfoRead);
            // Written after the hash rows because RetrieveData takes a non-zero count as proof
            // that the words are stored. If saving them fails, this line is not reached.
            store->WriteFileColumn(item->RowId, 14, &item->SubHashCount, sizeof item->SubHashCount);
        }
    } catch (...) {
        endMarker();
        throw;
    }
    endMarker();
}
