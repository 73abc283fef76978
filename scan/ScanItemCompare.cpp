// Comparisons of items: the filters a candidate pair passes, the key that cuts a pool into
// runs, the identical-file test, the signature tests, the grid's sort and the shown score.
// They only read the items.
#include "scan/ScanItem.h"

#include "audiovideo/AudioHash.h"
#include "foundation/LibGenNumeric.h"
#include "image/Imagehash.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "scan/ScanParameters.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

// Answers whether two items belong together and which comes first, reading only the fields, media
// rows and signature words the items already hold. Settings come through the first item alone: its
// criteria, its pool and the pool's parameters, so both items of a pair must belong to the same
// search. Small null-tolerant helpers stand between the items and the tests: an absent media row
// reads as an empty one and an absent signature as a null pointer. IsPairCandidate applies the
// size ratio, a quick signature distance and then the chosen criteria, while CompareImageHashes
// and CompareAudioHashes give the full signature verdict. SameKey and CompareKey switch on the
// same pool key mode and have to be changed together.
const float AspectRatioTable[25] = {10.0f,        5.0f,        2.5f,        7.0f / 3,    17.0f / 9,   16.0f / 9,
                                    5.0f / 3,     8.0f / 5,    3.0f / 2,    4.0f / 3,    5.0f / 4,    11.0f / 10,
                                    1.0f,         10.0f / 11,  4.0f / 5,    3.0f / 4,    2.0f / 3,    5.0f / 8,
                                    3.0f / 5,     9.0f / 16,   9.0f / 17,   3.0f / 7,    2.0f / 5,    1.0f / 5,
                                    1.0f / 10};

int32_t CompareText(const QString& a, const QString& b)
{
    // Letters a to z are folded to upper case by hand and other characters are compared as raw
    // UTF-16 units, so the order does not depend on the locale: "abc" against "ABD" gives 'C' -
    // 'D' = -1, while "ä" and "Ä" differ. When one text is the beginning of the other, the shorter
    // sorts first.
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t ca = a[i].unicode(), cb = b[i].unicode();
        if (ca >= u'a' && ca <= u'z') ca = char16_t(ca - 32);
        if (cb >= u'a' && cb <= u'z') cb = char16_t(cb - 32);
        if (ca != cb) return int32_t(ca) - int32_t(cb);
    }
    return int32_t(a.size() - b.size());
}

namespace {

const uint32_t* Words(const TScanItem* item)
{
    // The cast holds only for items whose Hashes is a TBlockHashes, as in image and audio pools;
    // video items keep a TVideoFrameHashes there and must not come here. Null covers both a
    // missing holder and a holder without a block, and callers take it as "no signature".
    const auto* holder = static_cast<const TBlockHashes*>(item->Hashes);
    return holder && holder->Block ? reinterpret_cast<const uint32_t*>(holder->Block) : nullptr;
}

// A pair the user forced apart is never similar.
bool ForcedApart(const TScanItem* a, const TScanItem* b)
{
    const TGroupPool* pool = a->Pool();
    if (!pool) return false;
    const TForceSimilarity& forced = pool->ForcedPairs();
    // The pair list is usually asked once per pair, so the emptiness test comes first and spares
    // the lookup when nothing was forced apart.
    return !forced.IsEmpty() && forced.Contains(a->PathHash, b->PathHash);
}

const TMediaInfoRow& Info(const TScanItem* item)
{
    // One shared empty row stands in for items without media information, so callers can read
    // fields without a null test. Being static, it outlives the returned reference.
    static const TMediaInfoRow none;
    return item->MediaInfo ? *item->MediaInfo : none;
}

// Model and serial are joined, so two cameras of one model with different serials are different
// devices, and the name counts as absent only when both parts are empty.
QString DeviceName(const TScanItem* item) { return Info(item).CameraModel + Info(item).CameraSerial; }

uint64_t KeySizeOf(const TScanItem* item) { return TScanItem::ContentSize(item); }

// An orientation of 0 counts as 1, so an item that carries none matches one that says 1 in both
// the filters and the key.
int32_t Orientation1(const TScanItem* item) { return item->Orientation == 0 ? 1 : item->Orientation; }

template <class T>
int64_t Diff(T a, T b)
{
    // Gives only -1, 0 or 1 instead of a subtraction: two 64-bit sizes that lie 5 GB apart would
    // lose their high bits, and perhaps their sign, once narrowed to 32 bits.
    return a < b ? -1 : a > b ? 1 : 0;
}

// Outcome of one metadata criterion: -1 decides false, 1 decides by the regroup switch, 0 goes on.
enum TMetaOutcome { moNext, moFalse, moBothAbsent };

TMetaOutcome Judge(bool hasA, bool hasB, bool equal)
{
    // Absence is settled before equality, because two absent values would otherwise compare as
    // equal. Both absent is left to the regroup switch, and one absent always refuses the pair.
    // The caller has computed equal beforehand, so that expression must be harmless on absent
    // values too.
    if (!hasA && !hasB) return moBothAbsent;
    if (!hasA || !hasB) return moFalse;
    return equal ? moNext : moFalse;
}

bool HasPosition(const TMediaInfoRow& info)
{
    // A coordinate outside the valid range marks a missing position. NaN fails these comparisons
    // as well, whereas 0, 0 counts as a real position.
    return info.Latitude >= -90.0f && info.Latitude <= 90.0f && info.Longitude >= -180.0f && info.Longitude <= 180.0f;
}

int32_t QualityFigure(const TScanItem* item)
{
    return item->BitRate != 0 ? item->BitRate : TScanItem::GetImageQuality(item);
}

} // namespace

