/*
 * Compares files and groups by a numbered key and sorts lists with those comparisons. For files,
 * CompareByKey picks the fields and Compare applies the key's sign; for groups,
 * CompareGroupsPositive gives the difference and CompareGroupsByKey applies the sign. Where a key
 * treats a value as missing, the pair must escape that turn: files turn the result beforehand,
 * groups set a flag. Group keys that look at a single file use the first of the group, its master.
 */
#include "grid/ScanGridSort.h"

#include "grid/GridThreads.h"

#include "scan/GroupPool.h"
#include "scan/ScanGroupItems.h"
#include "scan/ScanItem.h"

#include <QLocale>

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace {

template <class T>
int32_t Sign(T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

int32_t SignOf(int64_t d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

// A key's value that one side or both may lack: the side that lacks it goes after, whatever
// the direction; both lacking compare equal.
struct TMissing {
    bool A;
    bool B;
    bool Decides() const { return A != B; }
    // Has a meaning only when Decides() is true: 1 puts a after b, -1 the reverse.
    int32_t Order() const { return A ? 1 : -1; }
};

const TMediaInfoRow* Row(const TScanItem* item) { return item ? item->MediaInfo.get() : nullptr; }

// Joined so that files of two cameras of one model sort apart; empty only when both parts are.
QString DeviceName(const TMediaInfoRow& row) { return row.CameraModel + row.CameraSerial; }

// An item's media fields, read only once the information thread has published them (with
// acquire, as the thumbnail size does); all zero before.
struct TMediaFields {
    int64_t Pixels = 0;
    int32_t Quality = 0;
    uint8_t Depth = 0;
    int32_t Rate = 0;
    uint32_t Duration = 0;
};

TMediaFields MediaFields(const TScanItem* item)
{
    TMediaFields f;
    // The zeros of an unread file rank as ordinary low values, not as missing ones, so the key's
    // direction turns them.
    if (!ItemInfoRead(item)) return f;
    // Needs 64 bits: 65535 * 65535 = 4294836225 does not fit a signed 32-bit number.
    f.Pixels = int64_t(uint16_t(item->Width)) * int64_t(uint16_t(item->Height)); // stored in 16 bits, unsigned
    f.Quality = TScanItem::GetImageQuality(item);
    f.Depth = item->Depth;
    f.Rate = item->Rate;
    f.Duration = item->Duration;
    return f;
}

// Earlier fields outrank later ones: {0, -1, 1} gives -1.
int32_t Chain(std::initializer_list<int32_t> signs)
{
    for (int32_t s : signs)
        if (s != 0) return s;
    return 0;
}

// The text of a metadata key; empty when the row is missing.
QString TagText(const TMediaInfoRow* row, int32_t which)
{
    if (!row) return {};
    switch (which) {
    case 0: return row->Title;
    case 1: return row->Album;
    case 2: return row->Artist;
    default: return DeviceName(*row);
    }
}

int32_t TextSign(const QString& a, const QString& b) { return SignOf(CompareText(a, b)); }

} // namespace

TItemOrder::TItemOrder(int32_t key) : mKey(key), mCollator(QLocale())
{
    mCollator.setCaseSensitivity(Qt::CaseInsensitive);
}

int32_t TItemOrder::CompareByKey(const TScanItem* a, const TScanItem* b) const
{
    const int32_t which = std::abs(mKey);
    // Only a's type is read, and both files are compared by the fields of that type.
    const int32_t type = a->PoolMediaType();
    int32_t r = 0;
    switch (which) {
    case 1:
        r = SignOf(mCollator.compare(TScanItem::FullPath(a), TScanItem::FullPath(b)));
        break;
    case 2: r = SignOf(mCollator.compare(*a->FileName, *b->FileName)); break;
    case 3: r = Sign(a->LastWriteTime, b->LastWriteTime); break;
    case 4: r = Sign(a->Size, b->Size); break;
    case 5: r = SignOf(mCollator.compare(FileExtension(*a->FileName), FileExtension(*b->FileName))); break;
    case 6:
    case 7:
    case 8:
    case 9:
    case 10: {
        const TMediaFields fa = MediaFields(a), fb = MediaFields(b);
        // For a type without a branch, keys 6 and 7 leave r at 0 and the files tie.
        if (which == 6 && (type == mtImage || type == mtVideo))
            r = Chain({Sign(fa.Pixels, fb.Pixels), Sign(fa.Quality, fb.Quality), Sign(fa.Depth, fb.Depth)});
        else if (which == 6 && type == mtAudio)
            r = Chain({Sign(fa.Depth, fb.Depth), Sign(fa.Rate, fb.Rate), Sign(fa.Quality, fb.Quality)});
        else if (which == 7 && (type == mtImage || type == mtVideo)) r = Sign(fa.Pixels, fb.Pixels);
        else if (which == 7 && type == mtAudio) r = Sign(fa.Rate, fb.Rate);
        else if (which == 8) r = Sign(fa.Quality, fb.Quality);
        else if (which == 9) r = Sign(uint32_t(fa.Rate), uint32_t(fb.Rate));
        else if (which == 10) r = Sign(fa.Duration, fb.Duration);
        break;
    }
    case 11: {
        const TMediaInfoRow *ra = Row(a), *rb = Row(b);
        const TMissing missing{!ra || ra->CaptureTime == 0, !rb || rb->CaptureTime == 0};
        // Turned in advance because Compare negates for a negative key: with key -11 and no time
        // in a, 1 * -1 = -1 comes back as 1 and a still goes last.
        if (missing.Decides()) return missing.Order() * (mKey < 0 ? -1 : 1);
        // By now both times are known or both missing, so testing A alone also guards rb.
        if (!missing.A) r = Sign(uint32_t(ra->CaptureTime), uint32_t(rb->CaptureTime));
        break;
    }
    case 12:
    case 13:
    case 14:
    case 15: {
        // Keys 12 to 15 become tags 0 to 3: title, album, artist, device.
        const QString ta = TagText(Row(a), which - 12), tb = TagText(Row(b), which - 12);
        const TMissing missing{ta.isEmpty(), tb.isEmpty()};
        if (missing.Decides()) return missing.Order() * (mKey < 0 ? -1 : 1);
        r = TextSign(ta, tb);
        break;
    }
    default: break;
    }
    return r;
}

int32_t TItemOrder::Compare(const TScanItem* a, const TScanItem* b) const
{
    if (a == b) return 0;
    int32_t r = CompareByKey(a, b);
    if (mKey < 0) r = -r; // a missing value was turned already, so that it stays last
    return r;
}

void SortItemsByKey(std::vector<TScanItem*>& items, int32_t key)
{
    if (key == 0 || std::abs(key) > kItemSortKeyMax) return;
    const TItemOrder order(key);
    // Ties keep the order the search found them in, the same on every run.
    std::stable_sort(items.begin(), items.end(), std::cref(order));
}

bool IsGroupSortKey(int32_t key)
{
    const int32_t which = std::abs(key);
    return which >= 1 && which <= kGroupSortKeyMax && which != 5;
}

namespace {

const TScanItem* First(const TGroupItems* group) { return group->Items.empty() ? nullptr : group->Items.front(); }

uint64_t DuplicateVolume(const TGroupItems* group)
{
    uint64_t sum = 0;
    // Starts at 1 to leave out the master: sizes 10, 4 and 4 give 8, and a group of one file gives
    // 0.
    for (size_t i = 1; i < group->Items.size(); ++i) sum += group->Items[i]->Size;
    return sum;
}

int32_t MediaTypeOf(const TGroupItems* group) { return group->Pool ? group->Pool->MediaType : 0; }

// The difference of a positive key, before the direction; `decided` when a missing value
// placed the pair whatever the direction.
int32_t CompareGroupsPositive(const TGroupItems* a, const TGroupItems* b, int32_t which, bool& decided)
{
    decided = false;
    const TScanItem *fa = First(a), *fb = First(b);
    switch (which) {
    case 1: return Sign(a->Items.size(), b->Items.size());
    case 2: return Sign(DuplicateVolume(a), DuplicateVolume(b));
    case 3: {
        // The master's size, whatever the metadata: an empty group lacks one.
        const TMissing missing{!fa, !fb};
        if (missing.Decides()) {
            decided = true;
            return missing.Order();
        }
        return fa ? Sign(fa->Size, fb->Size) : 0;
    }
    case 4: return -Sign(MediaTypeOf(a), MediaTypeOf(b)); // audio first
    case 6: {
        const TMediaInfoRow *ra = Row(fa), *rb = Row(fb);
        // An empty group has no first file and so no row, and ranks with the groups of unknown
        // time.
        const TMissing missing{!ra || ra->CaptureTime == 0, !rb || rb->CaptureTime == 0};
        if (missing.Decides()) {
            decided = true;
            return missing.Order();
        }
        return missing.A ? 0 : -Sign(uint32_t(ra->CaptureTime), uint32_t(rb->CaptureTime)); // later first
    }
    case 7:
    case 8:
    case 9:
    case 10: {
        // Keys 7, 8 and 9 give tags 0, 1 and 2, and key 10 gives the device.
        const int32_t tag = which == 10 ? 3 : which - 7;
        const QString ta = TagText(Row(fa), tag), tb = TagText(Row(fb), tag);
        const TMissing missing{ta.isEmpty(), tb.isEmpty()};
        if (missing.Decides()) {
            decided = true;
            return missing.Order();
        }
        return -TextSign(ta, tb); // Z before A
    }
    default: return 0;
    }
}

} // namespace

int32_t CompareGroupsByKey(const TGroupItems* a, const TGroupItems* b, int32_t key)
{
    if (a == b) return 0;
    bool decided = false;
    int32_t r = IsGroupSortKey(key) ? CompareGroupsPositive(a, b, std::abs(key), decided) : 0;
    // With key -6, a group without a time keeps its 1 and still goes last.
    if (key < 0 && !decided) r = -r;
    return r;
}

void SortGroupsByKey(std::vector<TGroupItems*>& groups, int32_t key)
{
    if (!IsGroupSortKey(key)) return;
    // Nothing is cached between comparisons, so key 2 sums the files of both groups each time.
    std::stable_sort(groups.begin(), groups.end(), [key](const TGroupItems* a, const TGroupItems* b) {
        return CompareGroupsByKey(a, b, key) < 0;
    });
}
