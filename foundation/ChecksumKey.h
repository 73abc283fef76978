#pragma once
// The key of the content checksums: a random XXH3 secret and a random MurmurHash3 seed. With
// the published default secret or seed 0, two different files with equal checksums are made in
// moments; under a key nobody outside the program knows, they cannot be aimed at. The key is
// made once with the table store and kept beside it, since the stored checksums hold only
// under the key they were made with; a search is handed the store's key, or makes its own.
#include <QString>

#include <array>
#include <cstdint>

struct TChecksumKey {
    static constexpr size_t kSecretSize = 192; // XXH3's default secret size, above its minimum
    std::array<uint8_t, kSecretSize> Secret{};
    uint32_t Seed = 0;
};

// A fresh random key from the system's generator; false when it gave no randomness.
bool MakeChecksumKey(TChecksumKey& key);

// What was found where the key file is kept. The file holds a check value of the key, so that
// a damaged key is told from a good one: any change of it changes every checksum made under it.
enum class TKeyFileState {
    Kept,         // read, and its check value matches
    WithoutCheck, // read from a file of an earlier build, which kept no check value
    Missing,      // no file, or one that cannot be read
    Damaged,      // not a key file, or one whose check value does not match
    NotAFile,     // a named pipe, a device or a socket: never opened for reading
    Folder,       // a folder: no key file can be kept there
};

// The key file of a folder; the key is filled in for Kept and WithoutCheck only. Never blocks.
TKeyFileState ReadChecksumKeyFile(const QString& path, TChecksumKey& key);
// Written whole with its check value or not at all, readable by its owner only: 0 or a system
// error code.
int32_t WriteChecksumKeyFile(const QString& path, const TChecksumKey& key);