int32_t TScanItem::GetAspectClass(const TScanItem* item)
{
    // Without both dimensions there is no ratio, and the division below would be by zero; -1 lies
    // outside the table's indexes 0 to 24.
    if (item->Width == 0 || item->Height == 0) return -1;
    const float ratio = float(item->Width) / float(item->Height);
    float best = std::numeric_limits<float>::max();
    int32_t cls = -1;
    // The search needs the table in strictly descending order: the distance then shrinks up to the
    // nearest entry and grows after it, so the first entry that is no closer ends the loop. For
    // 1920 x 1080 the ratio 1.778 reaches distance 0 at index 5 (16:9), index 6 is farther away,
    // and the class is 5. A tie keeps the earlier, wider entry. An entry added in the middle
    // shifts the class numbers after it.
    for (int32_t i = 0; i < 25; ++i) {
        const float d = std::fabs(AspectRatioTable[i] - ratio);
        if (!(d < best)) break;
        best = d;
        cls = i;
    }
    return cls;
}

bool TScanItem::OrientationMatches(int32_t oa, int32_t ob, int32_t entry)
{
    // Each value must be one of the two, but they need not be equal: entry 5 accepts 1 with 3.
    // Entry 7 joins two such groups without mixing them, so 6 with 8 passes and 1 with 6 does not.
    auto both = [&](int32_t x, int32_t y) { return (oa == x || oa == y) && (ob == x || ob == y); };
    switch (entry) {
    case 0: return oa == ob;
    case 1: return oa == 1 && ob == 1;
    case 2: return oa == 8 && ob == 8;
    case 3: return oa == 3 && ob == 3;
    case 4: return oa == 6 && ob == 6;
    case 5: return both(1, 3);
    case 6: return both(6, 8);
    case 7: return both(1, 3) || both(6, 8);
    default: return false;
    }
}

bool TScanItem::CompareProperties(const TScanItem* a, const TScanItem* b)
{
    // Two paths of one file are never a pair of duplicates, whatever else is chosen.
    if (SameIdentity(a, b)) return false;
    const TSearchCriteria& c = a->Criteria();
    if (!c.bPropertiesCriteria) return true;
    if (c.bSameFileSize && a->Size != b->Size) return false;
    if (c.bSameFileDate && a->Day != b->Day) return false;
    // Either item may lack its split names. A name or extension criterion then refuses the pair,
    // and the short circuit below keeps the null pointers from being read.
    const bool names = a->Names && b->Names;
    if (c.bSameFileName && (!names || a->Names->BaseName != b->Names->BaseName)) return false;
    if (c.bSameFileExt && (!names || a->Names->Extension != b->Names->Extension)) return false;
    if (c.bSameFilePath && *a->Folder != *b->Folder) return false;
    return true;
}

