#pragma once
// A file-kind lookup made of a function of the path, for the tests that tell kinds without an
// extension table. Stateless: one object serves every thread.
#include "metadata/FileKind.h"

class TFileKindFunction final : public IFileKinds {
public:
    explicit TFileKindFunction(TFileKind (*kindOf)(const QString& path)) : mKindOf(kindOf) {}
    TFileKind KindOf(const QString& path) const override { return mKindOf(path); }

private:
    TFileKind (*mKindOf)(const QString& path);
};
