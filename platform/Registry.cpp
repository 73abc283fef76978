/*
 * Keeps a tree of keys as folders below a root, with each key's typed values in one text file that
 * is rewritten whole on a change. A key path is split into names, the names are escaped into
 * folder names, and the values are loaded from disk anew for each operation. The root's mutex
 * orders the threads of the process; a value change also holds the key's lock file from load to
 * replacement, so that processes do not lose each other's changes. Value calls need a key opened
 * first. Loads and replacements leave their code in mLastError, and typed reads and writes throw
 * as well.
 */
#include "platform/Registry.h"

#include "platform/FileName.h"
#include "platform/Folders.h"

#include "platform/ReadFile.h"
#include "platform/SysError.h"
#include "platform/WriteAll.h"

#include <QDir>
#include <QHash>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The key's own files start with a dot, which FolderName never leaves at the start of a name, so
// no subkey can collide with them.
const QString kValuesFile = QStringLiteral("/.values");
const QString kLockFile = QStringLiteral("/.lock");
const QString kDamagedSuffix = QStringLiteral(".damaged");
// Parse takes any other first line for damage, so a change here makes the stored keys unreadable.
const QByteArray kHeader = QByteArrayLiteral("SorvaneKey\t1");
constexpr qint64 kMaxFileSize = 64 * 1024 * 1024; // far beyond any key the program writes

// Atomic because it is set without any root's mutex held.
std::atomic<regstore::TBeforeReplaceHook> gBeforeReplace{nullptr};

// One mutex per root folder, for the life of the process.
std::shared_ptr<std::mutex> RootLock(const QString& root)
{
    // mapLock guards the map only. Objects with the same cleaned root path get the same mutex, and
    // the reference into the map is used only under mapLock, as a later insertion may move the
    // entries.
    static std::mutex mapLock;
    static QHash<QString, std::shared_ptr<std::mutex>> locks;
    std::lock_guard guard(mapLock);
    std::shared_ptr<std::mutex>& lock = locks[root];
    if (!lock) lock = std::make_shared<std::mutex>();
    return lock;
}

QByteArray Native(const QString& path) { return FileNameToBytes(path); }