bool TScanItem::CompareMetadata(const TScanItem* a, const TScanItem* b)
{
    const TSearchCriteria& c = a->Criteria();
    const TGroupPool* pool = a->Pool();
    const bool regroupEmpty = pool && pool->Parameters().RegroupEmptyMetadata;
    const TMediaInfoRow& ia = Info(a);
    const TMediaInfoRow& ib = Info(b);
    // Returns true once the criterion has settled the whole comparison, with the answer in result.
    // Two absent values settle it as well: with the regroup switch on, two images without a device
    // name are accepted at once and the criteria after it are not consulted.
    auto decide = [&](TMetaOutcome outcome, bool& result) {
        if (outcome == moNext) return false;
        result = outcome == moBothAbsent ? regroupEmpty : false;
        return true;
    };
    bool result = true;
    if (a->MediaType == mtImage) {
        if (!c.ImageExtensions) return true;
        if (c.bImageSameDeviceName) {
            const QString da = DeviceName(a), db = DeviceName(b);
            if (decide(Judge(!da.isEmpty(), !db.isEmpty(), CompareText(da, db) == 0), result)) return result;
        }
        // Capture times are seconds, and 86400 make a day: 86399 falls in day 0 and 86400 in day
        // 1. The unsigned cast matters for negative times, since signed division rounds toward
        // zero and would put the day before and the day after the epoch into one.
        if (c.bImageSameDay &&
            decide(Judge(ia.CaptureTime != 0, ib.CaptureTime != 0,
                         uint32_t(ia.CaptureTime) / 86400 == uint32_t(ib.CaptureTime) / 86400),
                   result))
            return result;
        // The tolerance is in seconds and inclusive: with 2, the times 100 and 102 match and 100
        // and 103 do not. One side is widened to 64 bits first, so times at opposite ends of the
        // 32-bit range cannot overflow the difference.
        if (c.ImageSameTime != kNotUsed &&
            decide(Judge(ia.CaptureTime != 0, ib.CaptureTime != 0,
                         std::llabs(int64_t(ia.CaptureTime) - ib.CaptureTime) <= c.ImageSameTime),
                   result))
            return result;
        if (c.ImageSameGps != kNotUsed) {
            const bool pa = HasPosition(ia), pb = HasPosition(ib);
            // The distance is computed only when both positions are valid. It is cut to a whole
            // number before the comparison, so a limit of 1 accepts everything below 1001. The
            // limit is widened before it is multiplied by 1000.
            const bool near = pa && pb &&
                              int64_t(GpsDistance(ia.Latitude, ia.Longitude, ib.Latitude, ib.Longitude)) <=
                                  int64_t(c.ImageSameGps) * 1000;
            if (decide(Judge(pa, pb, near), result)) return result;
        }
        return true;
    }
    if (a->MediaType == mtAudio) {
        if (!c.AudioExtensions) return true;
        // Each entry ties a switch to the field it governs, so the three tags share one test and
        // another tag needs only another line. The order is also the order of decision, because
        // the first tag that settles the matter returns.
        const std::pair<uint8_t, const QString TMediaInfoRow::*> tags[] = {
            {c.bAudioSameTitle, &TMediaInfoRow::Title},
            {c.bAudioSameAlbum, &TMediaInfoRow::Album},
            {c.bAudioSameArtist, &TMediaInfoRow::Artist},
        };
        for (const auto& [on, field] : tags) {
            if (!on) continue;
            const QString& ta = ia.*field;
            const QString& tb = ib.*field;
            if (decide(Judge(!ta.isEmpty(), !tb.isEmpty(), CompareText(ta, tb) == 0), result)) return result;
        }
    }
    return true;
}

