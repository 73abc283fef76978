/*
 * Keeps pairs of files as value names under one settings key and as a sorted list in memory.
 * Lookups go through MakeKey, which gives both orders of a pair the same name, and then Find, a
 * binary search of the list. Add and Remove change the store first and the list after it, while
 * Reset and GetNames touch only the store.
 */
#include "scan/ForceSimilarity.h"

#include "foundation/LibGenFormat.h"
#include "platform/Registry.h"

#include <algorithm>

namespace {

const QString& KeyName()
{
    static const QString name = QString::fromLatin1(TForceSimilarity::kKeyName);
    return name;
}

uint64_t Half(const TPathHash& hash, int at)
{
    uint64_t value = 0;
    // The byte at the highest offset goes in first and ends up on top, so bytes 01 02 and six
    // zeros give 0x0201 whatever the machine's byte order.
    for (int i = 7; i >= 0; --i) value = (value << 8) | hash[static_cast<size_t>(at + i)];
    return value;
}

// Ordered as the list always was: letter case does not count.
bool NameLess(const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; }

void ReadNames(const QString& root, QStringList& out)
{
    out.clear();
    TRegistry registry(root);
    if (registry.OpenKey(KeyName(), false)) out = registry.GetValueNames();
}

} // namespace

TForceSimilarity::TForceSimilarity(bool load, const QString& settingsRoot) : mRoot(settingsRoot)
{
    EnsureKey();
    if (!load) return;
    QStringList stored;
    ReadNames(mRoot, stored);
    for (const QString& name : stored) {
        // Find needs a sorted list, so each stored name goes in at its place, and one equal but
        // for letter case is skipped.
        bool found = false;
        const qsizetype at = Find(name, found);
        if (!found) mNames.insert(at, name);
    }
}

QString TForceSimilarity::MakeKey(const TPathHash& item, const TPathHash& other)
{
    const uint64_t a0 = Half(item, 0), a8 = Half(item, 8);
    const uint64_t b0 = Half(other, 0), b8 = Half(other, 8);
    const bool itemFirst = a0 > b0 || (a0 == b0 && a8 >= b8);
    const TPathHash& first = itemFirst ? item : other;
    const TPathHash& second = itemFirst ? other : item;
    char16_t text[64];
    // Each hash fills 32 of the 64 places and nothing ends the text, hence the explicit length
    // below.
    BytesToHex(first.data(), text, 16);
    BytesToHex(second.data(), text + 32, 16);
    return QString(reinterpret_cast<const QChar*>(text), 64);
}

qsizetype TForceSimilarity::Find(const QString& name, bool& found) const
{
    const auto it = std::lower_bound(mNames.begin(), mNames.end(), name, NameLess);
    // The search stops at the first name not less than the wanted one, so the two are equal when
    // the wanted one is not less either. Otherwise the returned index is where to insert it.
    found = it != mNames.end() && !NameLess(name, *it);
    return it - mNames.begin();
}

QString TForceSimilarity::Add(const TPathHash& item, const TPathHash& other)
{
    const QString name = MakeKey(item, other);
    {
        TRegistry registry(mRoot);
        registry.OpenKey(KeyName(), true);
        registry.WriteInteger(name, 0);
    }
    bool found = false;
    const qsizetype at = Find(name, found);
    if (!found) mNames.insert(at, name);
    return name;
}

QString TForceSimilarity::Remove(const TPathHash& item, const TPathHash& other)
{
    const QString name = MakeKey(item, other);
    {
        TRegistry registry(mRoot);
        if (registry.OpenKey(KeyName(), true)) registry.DeleteValue(name);
    }
    bool found = false;
    const qsizetype at = Find(name, found);
    if (found) mNames.removeAt(at);
    return name;
}

bool TForceSimilarity::Contains(const TPathHash& item, const TPathHash& other) const
{
    bool found = false;
    Find(MakeKey(item, other), found);
    return found;
}

void TForceSimilarity::EnsureKey()
{
    TRegistry registry(mRoot);
    if (!registry.KeyExists(KeyName())) registry.OpenKey(KeyName(), true);
}

void TForceSimilarity::Reset()
{
    {
        TRegistry registry(mRoot);
        registry.DeleteKey(KeyName());
    }
    EnsureKey();
}

void TForceSimilarity::GetNames(QStringList& strings) const { ReadNames(mRoot, strings); }