bool IsFolder(const QString& path)
{
    // lstat does not follow links, so a link to a folder is no key.
    struct stat st;
    return ::lstat(Native(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Removes a folder tree without following links; 0 or a system error code.
int32_t RemoveTree(const QString& folder)
{
    // Out of sight first, so a crash halfway never leaves a half-deleted key in place.
    const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
    // For process 123, "root/A" becomes "root/.A.deleted.123"; the leading dot makes KeyNameOf
    // pass it over when keys are listed.
    const QString hidden = folder.left(slash + 1) + QLatin1Char('.') + folder.mid(slash + 1) +
                           QStringLiteral(".deleted.") + QString::number(::getpid());
    // When the rename fails, for instance because a full folder already has the hidden name, the
    // tree is removed where it stands.
    const QString target = ::rename(Native(folder).constData(), Native(hidden).constData()) == 0 ? hidden : folder;
    return RemoveFolderTree(target);
}

// ---- key names <-> folder names ----

bool IsHex(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// Escapes the bytes a folder name cannot hold, and '%' itself so that the name can be read back:
// ".a/b" becomes "%2Ea%2Fb". Only a leading dot is escaped, which also keeps the names "." and
// ".." from leading out of the key's folder.
QString FolderName(const QString& keyName)
{
    const QByteArray utf8 = keyName.toUtf8();
    QByteArray out;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c == '%' || c == '/' || c < 0x20 || c == 0x7F || (i == 0 && c == '.'))
            out += '%' + QByteArray::number(c, 16).toUpper().rightJustified(2, '0');
        else
            out += static_cast<char>(c);
    }
    return QString::fromUtf8(out);
}

// The key name of a folder name; false for names that no key has.
bool KeyNameOf(const QByteArray& folder, QString& name)
{
    // Hidden entries are the key's own files and trees being deleted.
    if (folder.isEmpty() || folder[0] == '.') return false;
    QByteArray out;
    for (qsizetype i = 0; i < folder.size(); ++i) {
        if (folder[i] != '%') {
            out += folder[i];
            continue;
        }
        if (i + 2 >= folder.size() || !IsHex(QLatin1Char(folder[i + 1])) || !IsHex(QLatin1Char(folder[i + 2])))
            return false;
        // Lower-case digits and needless escapes get through here and fail the comparison at the
        // end: "%2f" decodes to "/", which FolderName spells "%2F".
        out += static_cast<char>(folder.mid(i + 1, 2).toInt(nullptr, 16));
        i += 2;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    name = decoder(out);
    // Only the one spelling FolderName gives, or the name could not be opened again.
    return !decoder.hasError() && FolderName(name).toUtf8() == folder;
}

// ---- the values file ----

QString Escape(const QString& text)
{
    // Tabs part the fields and newlines the lines of the file, so neither may appear raw in a name
    // or a text. A surrogate without its partner is escaped too, as it would be lost in the
    // conversion to UTF-8.
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const bool pairedHigh = c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        if (pairedHigh) {
            out += c;
            // Takes both halves at once, or the low one would be met alone in the next round and
            // escaped.
            out += text[++i];
        } else if (c == QLatin1Char('\\')) {
            out += QStringLiteral("\\\\");
        } else if (c == QLatin1Char('\t')) {
            out += QStringLiteral("\\t");
        } else if (c == QLatin1Char('\n')) {
            out += QStringLiteral("\\n");
        } else if (c == QLatin1Char('\r')) {
            out += QStringLiteral("\\r");
        } else if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.isSurrogate()) {
            out += QStringLiteral("\\u") + QString::number(c.unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out;
}

// Undoes Escape. A raw control character, an unknown escape or a cut one means damage; out may
// then hold part of the text.
bool Unescape(QStringView field, QString& out)
{
    out.clear();
    for (qsizetype i = 0; i < field.size(); ++i) {
        const QChar c = field[i];
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) return false;
        if (c != QLatin1Char('\\')) {
            out += c;
            continue;
        }
        if (++i >= field.size()) return false;
        switch (field[i].unicode()) {
        case '\\': out += QLatin1Char('\\'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case 'u': {
            const QStringView hex = field.mid(i + 1, 4);
            // mid() stops at the end of the field, so a cut escape shows as fewer than four
            // digits.
            if (hex.size() != 4) return false;
            for (QChar h : hex)
                if (!IsHex(h)) return false;
            // A lone surrogate is accepted, since Escape writes it this way.
            out += QChar(static_cast<char16_t>(hex.toUInt(nullptr, 16)));
            // Moves to the last digit; the loop's own step then passes it.
            i += 4;
            break;
        }
        default: return false;
        }
    }
    return true;
}

// Takes decimal digits with an optional minus and leaves value alone on failure. "-2147483648" is
// accepted and "2147483648" refused.
bool ParseDword(QStringView text, int32_t& value)
{
    qsizetype i = text.startsWith(QLatin1Char('-')) ? 1 : 0;
    // At most ten digits, so the sum below cannot overflow 64 bits before the range is checked.
    if (text.size() == i || text.size() - i > 10) return false;
    int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9')) return false;
        magnitude = magnitude * 10 + (text[i].unicode() - '0');
    }
    const int64_t signedValue = text.startsWith(QLatin1Char('-')) ? -magnitude : magnitude;
    if (signedValue < INT32_MIN || signedValue > INT32_MAX) return false;
    value = static_cast<int32_t>(signedValue);
    return true;
}

// These words are stored in the values files: a changed one makes the files that hold it count as
// damaged.
const char* TypeToken(TRegDataType type)
{
    switch (type) {
    case rdInteger: return "dword";
    case rdString: return "sz";
    case rdExpandString: return "expand_sz";
    case rdBinary: return "binary";
    case rdUnknown: break;
    }
    return "";
}

TRegDataType TypeOfToken(QStringView token)
{
    // Searches with TypeToken itself, so the two directions cannot drift apart.
    for (TRegDataType type : {rdInteger, rdString, rdExpandString, rdBinary})
        if (token == QLatin1String(TypeToken(type))) return type;
    return rdUnknown;
}

QString Quoted(const QString& name) { return QLatin1Char('\'') + name + QLatin1Char('\''); }

[[noreturn]] void RaiseGet(const QString& name, int32_t error)
{
    throw ERegistryException(QStringLiteral("Failed to get data for ") + Quoted(name), error);
}

// Unlike a failed load, a wrong type reaches the caller only through the exception; mLastError is
// not set to its code.
[[noreturn]] void RaiseType(const QString& name)
{
    throw ERegistryException(QStringLiteral("Invalid data type for ") + Quoted(name), syserr::kInvalidParameter);
}

[[noreturn]] void RaiseSet(const QString& name, int32_t error)
{
    throw ERegistryException(QStringLiteral("Failed to set data for ") + Quoted(name), error);
}

} // namespace

ERegistryException::ERegistryException(const QString& message, int32_t error)
    : std::runtime_error(message.toStdString()), mMessage(message), mError(error)
{
}

// The values of one key in the order of the file. Names are compared exactly, case included, and
// stay unique: Parse refuses a repeated one and WriteValuesLocked replaces an existing one.
struct TRegistry::TValues {
    std::vector<TValue> Items;

    const TValue* Find(const QString& name) const
    {
        for (const TValue& v : Items)
            if (v.Name == name) return &v;
        return nullptr;
    }

    // Writes the header, then one line for each value: type, name and data parted by tabs. An
    // integer 5 named "a" gives "dword", "a" and "5". Whatever changes here must change in Parse
    // too.
    QByteArray Serialize() const
    {
        QString text = QString::fromLatin1(kHeader) + QLatin1Char('\n');
        for (const TValue& v : Items) {
            text += QLatin1String(TypeToken(v.Type)) + QLatin1Char('\t') + Escape(v.Name) + QLatin1Char('\t');
            if (v.Type == rdInteger) text += QString::number(v.Integer);
            else if (v.Type == rdBinary) text += QString::fromLatin1(v.Binary.toHex());
            else text += Escape(v.Text);
            text += QLatin1Char('\n');
        }
        return text.toUtf8();
    }

    // False for any damage: the key is then left alone.
    bool Parse(const QByteArray& bytes)
    {
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString text = decoder(bytes);
        // The last line must be ended as well, so a file cut off inside it is not read as a
        // shorter value.
        if (decoder.hasError() || !text.endsWith(QLatin1Char('\n'))) return false;
        // Without the final newline removed, the split would give an empty last line, which fails
        // the field count. The lines are views into text, which must outlive them.
        const QList<QStringView> lines = QStringView(text).chopped(1).split(QLatin1Char('\n'));
        if (lines.isEmpty() || lines[0] != QLatin1String(kHeader)) return false;
        QSet<QString> seen;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QStringView> fields = lines[i].split(QLatin1Char('\t'));
            if (fields.size() != 3) return false;
            TValue v;
            v.Type = TypeOfToken(fields[0]);
            // A repeated name is damage: Find would show only the first of the two.
            if (v.Type == rdUnknown || !Unescape(fields[1], v.Name) || seen.contains(v.Name)) return false;
            seen.insert(v.Name);
            const QStringView data = fields[2];
            if (v.Type == rdInteger) {
                if (!ParseDword(data, v.Integer)) return false;
            } else if (v.Type == rdBinary) {
                // fromHex skips characters that are no hex digits, so bad data has to be caught
                // before it.
                if (data.size() % 2 != 0) return false;
                for (QChar c : data)
                    if (!IsHex(c)) return false;
                v.Binary = QByteArray::fromHex(data.toLatin1());
            } else if (!Unescape(data, v.Text)) {
                return false;
            }
            // Items may be partly filled when a later line fails, so after false its content must
            // not be used.
            Items.push_back(std::move(v));
        }
        return true;
    }
};

namespace {

// Reads a key's values: 0, kFileNotFound when the key's folder is missing, kRegistryCorrupt
// for a damaged file, or the system's code.
template <typename TValues>
int32_t LoadValues(const QString& folder, TValues& values)
{
    values.Items.clear();
    // A link in place of the file is refused rather than followed.
    const int fd = ::open(Native(folder + kValuesFile).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        const int32_t err = syserr::GetLastError();
        if (err != syserr::kFileNotFound) return err;
        // A folder without a values file is a key that has no values yet, not an error.
        return IsFolder(folder) ? 0 : syserr::kFileNotFound;
    }
    struct stat st;
    QByteArray bytes;
    int32_t result = 0;
    if (::fstat(fd, &st) != 0) {
        result = syserr::GetLastError();
    } else if (!S_ISREG(st.st_mode) || st.st_size > kMaxFileSize) {
        result = kRegistryCorrupt;
    } else {
        // A file that ends early is damaged, as one that runs on past its size.
        result = ReadAllFrom(fd, bytes, kMaxFileSize + 1);
        if (result == 0 && bytes.size() != static_cast<qsizetype>(st.st_size)) result = kRegistryCorrupt;
    }
    ::close(fd);
    // An empty file counts as damaged, for it lacks the header line; only a missing one means no
    // values.
    if (result == 0 && !values.Parse(bytes)) result = kRegistryCorrupt;
    return result;
}

// Holds the key's lock file from a read to the write that follows it, so another process's
// read-modify-write of the same key waits. Without a lock file (no folder yet) it holds
// nothing: the read that follows then fails on its own.
class TKeyFileLock {
public:
    // The lock has a file of its own because ReplaceFile puts a new file under the values file's
    // name: a lock on the old one would not hold back a process that opens the new one.
    explicit TKeyFileLock(const QString& folder)
        : mFd(::open(Native(folder + kLockFile).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600))
    {
        if (mFd < 0) return;
        // A signal can interrupt the wait, which then starts again.
        while (::flock(mFd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~TKeyFileLock()
    {
        if (mFd >= 0) ::close(mFd); // releases the lock
    }
    // A copy would close the same descriptor twice.
    TKeyFileLock(const TKeyFileLock&) = delete;
    TKeyFileLock& operator=(const TKeyFileLock&) = delete;

private:
    int mFd;
};

// Replaces the key's file by the new content: temporary file, fsync, rename. The folder is not
// synced: a crash may then lose the change, but leaves the old file or the new one whole.
// 0 or a system error code.
int32_t ReplaceFile(const QString& folder, const QByteArray& bytes, TSyncWrites sync)
{
    // The temporary file lies in the key's folder so that the rename stays within one file system.
    // The process number keeps processes apart, and the root's mutex the threads of one.
    const QString temp = folder + kValuesFile + QLatin1Char('.') + QString::number(::getpid()) + QStringLiteral(".tmp");
    const QByteArray tempPath = Native(temp);
    // O_TRUNC clears what a killed run with the same process number may have left.
    const int fd = ::open(tempPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return syserr::GetLastError();
    int32_t err = WriteAll(fd, bytes);
    // The data must be on disk before the rename gives it the real name.
    if (err == 0 && sync == TSyncWrites::Yes && ::fsync(fd) != 0) err = syserr::GetLastError();
    // Closes after a failure too, but keeps the first error. Some file systems report a failed
    // write only here.
    if (::close(fd) != 0 && err == 0) err = syserr::GetLastError();
    if (err == 0) {
        const regstore::TBeforeReplaceHook hook = gBeforeReplace.load();
        if (hook && !hook(temp)) return syserr::kCancelled;
        // The rename swaps the files in one step, which is why readers take no lock file: they
        // open the old content or the new.
        if (::rename(tempPath.constData(), Native(folder + kValuesFile).constData()) != 0)
            err = syserr::GetLastError();
    }
    if (err != 0) ::unlink(tempPath.constData());
    return err;
}

} // namespace

// ---- TRegistry ----

TRegistry::TRegistry(const QString& rootFolder, TSyncWrites sync)
    : mRoot(QDir::cleanPath(rootFolder)),
      mSync(sync),
      mLock(RootLock(mRoot))
{
}

TRegistry::~TRegistry() = default;

// The names joined by backslashes; empty both for the root and when no key is open.
QString TRegistry::CurrentPath() const
{
    std::lock_guard guard(*mLock);
    return mCurrent.join(QLatin1Char('\\'));
}

int32_t TRegistry::LastError() const
{
    std::lock_guard guard(*mLock);
    return mLastError;
}

// A leading backslash starts at the root, anything else at the open key, or at the root when none
// is open. With "A" open, "B\C" gives A, B, C and "\B" gives B. One trailing backslash is dropped;
// an empty name between two others fails with kInvalidName.
bool TRegistry::ResolveLocked(const QString& key, QStringList& parts)
{
    QStringView rest(key);
    parts.clear();
    if (rest.startsWith(QLatin1Char('\\'))) rest = rest.mid(1);
    else if (mOpen) parts = mCurrent;
    if (rest.endsWith(QLatin1Char('\\'))) rest.chop(1);
    // Splitting an empty text would give one empty name, which the check refuses; here it means
    // the starting key itself.
    if (rest.isEmpty()) return true;
    for (QStringView name : rest.split(QLatin1Char('\\'))) parts.append(name.toString());
    return CheckNamesLocked(parts);
}

bool TRegistry::CheckNamesLocked(const QStringList& names)
{
    // An unpaired surrogate has no UTF-8 form, so different names could end up in the same folder.
    for (const QString& name : names)
        if (name.isEmpty() || !QStringView(name).isValidUtf16()) {
            mLastError = syserr::kInvalidName;
            return false;
        }
    return true;
}

QString TRegistry::FolderOf(const QStringList& parts) const
{
    QString folder = mRoot;
    for (const QString& name : parts) folder += QLatin1Char('/') + FolderName(name);
    return folder;
}

bool TRegistry::OpenKey(const QString& key, bool create)
{
    std::lock_guard guard(*mLock);
    QStringList parts;
    return ResolveLocked(key, parts) && OpenLocked(parts, create);
}

// The names count from the root, whatever key is open, and are not split, so one may hold a
// backslash.
bool TRegistry::OpenKeyByNames(const QStringList& names, bool create)
{
    std::lock_guard guard(*mLock);
    return CheckNamesLocked(names) && OpenLocked(names, create);
}

// Makes the key current only after its values could be read, so a damaged key does not open and a
// failure leaves the key opened before in place. With create, missing parent keys are made too.
bool TRegistry::OpenLocked(const QStringList& parts, bool create)
{
    const QString folder = FolderOf(parts);
    if (create) {
        mLastError = MakeFolders(folder);
        if (mLastError != 0) return false;
    }
    // Loaded as a check only and then dropped; later calls read the file again and see what other
    // processes wrote.
    TValues values;
    mLastError = LoadValues(folder, values);
    if (mLastError != 0) return false;
    mCurrent = parts;
    mOpen = true;
    return true;
}

// Relative paths count from the root afterwards, and value calls fail with kInvalidHandle.
void TRegistry::CloseKey()
{
    std::lock_guard guard(*mLock);
    mOpen = false;
    mCurrent.clear();
}

bool TRegistry::KeyExists(const QString& key)
{
    std::lock_guard guard(*mLock);
    QStringList parts;
    return ResolveLocked(key, parts) && ExistsLocked(parts);
}

bool TRegistry::KeyExistsByNames(const QStringList& names)
{
    std::lock_guard guard(*mLock);
    return CheckNamesLocked(names) && ExistsLocked(names);
}

// Only the folder counts: a key with a damaged values file exists, though it cannot be opened.
bool TRegistry::ExistsLocked(const QStringList& parts)
{
    const bool exists = IsFolder(FolderOf(parts));
    mLastError = exists ? 0 : syserr::kFileNotFound;
    return exists;
}

bool TRegistry::DeleteKey(const QString& key)
{
    std::lock_guard guard(*mLock);
    QStringList parts;
    return ResolveLocked(key, parts) && DeleteLocked(parts);
}

bool TRegistry::DeleteKeyByNames(const QStringList& names)
{
    std::lock_guard guard(*mLock);
    return CheckNamesLocked(names) && DeleteLocked(names);
}

// Empty parts stand for the root, so an empty path with no key open removes the whole tree. If the
// open key is removed, it stays current and value calls then report kKeyDeleted.
bool TRegistry::DeleteLocked(const QStringList& parts)
{
    const QString folder = FolderOf(parts);
    mLastError = IsFolder(folder) ? RemoveTree(folder) : syserr::kFileNotFound;
    return mLastError == 0;
}

bool TRegistry::CanHoldKeyName(const QString& name) const
{
    if (name.isEmpty() || !QStringView(name).isValidUtf16()) return false;
    const long limit = ::pathconf(Native(mRoot).constData(), _PC_NAME_MAX);
    // The limit applies to the escaped name in bytes: 100 slashes take 300 bytes, too many for a
    // limit of 255. Where pathconf gives no limit, as for a root not made yet, NAME_MAX serves.
    return FileNameToBytes(FolderName(name)).size() <= (limit > 0 ? qsizetype(limit) : qsizetype(NAME_MAX));
}

QStringList TRegistry::GetKeyNames()
{
    std::lock_guard guard(*mLock);
    QStringList names;
    if (!mOpen) {
        mLastError = syserr::kInvalidHandle;
        return names;
    }
    DIR* dir = ::opendir(Native(FolderOf(mCurrent)).constData());
    if (!dir) {
        const int32_t err = syserr::GetLastError();
        // The key was there when it was opened, so a missing folder means it was deleted since.
        mLastError = err == syserr::kFileNotFound ? kKeyDeleted : err;
        return names;
    }
    const QString folder = FolderOf(mCurrent) + QLatin1Char('/');
    while (const dirent* entry = ::readdir(dir)) {
        QString name;
        if (KeyNameOf(QByteArray(entry->d_name), name) && IsFolder(folder + FileNameFromBytes(QByteArray(entry->d_name))))
            names.append(name);
    }
    ::closedir(dir);
    // readdir gives the entries in no fixed order.
    names.sort();
    mLastError = 0;
    return names;
}

// Reads the open key's file. A missing folder is told as kKeyDeleted, which leaves kFileNotFound
// free to mean a missing value in the callers.
bool TRegistry::LoadCurrentLocked(TValues& values)
{
    if (!mOpen) {
        mLastError = syserr::kInvalidHandle;
        return false;
    }
    mLastError = LoadValues(FolderOf(mCurrent), values);
    if (mLastError == syserr::kFileNotFound) mLastError = kKeyDeleted;
    return mLastError == 0;
}

// An empty list may also be a failure; LastError tells the two apart.
QStringList TRegistry::GetValueNames()
{
    std::lock_guard guard(*mLock);
    QStringList names;
    TValues values;
    if (LoadCurrentLocked(values))
        for (const TValue& v : values.Items) names.append(v.Name);
    return names;
}

bool TRegistry::ValueExists(const QString& name)
{
    // Takes no lock here: GetDataType locks the same mutex, which a thread cannot lock twice. A
    // key that cannot be read gives false as well.
    return GetDataType(name) != rdUnknown;
}

TRegDataType TRegistry::GetDataType(const QString& name)
{
    std::lock_guard guard(*mLock);
    TValues values;
    if (!LoadCurrentLocked(values)) return rdUnknown;
    const TValue* v = values.Find(name);
    if (!v) mLastError = syserr::kFileNotFound;
    return v ? v->Type : rdUnknown;
}

bool TRegistry::DeleteValue(const QString& name)
{
    std::lock_guard guard(*mLock);
    if (!mOpen) {
        mLastError = syserr::kInvalidHandle;
        return false;
    }
    // Must come before the load, or a change another process makes in between would be
    // overwritten.
    TKeyFileLock fileLock(FolderOf(mCurrent));
    TValues values;
    if (!LoadCurrentLocked(values)) return false;
    const auto before = values.Items.size();
    std::erase_if(values.Items, [&](const TValue& v) { return v.Name == name; });
    // Nothing was removed, so the file is not rewritten.
    if (values.Items.size() == before) {
        mLastError = syserr::kFileNotFound;
        return false;
    }
    mLastError = ReplaceFile(FolderOf(mCurrent), values.Serialize(), mSync);
    return mLastError == 0;
}

// The result points into values, so the caller must keep that object alive until it has copied the
// field out.
const TRegistry::TValue& TRegistry::ReadTypedLocked(const QString& name, TRegDataType type, TValues& values)
{
    if (!LoadCurrentLocked(values)) RaiseGet(name, mLastError);
    const TValue* v = values.Find(name);
    if (!v) RaiseGet(name, mLastError = syserr::kFileNotFound);
    if (v->Type != type) RaiseType(name);
    return *v;
}

int32_t TRegistry::ReadInteger(const QString& name)
{
    std::lock_guard guard(*mLock);
    TValues values;
    return ReadTypedLocked(name, rdInteger, values).Integer;
}

// A missing value or an unreadable key gives an empty string and sets mLastError, where
// ReadInteger and ReadBinary throw; a wrong type throws here too. An expandable string comes back
// as stored.
QString TRegistry::ReadString(const QString& name)
{
    std::lock_guard guard(*mLock);
    TValues values;
    if (!LoadCurrentLocked(values)) return QString();
    const TValue* v = values.Find(name);
    if (!v) {
        mLastError = syserr::kFileNotFound;
        return QString();
    }
    if (v->Type != rdString && v->Type != rdExpandString) RaiseType(name);
    return v->Text;
}

QByteArray TRegistry::ReadBinary(const QString& name)
{
    std::lock_guard guard(*mLock);
    TValues values;
    return ReadTypedLocked(name, rdBinary, values).Binary;
}

// Puts all changes into one replacement of the file, so other readers see all of them or none.
void TRegistry::WriteValuesLocked(const std::vector<TValue>& changes)
{
    // A failure concerns the whole batch, but its message names only the first value.
    const QString first = changes.empty() ? QString() : changes.front().Name;
    if (!mOpen) RaiseSet(first, mLastError = syserr::kInvalidHandle);
    TKeyFileLock fileLock(FolderOf(mCurrent));
    TValues values;
    // A damaged file stops the write here, so its content is not replaced by the new values alone.
    if (!LoadCurrentLocked(values)) RaiseSet(first, mLastError);
    for (const TValue& value : changes) {
        auto it = std::find_if(values.Items.begin(), values.Items.end(),
                               [&](const TValue& v) { return v.Name == value.Name; });
        // An existing value keeps its place and may change its type; of two changes with the same
        // name, the later one stays.
        if (it != values.Items.end()) *it = value;
        else values.Items.push_back(value);
    }
    mLastError = ReplaceFile(FolderOf(mCurrent), values.Serialize(), mSync);
    if (mLastError != 0) RaiseSet(first, mLastError);
}

void TRegistry::WriteInteger(const QString& name, int32_t value)
{
    std::lock_guard guard(*mLock);
    WriteValuesLocked({TValue{name, rdInteger, value, {}, {}}});
}

void TRegistry::WriteString(const QString& name, const QString& value)
{
    std::lock_guard guard(*mLock);
    WriteValuesLocked({TValue{name, rdString, 0, value, {}}});
}

void TRegistry::WriteExpandString(const QString& name, const QString& value)
{
    std::lock_guard guard(*mLock);
    WriteValuesLocked({TValue{name, rdExpandString, 0, value, {}}});
}

void TRegistry::WriteBinary(const QString& name, const QByteArray& value)
{
    std::lock_guard guard(*mLock);
    WriteValuesLocked({TValue{name, rdBinary, 0, {}, value}});
}

void TRegistry::WriteValues(const std::vector<TRegValue>& values)
{
    std::lock_guard guard(*mLock);
    // No changes need no open key, and mLastError stays as it was.
    if (values.empty()) return;
    // Checked before anything is written: an unknown type has an empty token, which Parse would
    // refuse, making the whole key unreadable.
    for (const TValue& v : values)
        if (v.Type == rdUnknown) RaiseType(v.Name);
    WriteValuesLocked(values);
}

bool TRegistry::ResetDamagedKey(const QString& key, QString* keptCopy)
{
    std::lock_guard guard(*mLock);
    QStringList parts;
    if (!ResolveLocked(key, parts)) return false;
    const QString folder = FolderOf(parts);
    // Held from the check to the rename, so two processes cannot both find the damage and move the
    // file.
    TKeyFileLock fileLock(folder);
    TValues values;
    mLastError = LoadValues(folder, values);
    if (mLastError != kRegistryCorrupt) {
        if (mLastError == 0) mLastError = syserr::kInvalidParameter; // readable: nothing to reset
        return false;
    }
    // The damaged file is kept beside the old place, replacing an earlier copy. The key then has
    // no values file and reads as empty; its subkeys stay.
    const QString copy = folder + kValuesFile + kDamagedSuffix;
    if (::rename(Native(folder + kValuesFile).constData(), Native(copy).constData()) != 0) {
        mLastError = syserr::GetLastError();
        return false;
    }
    if (keptCopy) *keptCopy = copy;
    mLastError = 0;
    return true;
}

// The hook is shared by all roots of the process and gets the path of the finished temporary file.
// When it returns false, the write ends with kCancelled and the old values stay; a null hook turns
// it off.
void regstore::SetBeforeReplaceHook(TBeforeReplaceHook hook)
{
    gBeforeReplace.store(hook);
}
