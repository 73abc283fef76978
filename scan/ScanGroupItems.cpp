/*
 * Builds and orders one group of duplicates and answers questions about it. AddItem is the way in:
 * it renews the item's grid state, looks for an identical sub-group, inserts the item and only
 * then names the group in that state. The counts, selection and visibility queries read those grid
 * states, so they need items that came in this way. Entry 0 is the master; calls that reorder the
 * items can change it, and Reverse and SortItems return the size difference between the new master
 * and the former one.
 */
#include "scan/ScanGroupItems.h"

#include "foundation/ExceptionEx.h"
#include "foundation/LibGenPath.h"
#include "foundation/Logs.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <functional>

constexpr QLatin1String kSourceUnit("ScanGroupItems");

namespace {

// Relies on the order of the file states: deleted and moved must stay above fsFault.
bool IsNormal(const TScanItem* item) { return item->GridState->FileState <= fsFault; }
bool IsVisible(const TScanItem* item) { return !TScanItem::IsHidden(item->GridState.get()); }

// A pair the sub-group test cannot compare is not the same file; the item still joins the
// group the worker found it identical to.
bool SameFileOrNot(TScanItem* item, TScanItem* member, int32_t percent)
{
    try {
        return TScanItem::IsSameFile(item, member, percent);
    } catch (const ExceptionEx& e) {
        LogWriteException(e);
    } catch (const std::exception& e) {
        SV_LOG(QString::fromUtf8(e.what()), llError, TScanItem::ToLogText(item), -1);
    }
    return false;
}

} // namespace

TGroupItems::TGroupItems(TGroupPool* pool, int32_t kind, TScanItem* second, TScanItem* first)
    : Kind(kind), Pool(pool)
{
    // The first item goes in before the second and so becomes entry 0. A sub-group match cannot
    // displace it, because AddItem inserts behind the member that matched.
    AddItem(first);
    try {
        // A constructor that throws gets no destructor call for its object, so the link from the
        // first item back to this group has to be undone here.
        AddItem(second);
    } catch (...) {
        // The group goes with the exception: the first item must not name it.
        if (first && first->GridState && first->GridState->Group == this) first->GridState->Group = nullptr;
        throw;
    }
}

void TGroupItems::AddItem(TScanItem* item)
{
    if (!item) return;
    try {
        TotalSize += item->Size;
        // Makes a new grid state, so selection, hidden flag, file state and other names from an
        // earlier one are lost. It has to come before the sub-group search, which reads
        // ChecksumPercent from it.
        TScanItem::CreateGridState(item, Kind == 0);
        auto at = Items.end();
        const bool subGroups = Kind == 0 && Pool && Pool->IdentifySubGroups && !Items.empty();
        if (subGroups) {
            TScanItemGridState& own = *item->GridState;
            // The first member that matches decides. With A, B, C in the group and D the same file
            // as B, B and D both get sub-group 0 and, with auto-regroup on, the order becomes A,
            // B, D, C. A later E that matches B skips past D and gives A, B, D, E, C. Without
            // auto-regroup the newcomer goes to the end.
            for (auto m = Items.begin(); m != Items.end(); ++m) {
                if (*m == item || !SameFileOrNot(item, *m, own.ChecksumPercent)) continue;
                TScanItemGridState& match = *(*m)->GridState;
                if (match.IdenticalSubGroup == kNoSubGroup) match.IdenticalSubGroup = int16_t(NextSubGroup++);
                own.IdenticalSubGroup = match.IdenticalSubGroup;
                if (Pool->Parameters().IdentifySubGroupsAutoRegroup) {
                    at = m;
                    while (at != Items.end() && (*at)->GridState->IdenticalSubGroup == own.IdenticalSubGroup) ++at;
                }
                break;
            }
        }
        // The group is named only once the item stands in it.
        Items.insert(at, item);
        item->GridState->Group = this;
    } catch (const ExceptionEx&) {
        // An ExceptionEx passes unchanged, so it keeps its own origin; other standard exceptions
        // are wrapped so that callers meet one type.
        throw;
    } catch (const std::exception& e) {
        throw ExceptionEx(kSourceUnit, __LINE__, QStringLiteral("AddItem"), e, llError, QString(), -1);
    }
}

