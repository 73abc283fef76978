#pragma once
// The program's settings store: a tree of keys holding typed values, kept below one root
// folder (the settings key itself; GetRegKeyRoot() in the program, a temporary folder in the
// tests). Key paths name keys below the root with "\" between the names ("ScanFile\Video"); a
// path that begins with "\" starts at the root, any other at the open key, when one is open.
// The empty path is thus the open key, or the root key when none is open.
//
// On disk: a key is a folder (mode 0700), its subkeys are sub-folders and its values are in
// the one file ".values" inside it (mode 0600). A key name becomes a folder name with '%', '/',
// control characters and a leading '.' percent-encoded, so names never collide with the
// values file or the temporary files, which all begin with '.'.
//
// The values file is UTF-8 text: the line "SorvaneKey<TAB>1", then one line per value,
// type TAB name TAB data, each line ending in LF. Types: "dword" (signed decimal 32-bit),
// "sz" and "expand_sz" (text), "binary" (hexadecimal, two digits a byte). Names and texts are
// escaped: "\\" for a backslash, "\t", "\n", "\r", and "\uXXXX" for any other control
// character or an unpaired surrogate, so any text can be a value name. A file that breaks
// these rules in any way (or holds a name twice) makes its key unreadable: opening it fails
// with kRegistryCorrupt and nothing overwrites it until the key is deleted or reset
// (ResetDamagedKey, which keeps the damaged file beside it).
//
// Guarantees: every change rewrites the key's file through a temporary file in the same
// folder, fsync (unless the object was made with TSyncWrites::No) and rename, so a crash
// leaves the old file or the new one, never a mix; a stray temporary file is ignored. The
// value type is kept: an integer stored as text fails to read as an integer.
//
// Locking: one mutex per root folder serialises every read-modify-write within the process
// and guards each object's own state, so separate objects on one root, and one object, may
// be used from several threads. Between processes, every read-modify-write holds an flock
// on the key's lock file ".lock" in its folder, so two processes never lose each other's
// values.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

// The store's own error codes, beside the ones of platform/SysError.h.
constexpr int32_t kRegistryCorrupt = 1015; // the key's file cannot be read back
constexpr int32_t kKeyDeleted = 1018;      // the open key was deleted meanwhile

enum TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

// Whether a write waits for the disk: No suits data that must outlive a crash of the
// program but not one of the machine.
enum class TSyncWrites : uint8_t { Yes, No };

// One value to write, for WriteValues.
struct TRegValue {
    QString Name;
    TRegDataType Type = rdUnknown;
    int32_t Integer = 0;
    QString Text;
    QByteArray Binary;

    static TRegValue Int(const QString& name, int32_t value) { return {name, rdInteger, value, {}, {}}; }
    static TRegValue String(const QString& name, const QString& value) { return {name, rdString, 0, value, {}}; }
};

// Raised by a failed typed read or by a failed write.
class ERegistryException : public std::runtime_error {
public:
    ERegistryException(const QString& message, int32_t error);
    QString Message() const { return mMessage; }
    int32_t Error() const { return mError; }

private:
    QString mMessage;
    int32_t mError;
};

class TRegistry {
public:
    explicit TRegistry(const QString& rootFolder, TSyncWrites sync = TSyncWrites::Yes);
    ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    QString RootFolder() const { return mRoot; }
    // The open key's path from the root ("" for the root key itself).
    QString CurrentPath() const;
    // The code of the last failure of this object, 0 after a success.
    int32_t LastError() const;

    // Opens the key, creating it and its missing parents when create is set. False (and
    // LastError) when it is missing, unreadable or cannot be created; the key open before
    // stays open then.
    bool OpenKey(const QString& key, bool create);
    void CloseKey();
    bool KeyExists(const QString& key);
    // Deletes the key with all its subkeys and values.
    bool DeleteKey(const QString& key);
    // The same three with the key given by its names from the root, each name taken whole: a
    // name holding "\\" is one key, never a path.
    bool OpenKeyByNames(const QStringList& names, bool create);
    bool KeyExistsByNames(const QStringList& names);
    bool DeleteKeyByNames(const QStringList& names);
    // Whether a key of that name can be made: not empty, valid text, and its folder name
    // within the name limit of the root's file system.
    bool CanHoldKeyName(const QString& name) const;
    // Subkey names of the open key, sorted; empty when none is open.
    QStringList GetKeyNames();
    // Value names of the open key, in the order they were first written.
    QStringList GetValueNames();

    bool ValueExists(const QString& name);
    // rdUnknown when the value is missing or no key is open.
    TRegDataType GetDataType(const QString& name);
    bool DeleteValue(const QString& name);

    // Raises ERegistryException when the value is missing, not a dword, or no key is open.
    int32_t ReadInteger(const QString& name);
    // A missing value, or no open key, reads as empty text; a value that is neither text nor
    // expandable text (taken as it is) raises ERegistryException.
    QString ReadString(const QString& name);
    // Raises ERegistryException when the value is missing, not binary, or no key is open.
    QByteArray ReadBinary(const QString& name);

    // Each write raises ERegistryException when no key is open or the key cannot be written.
    void WriteInteger(const QString& name, int32_t value);
    void WriteString(const QString& name, const QString& value);
    void WriteExpandString(const QString& name, const QString& value);
    void WriteBinary(const QString& name, const QByteArray& value);
    // Writes all these values into the open key with one rewrite of its file; raises as the
    // single writes do, and then none of them is written.
    void WriteValues(const std::vector<TRegValue>& values);

    // A key whose file cannot be read back starts again empty; the damaged file is kept beside
    // it as ".values.damaged" (replacing an older copy), whose path goes to keptCopy. False
    // (and LastError) when the key is not damaged or cannot be reset.
    bool ResetDamagedKey(const QString& key, QString* keptCopy = nullptr);

private:
    using TValue = TRegValue;
    struct TValues;
    bool ResolveLocked(const QString& key, QStringList& parts);
    bool CheckNamesLocked(const QStringList& names);
    bool OpenLocked(const QStringList& parts, bool create);
    bool ExistsLocked(const QStringList& parts);
    bool DeleteLocked(const QStringList& parts);
    QString FolderOf(const QStringList& parts) const;
    bool LoadCurrentLocked(TValues& values);
    // The value of that name and type in values (loaded here); raises as a typed read does.
    const TValue& ReadTypedLocked(const QString& name, TRegDataType type, TValues& values);
    void WriteValuesLocked(const std::vector<TValue>& values);

    QString mRoot;
    TSyncWrites mSync;
    std::shared_ptr<std::mutex> mLock; // shared by every object on this root
    bool mOpen = false;
    QStringList mCurrent;              // names from the root to the open key
    int32_t mLastError = 0;
};

namespace regstore {
// Test seam: called when a key's temporary file is complete, before it replaces the key's
// file. Returning false abandons the write there, as a crash would: the temporary file stays
// and the write raises. nullptr (the default) lets every write through.
using TBeforeReplaceHook = bool (*)(const QString& tempPath);
void SetBeforeReplaceHook(TBeforeReplaceHook hook);
} // namespace regstore
