#pragma once
// A file-kind lookup made of a function of the path, for the tests that tell kinds without an
// extension table. Stateless: one object serves every thread.
#include "metadata/FileKind.h"
#include "sources/Fileexttype.h"

#include <memory>

class TFileKindFunction final : public IFileKinds {
public:
    explicit TFileKindFunction(TFileKind (*kindOf)(const QString& path)) : mKindOf(kindOf) {}
    TFileKind KindOf(const QString& path) const override { return mKindOf(path); }

private:
    TFileKind (*mKindOf)(const QString& path);
};

// Every file a sound of the format its extension names (no camera raw list), shared as a
// search's services hold it.
inline std::shared_ptr<const IFileKinds> SoundKinds()
{
    return std::make_shared<const TFileKindFunction>(
        [](const QString& path) { return TFileKind{3, GetFileExtIndex(path, QString())}; });
}