TScanItem* TGroupItems::MemberOfSameFile(const TScanItem* item) const
{
    // Inode 0 means the identity is not known, so such an item matches nobody and the walk can be
    // skipped.
    if (item->IdentityInode == 0) return nullptr;
    for (TScanItem* member : Items)
        if (member != item && TScanItem::SameIdentity(member, item)) return member;
    return nullptr;
}

bool TGroupItems::AddItemOnce(TScanItem* item)
{
    if (!item) return false;
    if (TScanItem* member = MemberOfSameFile(item)) {
        AddOtherName(member, item);
        return false;
    }
    AddItem(item);
    return true;
}

void AddOtherName(TScanItem* member, const TScanItem* other)
{
    // Other names live in the member's grid state, so a member that has not joined a group cannot
    // take any.
    if (!member->GridState || member == other || !other->Folder || !other->FileName) return;
    const QString path = TScanItem::FullPath(other);
    if (path == TScanItem::FullPath(member)) return;
    auto& names = member->GridState->OtherNames;
    if (!names) names = std::make_unique<QStringList>();
    if (!names->contains(path)) names->append(path);
}

bool IsOwnMaster(const TScanItem* item)
{
    const TGroupItems* group = item->GridState ? item->GridState->Group : nullptr;
    // The master here is the first visible item, not simply entry 0, so a hidden first entry
    // passes the role on.
    const TScanItem* master = group ? group->GetVisibleItem(0) : nullptr;
    return master && (master == item || TScanItem::SameIdentity(master, item));
}

bool TGroupItems::IsHidden() const
{
    if (Hidden) return true;
    // One visible item has no duplicate left to show. In a pair where one file was deleted, the
    // deleted one is hidden, the count is 1 and the group disappears.
    if (AutoHideOnDel()) return CountVisible() < 2;
    return Pool && Pool->IsTypeFilteredOut();
}

bool TGroupItems::AutoHideOnDel() const
{
    return Pool && Pool->Scan().AutoHideOnDel.load(std::memory_order_relaxed);
}

int32_t TGroupItems::ColorIndex() const
{
    const auto bits = [](const void* p) { return std::popcount(uint32_t(reinterpret_cast<uintptr_t>(p))); };
    // Counts the set bits in the low 32 bits of each address, so the seed is at most 32 * 32 + 32
    // = 1056 and different groups can share an index. The unsigned products below wrap by
    // definition.
    uint32_t state = uint32_t(32 * bits(Pool) + bits(this));
    state = state * 22695477u + 1u;
    state = state * 22695477u + 1u;
    return int32_t((state >> 16) & 0x7FFF);
}

int32_t TGroupItems::CountVisible() const
{
    return int32_t(std::count_if(Items.begin(), Items.end(), IsVisible));
}

TScanItem* TGroupItems::GetVisibleItem(int32_t n) const
{
    if (n < 0) return nullptr;
    for (TScanItem* item : Items)
        if (IsVisible(item) && n-- == 0) return item;
    return nullptr;
}

int32_t TGroupItems::NextNormalVisible(int32_t n, bool skipDeletedMoved) const
{
    // n counts visible items, while the result is an index into Items. For hidden, visible,
    // deleted, present and n = 0, the search starts at index 2; it returns 3 when deleted and
    // moved items are skipped and 2 when they are not, provided the deleted one is still visible.
    int32_t start = 0;
    if (n >= 0) {
        int32_t seen = 0;
        for (int32_t i = 0; i < Count(); ++i) {
            if (!IsVisible(Get(i))) continue;
            if (seen++ == n) {
                start = i + 1;
                break;
            }
        }
    }
    for (int32_t i = start; i < Count(); ++i) {
        const TScanItem* item = Get(i);
        if (IsVisible(item) && (!skipDeletedMoved || IsNormal(item))) return i;
    }
    return -1;
}