namespace {

bool CompareDimensionsAndShape(const TScanItem* a, const TScanItem* b, bool sameDimension, bool sameProportion,
                               int32_t orientation)
{
    // Width and height are compared as stored, so a 1920 x 1080 picture and its 1080 x 1920 turn
    // do not have the same dimension.
    if (sameDimension && (a->Height != b->Height || a->Width != b->Width)) return false;
    if (sameProportion) {
        const int32_t ca = TScanItem::GetAspectClass(a), cb = TScanItem::GetAspectClass(b);
        return ca != 0 && cb != 0 && ca == cb;
    }
    // Reached only when proportion is not chosen: that criterion returns its own answer, and the
    // orientation entry is then not consulted.
    if (orientation != kNotUsed) return TScanItem::OrientationMatches(Orientation1(a), Orientation1(b), orientation);
    return true;
}

} // namespace

bool TScanItem::CompareImageProperties(const TScanItem* a, const TScanItem* b)
{
    const TSearchCriteria& c = a->Criteria();
    return CompareDimensionsAndShape(a, b, c.bImageSameDimension, c.bImageSameProportion, c.ImageOrientation);
}

bool TScanItem::CompareVideoProperties(const TScanItem* a, const TScanItem* b)
{
    const TSearchCriteria& c = a->Criteria();
    return CompareDimensionsAndShape(a, b, c.bVideoSameDimension, c.bVideoSameProportion, c.VideoOrientation);
}

bool TScanItem::CompareMediaProperties(const TScanItem* a, const TScanItem* b)
{
    // The item's own media type picks the criteria, not the pool's. Types other than image and
    // video have no shape to compare and pass.
    if (a->MediaType == mtImage) return CompareImageProperties(a, b);
    if (a->MediaType == mtVideo) return CompareVideoProperties(a, b);
    return true;
}

bool TScanItem::SameKey(const TScanItem* a, const TScanItem* b)
{
    const TGroupPool* pool = a->Pool();
    // An item without a pool gets mode 0. Modes that have no case below make every pair equal here
    // and compare as 0 in CompareKey, which leaves the items as one run in no particular order.
    const int32_t mode = pool ? pool->KeyMode : 0;
    switch (mode) {
    // The size key is the content size, not the Size field that CompareProperties looks at.
    case pmSize: return KeySizeOf(a) == KeySizeOf(b);
    case pmDate: return a->Day == b->Day;
    case pmName: return CompareText(a->Names->BaseName, b->Names->BaseName) == 0;
    case pmNameExt: return CompareText(a->Names->LowerName, b->Names->LowerName) == 0;
    case pmExt: return CompareText(a->Names->Extension, b->Names->Extension) == 0;
    case pmFolder: return CompareText(*a->Folder, *b->Folder) == 0;
    case pmProportion: return GetAspectClass(a) == GetAspectClass(b);
    case pmRate: return (pool->MediaType == 2 || pool->MediaType == 3) && a->Rate == b->Rate;
    case pmDevice: return CompareText(DeviceName(a), DeviceName(b)) == 0;
    case pmDay: return Info(a).CaptureTime / 86400 == Info(b).CaptureTime / 86400;
    case pmTime: return Info(a).CaptureTime == Info(b).CaptureTime;
    case pmLongitude: return Info(a).Longitude == Info(b).Longitude;
    case pmOrientation: return Orientation1(a) == Orientation1(b);
    case pmTitle: return CompareText(Info(a).Title, Info(b).Title) == 0;
    case pmAlbum: return CompareText(Info(a).Album, Info(b).Album) == 0;
    case pmArtist: return CompareText(Info(a).Artist, Info(b).Artist) == 0;
    default: return true;
    }
}

