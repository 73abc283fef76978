#include "metadata/FileKind.h"

#include <QFileInfo>

#include <atomic>

namespace {
std::atomic<const IFileKinds*> gLookup{nullptr};
}

void SetFileKindLookup(const IFileKinds* kinds) { gLookup.store(kinds); }

TFileKind FileKindOf(const QString& path)
{
    const IFileKinds* kinds = gLookup.load();
    return kinds != nullptr ? kinds->KindOf(path) : TFileKind{};
}

QString LowerExtension(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
}