void TGroupItems::GetStats(TGroupStats& stats) const
{
    Q_ASSERT(!Items.empty());
    stats = TGroupStats();
    stats.Count = Count();
    // Set only when entry 0 is both visible and normal. Three visible files of 10 bytes give 30 -
    // 10 = 20 duplicate bytes; with the master deleted the sum is already 20 and nothing comes
    // off.
    bool masterCounted = false;
    for (int32_t i = 0; i < Count(); ++i) {
        const TScanItem* item = Get(i);
        if (!IsVisible(item)) continue;
        const bool normal = IsNormal(item);
        const bool selected = item->GridState->Selected != 0;
        ++stats.Visible;
        if (selected) ++stats.SelectedVisible;
        if (!normal) continue;
        ++stats.VisibleNormal;
        stats.VisibleNormalSize += item->Size;
        if (selected) ++stats.SelectedVisibleNormal;
        if (i == 0) masterCounted = true;
    }
    // Only a master that was counted comes off: a hidden one never made it into the sum.
    stats.DuplicatesSize = stats.VisibleNormalSize - (masterCounted ? Get(0)->Size : 0);
}

int32_t TGroupItems::GetInfo(bool normalOnly) const
{
    TGroupStats stats;
    // Walks the whole group on each call, and needs a group that is not empty, as GetStats does.
    GetStats(stats);
    return normalOnly ? stats.SelectedVisibleNormal : stats.SelectedVisible;
}

int32_t TGroupItems::NextSelected(int32_t from) const
{
    if (from < 0) return -1;
    for (int32_t i = from; i < Count(); ++i)
        if (Get(i)->GridState->Selected) return i;
    return -1;
}

int32_t TGroupItems::PrevSelected(int32_t from) const
{
    if (from == 2147483647) from = Count() - 1;
    // In an empty group the last index works out as -1, so this check also covers that case.
    if (from < 0 || from >= Count()) return -1;
    for (int32_t i = from; i >= 0; --i)
        if (Get(i)->GridState->Selected) return i;
    return -1;
}

void TGroupItems::GetSelected(std::vector<TScanItem*>& list) const
{
    for (TScanItem* item : Items)
        if (item->GridState->Selected) list.push_back(item);
}

int32_t TGroupItems::HideSelected()
{
    int32_t count = 0;
    for (TScanItem* item : Items) {
        TScanItemGridState& state = *item->GridState;
        // Items hidden before are passed over, so the count holds only those hidden by this call.
        // The selection itself stays set.
        if (!state.Selected || state.Hidden) continue;
        state.Hidden = 1;
        ++count;
    }
    return count;
}

int32_t TGroupItems::UnhideAll()
{
    int32_t count = 0;
    for (TScanItem* item : Items) {
        if (!item->GridState->Hidden) continue;
        item->GridState->Hidden = 0;
        ++count;
    }
    return count;
}

bool TGroupItems::HasItemInFolder(const QString& folder, bool exactOnly) const
{
    for (const TScanItem* item : Items) {
        const int relation = PathRelation(folder, *item->Folder);
        if (relation == 3 || (!exactOnly && relation == -1)) return true;
    }
    return false;
}

bool TGroupItems::HasFlaggedItem() const
{
    return std::any_of(Items.begin(), Items.end(), [](const TScanItem* item) { return item->FromExplicitList != 0; });
}

TScanItem* TGroupItems::MakeFirst(TScanItem* item)
{
    auto it = std::find(Items.begin(), Items.end(), item);
    Q_ASSERT(it != Items.end());
    TScanItem* former = Items.front();
    // A swap, not a shift: making C first in A, B, C gives C, B, A. With assertions compiled out,
    // an item from outside the group leaves the order as it is.
    if (it != Items.end()) std::iter_swap(Items.begin(), it);
    return former;
}

