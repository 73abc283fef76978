#include "foundation/ChecksumKey.h"

#include "platform/FileName.h"
#include "platform/ReplaceFile.h"

#include <QFile>

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace {

constexpr char kMagic[4] = {'S', 'V', 'C', 'K'};
constexpr uint32_t kVersion = 1;
constexpr size_t kFileSize = sizeof kMagic + sizeof kVersion + TChecksumKey::kSecretSize + sizeof(uint32_t);

std::mutex gLock;
TChecksumKey gKey;
bool gKeySet = false;

bool FillRandom(void* data, size_t size)
{
    auto* at = static_cast<uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = getrandom(at, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        at += n;
        size -= size_t(n);
    }
    return true;
}

} // namespace

bool MakeChecksumKey(TChecksumKey& key)
{
    return FillRandom(key.Secret.data(), key.Secret.size()) && FillRandom(&key.Seed, sizeof key.Seed);
}

bool ReadChecksumKeyFile(const QString& path, TChecksumKey& key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = file.read(kFileSize + 1);
    if (size_t(bytes.size()) != kFileSize || std::memcmp(bytes.constData(), kMagic, sizeof kMagic) != 0) return false;
    const char* at = bytes.constData() + sizeof kMagic;
    uint32_t version;
    std::memcpy(&version, at, sizeof version);
    if (version != kVersion) return false;
    at += sizeof version;
    std::memcpy(key.Secret.data(), at, key.Secret.size());
    std::memcpy(&key.Seed, at + key.Secret.size(), sizeof key.Seed);
    return true;
}

int32_t WriteChecksumKeyFile(const QString& path, const TChecksumKey& key)
{
    QByteArray bytes(kMagic, sizeof kMagic);
    bytes.append(reinterpret_cast<const char*>(&kVersion), sizeof kVersion);
    bytes.append(reinterpret_cast<const char*>(key.Secret.data()), qsizetype(key.Secret.size()));
    bytes.append(reinterpret_cast<const char*>(&key.Seed), sizeof key.Seed);
    TReplaceFileOptions options;
    options.Mode = 0600;
    return ReplaceFileAtomically(path, bytes, options);
}

TChecksumKey ChecksumKey()
{
    std::lock_guard<std::mutex> guard(gLock);
    if (!gKeySet) {
        if (!MakeChecksumKey(gKey)) throw std::runtime_error("no randomness for the checksum key");
        gKeySet = true;
    }
    return gKey;
}

void SetChecksumKey(const TChecksumKey& key)
{
    std::lock_guard<std::mutex> guard(gLock);
    gKey = key;
    gKeySet = true;
}