int32_t TScanItem::CompareKey(const TScanItem* a, const TScanItem* b)
{
    const TGroupPool* pool = a->Pool();
    const int32_t mode = pool ? pool->KeyMode : 0;
    // Differences of 32-bit fields wrap as 32-bit results.
    auto sub = [](int64_t x, int64_t y) { return int32_t(uint32_t(x) - uint32_t(y)); };
    switch (mode) {
    // Sizes go through Diff because they are 64 bits wide and their plain difference would not
    // survive the 32-bit result.
    case pmSize: return int32_t(Diff(KeySizeOf(a), KeySizeOf(b)));
    case pmDate: return sub(a->Day, b->Day);
    case pmName: return CompareText(a->Names->BaseName, b->Names->BaseName);
    case pmNameExt: return CompareText(a->Names->LowerName, b->Names->LowerName);
    case pmExt: return CompareText(a->Names->Extension, b->Names->Extension);
    case pmFolder: return CompareText(*a->Folder, *b->Folder);
    case pmProportion: return GetAspectClass(a) - GetAspectClass(b);
    case pmRate: return pool->MediaType == 2 || pool->MediaType == 3 ? sub(a->Rate, b->Rate) : 0;
    case pmDevice: return CompareText(DeviceName(a), DeviceName(b));
    case pmDay: return sub(Info(a).CaptureTime / 86400 * 86400, Info(b).CaptureTime / 86400 * 86400);
    case pmTime: return sub(Info(a).CaptureTime, Info(b).CaptureTime);
    case pmLongitude: return int32_t(std::trunc(Info(a).Longitude - Info(b).Longitude));
    case pmOrientation: return Orientation1(a) - Orientation1(b);
    case pmTitle: return CompareText(Info(a).Title, Info(b).Title);
    case pmAlbum: return CompareText(Info(a).Album, Info(b).Album);
    case pmArtist: return CompareText(Info(a).Artist, Info(b).Artist);
    default: return 0;
    }
}

bool TScanItem::IsSameFile(TScanItem* a, TScanItem* b, int32_t percentage)
{
    if (a->Size != b->Size) return false;
    // Media fields can rule a pair out only when both items have had theirs read; otherwise an
    // unread zero would look like a difference. Without them the checksums decide alone.
    if (a->InfoRead && b->InfoRead) {
        switch (a->PoolMediaType()) {
        case 3:
            if (a->Rate != b->Rate || a->SoundDuration != b->SoundDuration) return false;
            break;
        case 2:
            if (a->Rate != b->Rate || a->SoundDuration != b->SoundDuration || a->Width != b->Width ||
                a->Height != b->Height)
                return false;
            break;
        case 1:
            if (a->Width != b->Width || a->Height != b->Height) return false;
            break;
        default: break;
        }
    }
    // Equal fields prove nothing about the content, so pairs that passed them still need equal
    // checksums. Only this step uses percentage.
    return CompareChecksums(a, b, percentage, nullptr);
}

int32_t TScanItem::GetImageQuality(const TScanItem* item)
{
    if (item->BitRate != 0) return item->BitRate;
    switch (item->PoolMediaType()) {
    case 2:
    case 3:
        if (item->Duration == 0) return 0;
        // With Duration in milliseconds this is the average bit rate: 4,000,000 bytes over 200,000
        // ms give 20,000 bytes per second, times 8 is 160,000. The zero test above guards the
        // division.
        return int32_t(uint32_t((item->Size * 1000 / item->Duration) * 8));
    case 0: return 10000;
    case 1: {
        // The stored size is expressed in ten-thousandths of the uncompressed size. A 1000 x 1000
        // picture of depth 24 takes 3,000,000 bytes raw, so a file of 300,000 bytes scores 1000, a
        // tenth. Unknown dimensions or depth make raw 0 and give 10000, the figure of an
        // uncompressed picture.
        const uint64_t raw = uint64_t(item->Depth) * uint64_t(int64_t(item->Width)) * uint64_t(int64_t(item->Height)) / 8;
        if (raw == 0) return 10000;
        return int32_t(uint32_t(item->Size * 10000 / raw));
    }
    default: return 0;
    }
}

