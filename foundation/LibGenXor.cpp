/*
 * Applies a repeating-key exclusive-or in place, to a file or to a byte array. Both entry points
 * check the key first and then hand a raw pointer and length to one shared loop; the file variant
 * reaches its bytes through a mapped view.
 */
#include "foundation/LibGenXor.h"

#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "foundation/MemoryMappedFile.h"
#include "platform/SysError.h"

constexpr QLatin1String kSourceUnit("LibGen");

namespace {

// No destructors in here: it runs inside the mapped reader's bus-error guard.
void XorBytes(uint8_t* data, uint64_t length, const uint8_t* key, uint64_t keyLength)
{
    uint64_t k = 0;
    for (uint64_t i = 0; i < length; ++i) {
        // With a 3-byte key, data bytes 0 to 4 meet key bytes 0, 1, 2, 0, 1. The wrap is tested
        // after the increment, so keyLength must be at least 1.
        data[i] ^= key[k];
        if (++k == keyLength) k = 0;
    }
}

// An empty key would leave nothing to cycle through; the callers are meant to skip the call.
void CheckKey(const QByteArray& key, const char* function, const QString& detail)
{
    if (key.isEmpty())
        throw ExceptionEx(kSourceUnit, __LINE__, QString::fromLatin1(function),
                          QStringLiteral("Empty XOR key!"), llError, detail, syserr::kInvalidParameter);
}

} // namespace

void XorFileWithKey(const QString& path, const QByteArray& key)
{
    CheckKey(key, "XorFileWithKey", path);
    TMemoryMappedFile file;
    file.Open(path, TMapAccess::ReadWrite, 0, 0);
    const TMappedView view = file.Map(0, 0);
    const auto* keyBytes = reinterpret_cast<const uint8_t*>(key.constData());
    const auto keyLength = static_cast<uint64_t>(key.size());
    file.Access(view, [keyBytes, keyLength](uint8_t* data, uint64_t length) {
        XorBytes(data, length, keyBytes, keyLength);
    });
    file.Close();
}

void XorStringWithKey(QByteArray& data, const QByteArray& key)
{
    CheckKey(key, "XorStringWithKey", QString());
    // The non-const data() detaches a shared QByteArray, so other copies keep their bytes.
    XorBytes(reinterpret_cast<uint8_t*>(data.data()), static_cast<uint64_t>(data.size()),
             reinterpret_cast<const uint8_t*>(key.constData()), static_cast<uint64_t>(key.size()));
}