int32_t TGroupItems::MoveItem(int32_t from, int32_t to)
{
    if (from == to || from < 0 || to < 0 || from >= Count() || to >= Count()) return 1;
    TScanItem* item = Get(from);
    Items.erase(Items.begin() + from);
    // The target index refers to the finished list, with the item already taken out. Moving entry
    // 0 to 2 in A, B, C, D gives B, C, A, D.
    Items.insert(Items.begin() + to, item);
    return 0;
}

int64_t TGroupItems::MasterSizeChange(const TScanItem* formerMaster) const
{
    // Sizes are unsigned, so each is made signed before subtracting: 100 less 300 must give -200.
    // Callers have to note the former master before they reorder.
    return int64_t(Items.front()->Size) - int64_t(formerMaster->Size);
}

int64_t TGroupItems::Reverse()
{
    if (Items.empty()) return 0;
    const TScanItem* former = Items.front();
    std::reverse(Items.begin(), Items.end());
    return MasterSizeChange(former);
}

int64_t TGroupItems::SortItems()
{
    if (Items.empty() || !Pool || Pool->Scan().ItemSortOrder.load() == 0) return 0;
    const TScanItem* former = Items.front();
    // Ties keep the order the search found them in, so the same file stays master every run.
    std::stable_sort(Items.begin(), Items.end(),
                     [](const TScanItem* a, const TScanItem* b) { return CompareByColumn(a, b) < 0; });
    return MasterSizeChange(former);
}

void TGroupItems::SortIfNeeded()
{
    if (!Pool || !Pool->IdentifySubGroups) return;
    const bool any = std::any_of(Items.begin(), Items.end(), [](const TScanItem* item) {
        return item->GridState->IdenticalSubGroup != kNoSubGroup;
    });
    if (!any) return;
    // kNoSubGroup is the largest int16_t, so items without a sub-group end up behind the numbered
    // ones: none, 0, none, 1 becomes 0, 1, none, none. This can put another item in the master's
    // place.
    std::stable_sort(Items.begin(), Items.end(),
                     [](const TScanItem* a, const TScanItem* b) { return CompareBySubGroup(a, b) < 0; });
}

bool TGroupItems::IsMasterDeleted() const
{
    const TScanItem* first = GetVisibleItem(0);
    if (!first || first->GridState->FileState != fsDeleted) return false;
    // True only when a present or faulty visible file could take over. With auto-hide on, a
    // deleted master is not visible, so the first visible item is judged instead.
    return NextNormalVisible(-1, true) >= 0;
}

bool TGroupItems::ReplaceDeletedMaster()
{
    const TScanItem* first = GetVisibleItem(0);
    if (!first || first->GridState->FileState != fsDeleted) return false;
    const int32_t k = NextNormalVisible(0, true);
    if (k < 0) return false;
    // Swaps with entry 0, whichever entry was the first visible one. Deleted, moved, present
    // becomes present, moved, deleted, so the replaced master stays in the group.
    std::iter_swap(Items.begin(), Items.begin() + k);
    return true;
}

int32_t TGroupItems::CompareBySubGroup(const TScanItem* a, const TScanItem* b)
{
    const int32_t d = int32_t(a->GridState->IdenticalSubGroup) - int32_t(b->GridState->IdenticalSubGroup);
    return d;
}

int32_t TGroupItems::CompareByColumn(const TScanItem* a, const TScanItem* b)
{
    const int64_t d = TScanItem::CompareForSort(a, b);
    // Reduced to its sign, because cutting a 64-bit difference down to 32 bits could lose it:
    // 4294967296 would turn into a tie.
    return d < 0 ? -1 : d > 0 ? 1 : 0;
}