int64_t TScanItem::CompareForSort(const TScanItem* a, const TScanItem* b)
{
    const TGroupPool* pool = a->Pool();
    // The order is atomic and may change while a sort runs, so it is loaded once: the column and
    // the direction below then come from the same value.
    const int32_t s = pool ? pool->Scan().ItemSortOrder.load() : 0;
    // The magnitude picks the column and the sign the direction. With -4, sizes 10 and 20 give
    // Diff -1, which is negated at the end to 1, so the larger file comes first.
    const int32_t which = std::abs(s);
    if (s == 0 || which > 15) return 0;
    const int32_t type = a->PoolMediaType();
    auto locale = [](const QString& x, const QString& y) { return int64_t(QString::localeAwareCompare(x.toLower(), y.toLower())); };
    auto pixels = [](const TScanItem* i) { return int64_t(i->Width) * int64_t(i->Height); };
    // The first difference that is not zero decides. All differences in the list are computed
    // before the call, so a later criterion costs its time even when an earlier one settles the
    // order.
    auto chain = [](std::initializer_list<int64_t> diffs) {
        for (int64_t d : diffs)
            if (d != 0) return d;
        return int64_t(0);
    };
    int64_t r = 0;
    switch (which) {
    case 1: r = locale(TScanItem::FullPath(a), TScanItem::FullPath(b)); break;
    case 2: r = locale(*a->FileName, *b->FileName); break;
    case 3: r = Diff(a->LastWriteTime, b->LastWriteTime); break;
    case 4: r = Diff(a->Size, b->Size); break;
    case 5: r = locale(FileExtension(*a->FileName), FileExtension(*b->FileName)); break;
    case 6:
        if (type == 1 || type == 2)
            r = chain({Diff(pixels(a), pixels(b)), Diff(GetImageQuality(a), GetImageQuality(b)), Diff(a->Depth, b->Depth)});
        else if (type == 3)
            r = chain({Diff(a->Depth, b->Depth), Diff(a->Rate, b->Rate), Diff(GetImageQuality(a), GetImageQuality(b))});
        break;
    case 7:
        if (type == 1 || type == 2) r = Diff(pixels(a), pixels(b));
        else if (type == 3) r = Diff(a->Rate, b->Rate);
        break;
    case 8: r = Diff(GetImageQuality(a), GetImageQuality(b)); break;
    case 9: r = Diff(a->Rate, b->Rate); break;
    case 10: r = Diff(a->Duration, b->Duration); break;
    case 11: r = Diff(Info(a).CaptureTime, Info(b).CaptureTime); break;
    case 12: r = CompareText(Info(a).Title, Info(b).Title); break;
    case 13: r = CompareText(Info(a).Album, Info(b).Album); break;
    case 14: r = CompareText(Info(a).Artist, Info(b).Artist); break;
    case 15: r = CompareText(DeviceName(a), DeviceName(b)); break;
    default: break;
    }
    return s < 0 ? -r : r;
}

bool TScanItem::CompareImageHashes(const TScanItem* a, const TScanItem* b, int32_t t1, int32_t d1, int32_t t2,
                                   int32_t d2, int32_t x, bool rotations, bool negative)
{
    if (ForcedApart(a, b)) return false;
    const uint32_t* wa = Words(a);
    const uint32_t* wb = Words(b);
    if (!wa || !wb) return false;
    // The turn test takes the signature of the greater path hash first, whichever order is asked.
    bool aFirst = true;
    if (rotations) {
        uint64_t a0, a1, b0, b1;
        std::memcpy(&a0, a->PathHash.data(), 8);
        std::memcpy(&a1, a->PathHash.data() + 8, 8);
        std::memcpy(&b0, b->PathHash.data(), 8);
        std::memcpy(&b1, b->PathHash.data() + 8, 8);
        // The 16 bytes of each path hash are compared as two 64-bit numbers. Swapping a and b
        // therefore leads to the same call below, and the verdict on a pair does not depend on the
        // order in which it is asked.
        aFirst = a0 > b0 || (a0 == b0 && a1 > b1);
    }
    const TSensitivityLevel level{0.0f, 0, t1, d1, t2, d2, x};
    return ImageSignaturesMatch(aFirst ? wa : wb, aFirst ? wb : wa, level, rotations, negative);
}

