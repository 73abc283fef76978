/*
 * Makes the random checksum key and keeps it in a small binary file: magic, version, secret, seed
 * and, in version 2, an XXH3 of all the bytes before it. Numbers are stored in the machine's own
 * byte order. The reader tests size, magic, version and check value before it copies anything out,
 * so a refused file leaves the caller's key as it was.
 */
#include "foundation/ChecksumKey.h"

#include "platform/FileName.h"
#include "platform/ReadFile.h"
#include "platform/ReplaceFile.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <xxhash.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr char kMagic[4] = {'S', 'V', 'C', 'K'};
constexpr uint32_t kVersionWithoutCheck = 1; // the key alone
constexpr uint32_t kVersion = 2;             // the key and an XXH3 of all before it
// 4 + 4 + 192 + 4 = 204 bytes; the check value brings a version 2 file to 212.
constexpr size_t kKeyEnd = sizeof kMagic + sizeof kVersion + TChecksumKey::kSecretSize + sizeof(uint32_t);
constexpr size_t kFileSize = kKeyEnd + sizeof(uint64_t);

bool FillRandom(void* data, size_t size)
{
    auto* at = static_cast<uint8_t*>(data);
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the rest is
    // requested until the buffer is full.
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

TKeyFileState ReadChecksumKeyFile(const QString& path, TChecksumKey& key)
{
    QByteArray bytes;
    // Refuses anything but a regular file without opening it for reading: a named pipe in the
    // key's place would hold the start up for ever.
    if (ReadWholeFile(path, bytes, kFileSize + 1) != 0) {
        struct stat st {};
        // A regular file that could not be read also counts as Missing.
        if (::stat(FileNameToBytes(path).constData(), &st) != 0 || S_ISREG(st.st_mode)) return TKeyFileState::Missing;
        return S_ISDIR(st.st_mode) ? TKeyFileState::Folder : TKeyFileState::NotAFile;
    }
    const size_t size = size_t(bytes.size());
    if (size < kKeyEnd || std::memcmp(bytes.constData(), kMagic, sizeof kMagic) != 0) return TKeyFileState::Damaged;
    uint32_t version;
    std::memcpy(&version, bytes.constData() + sizeof kMagic, sizeof version);
    const bool checked = version == kVersion && size == kFileSize;
    // Each version is accepted at its exact size, so a version 2 file cut to 204 bytes is Damaged
    // instead of passing as a key without a check.
    if (!checked && !(version == kVersionWithoutCheck && size == kKeyEnd)) return TKeyFileState::Damaged;
    if (checked) {
        uint64_t check;
        std::memcpy(&check, bytes.constData() + kKeyEnd, sizeof check);
        if (check != XXH3_64bits(bytes.constData(), kKeyEnd)) return TKeyFileState::Damaged;
    }
    const char* at = bytes.constData() + sizeof kMagic + sizeof version;
    std::memcpy(key.Secret.data(), at, key.Secret.size());
    std::memcpy(&key.Seed, at + key.Secret.size(), sizeof key.Seed);
    return checked ? TKeyFileState::Kept : TKeyFileState::WithoutCheck;
}

int32_t WriteChecksumKeyFile(const QString& path, const TChecksumKey& key)
{
    QByteArray bytes(kMagic, sizeof kMagic);
    bytes.append(reinterpret_cast<const char*>(&kVersion), sizeof kVersion);
    bytes.append(reinterpret_cast<const char*>(key.Secret.data()), qsizetype(key.Secret.size()));
    bytes.append(reinterpret_cast<const char*>(&key.Seed), sizeof key.Seed);
    // Hashed before the check is appended, so it covers the same 204 bytes the reader hashes.
    const uint64_t check = XXH3_64bits(bytes.constData(), size_t(bytes.size()));
    bytes.append(reinterpret_cast<const char*>(&check), sizeof check);
    TReplaceFileOptions options;
    options.Mode = 0600;
    return ReplaceFileAtomically(path, bytes, options);
}
