#include "metadata/FileKind.h"

#include <QFileInfo>

#include <atomic>

namespace {
std::atomic<TFileKindLookup> gLookup{nullptr};
}

void SetFileKindLookup(TFileKindLookup lookup) { gLookup.store(lookup); }

TFileKind FileKindOf(const QString& path)
{
    const TFileKindLookup lookup = gLookup.load();
    return lookup != nullptr ? lookup(path) : TFileKind{};
}

QString LowerExtension(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
}