bool IsPairCandidate(const TScanItem* a, const TScanItem* b, float minSizeRatio, int32_t d1)
{
    // Two names of one file are never a pair, whatever is compared.
    if (TScanItem::SameIdentity(a, b)) return false;
    const TSearchCriteria& c = a->Criteria();
    if (c.bCompareContent) {
        // A ratio of 0 switches the size test off. Otherwise the smaller content size is divided
        // by the larger: 300 against 400 gives 0.75, which a minimum of 0.8 refuses. Two empty
        // items count as 1 and one empty item as 0, so nothing is divided by zero.
        if (minSizeRatio != 0.0f) {
            const uint64_t sa = TScanItem::ContentSize(a), sb = TScanItem::ContentSize(b);
            const double ratio = sa == sb ? 1.0 : sa == 0 || sb == 0 ? 0.0 : double(std::min(sa, sb)) / double(std::max(sa, sb));
            if (ratio < minSizeRatio) return false;
        }
        // A turned copy has an unrelated difference hash, and a negative's may be anything:
        // the quick test would refuse pairs the full comparison accepts.
        const uint32_t* wa = Words(a);
        // When either signature is missing the quick test is skipped, not failed, and the criteria
        // below still decide about the candidate.
        const uint32_t* wb = Words(b);
        if (!c.bRotSym && !c.bNegative && wa && wb && ImageSignatureDistances(wa, wb).Difference > d1) return false;
    }
    if (c.bPropertiesCriteria && !TScanItem::CompareProperties(a, b)) return false;
    if (c.ImageExtensions && !TScanItem::CompareMetadata(a, b)) return false;
    return TScanItem::CompareImageProperties(a, b);
}

bool TScanItem::CompareAudioHashes(const TScanItem* a, const TScanItem* b, int32_t maxDistance, int32_t allowance)
{
    if (ForcedApart(a, b)) return false;
    const uint32_t* wa = Words(a);
    const uint32_t* wb = Words(b);
    if (!wa || !wb) return false;
    // The level starts zeroed, so fields other than the two set here hold zero and no stray
    // values.
    TAudioSensitivityLevel level{};
    level.WordDistance = maxDistance;
    level.Mismatches = allowance;
    return AudioSignaturesMatch(wa, wb, level);
}

int32_t TScanItem::GetSimilarityScore(const TScanItem* a, const TScanItem* b, int32_t* histogram, int32_t* difference,
                                      int32_t* dct)
{
    switch (a->PoolMediaType()) {
    case 1: {
        const uint32_t* wa = Words(a);
        const uint32_t* wb = Words(b);
        // A score of -2 means that a signature is missing, while -1 at the end means that the
        // pool's type has no score. The three distance outputs are written only for image pairs
        // with both signatures; on other paths they keep what the caller put there.
        if (!a->Hashes || !b->Hashes || !wa || !wb) return -2;
        TImageDistances distances{};
        const int32_t score = ImageSimilarityScore(wa, wb, a->Size == b->Size,
                                                   a->Width == b->Width && a->Height == b->Height, &distances);
        if (histogram) *histogram = distances.Histogram;
        if (difference) *difference = distances.Difference;
        if (dct) *dct = distances.Dct;
        return score;
    }
    case 3: {
        const uint32_t* wa = Words(a);
        const uint32_t* wb = Words(b);
        if (!a->Hashes || !b->Hashes || !wa || !wb) return -2;
        auto facts = [](const TScanItem* item) {
            return TAudioScoreFacts{item->Size, item->Rate, item->Codec, item->SoundDuration};
        };
        return AudioSimilarityScore(wa, wb, facts(a), facts(b));
    }
    case 2: {
        // The video score is built from these facts alone, without frame signatures, so this
        // branch has no -2 result.
        auto facts = [](const TScanItem* item) {
            return TVideoScoreFacts{item->Width, item->Height, item->Size,         item->Codec,   QualityFigure(item),
                                    item->Depth, item->Rate,   item->SubHashCount, item->Duration};
        };
        return VideoSimilarityScore(facts(a), facts(b));
    }
    default: return -1;
    }
}
