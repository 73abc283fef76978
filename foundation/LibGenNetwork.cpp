/*
 * Walks a network neighbourhood over libsmbclient and gathers the names of its servers or disk
 * shares. A browser opens a listing for the root or for an entry handed out earlier. The walk
 * reads each listing to its end, keeps the entries of the wanted kind and opens the containers
 * among them in turn. Failures leave a code and text in a per-thread record that the walk puts in
 * the log, so it has to be read before the next open or read clears it. One lock guards the
 * library, and every listing shares ownership of the browser's context.
 */
#include "foundation/LibGenNetwork.h"

#include "foundation/Logs.h"
#include "platform/SysError.h"

#include <QUrl>

#include <libsmbclient.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

constexpr QLatin1String kSourceUnit("LibGen");

namespace {

// Root, workgroup, server, share: nothing of the neighbourhood lies deeper, and a network
// that lists a container inside itself must not walk us into the ground.
constexpr int kMaxNetDepth = 4;
// A longer comment from a server is cut at this many bytes.
constexpr size_t kMaxCommentBytes = 1024;
const QString kSmbProvider = QStringLiteral("SMB");

// Set tells a recorded error from none. The record is per thread, so walks on different threads do
// not overwrite each other's text.
struct TNetLastError {
    bool Set = false;
    int32_t Code = 0;
    QString Description;
    QString Provider;
};
thread_local TNetLastError tLastError;

struct TWalk {
    INetworkBrowser& Browser;
    QStringList& List;
    int32_t Kind;
    QLatin1String Unit;

    // Takes its text from the thread's last error, so it must run before another Open or Next
    // clears that.
    void LogFailure(int32_t line, int32_t error) const
    {
        LogWrite(Unit, line, "WNetServerEnum", QStringLiteral("WNetServerEnum failed!"), llError, GetWNetErrorText(),
                 error);
    }

    // Any kind but kWalkShares keeps servers. A printer share is dropped either way, as its share
    // type is not disk.
    bool Keeps(const TNetResource& entry) const
    {
        if (Kind == kWalkShares) return entry.DisplayType == kNetDisplayShare && entry.ShareType == kShareDisk;
        return entry.DisplayType == kNetDisplayServer;
    }

    // Returns 0 when the listing cannot be opened or closed, else 1, even if reading broke off
    // midway. Names found before a failure stay in the list.
    int32_t Run(const TNetResource* parent, int depth) const
    {
        int32_t error = syserr::kSuccess;
        std::unique_ptr<INetworkListing> listing = Browser.Open(parent, error);
        if (!listing) {
            // A browser that gives no listing and no error code is logged as -1.
            LogFailure(__LINE__, error == syserr::kSuccess ? -1 : error);
            return 0;
        }
        TNetResource entry;
        int32_t read = syserr::kSuccess;
        // Next releases the library lock before it returns, so a nested Run may open its own
        // listing while this one stays open. With a limit of 4, runs happen at depths 0 to 3; a
        // container found at depth 3 is not entered.
        while ((read = listing->Next(entry)) == syserr::kSuccess) {
            if (Keeps(entry)) List.append(entry.RemoteName);
            // A failure inside a container ends only that container's walk.
            if ((entry.Usage & kNetUsageContainer) != 0 && depth + 1 < kMaxNetDepth) Run(&entry, depth + 1);
        }
        // Logged before Close, which may put its own error in the thread's record.
        if (read != syserr::kNoMoreItems) LogFailure(__LINE__, read);
        const int32_t closed = listing->Close();
        if (closed != syserr::kSuccess) {
            LogFailure(__LINE__, closed);
            return 0;
        }
        return 1;
    }
};

// --- libsmbclient ---

// libsmbclient keeps process-wide state behind its contexts; one caller at a time.
std::mutex& SmbLock()
{
    // Not recursive: code holding it must not call anything here that takes it again, such as a
    // listing's Close.
    static std::mutex lock;
    return lock;
}

int32_t RecordSmbError(int e)
{
    // A failure that left errno at 0 is reported as an I/O error.
    const int32_t code = e == 0 ? syserr::FromErrno(EIO) : syserr::FromErrno(e);
    SetWNetLastError(code, syserr::ErrorText(code), kSmbProvider);
    return code;
}

// Anonymous: an empty user and password, whatever the server asks.
void AnonymousAuth(SMBCCTX*, const char*, const char*, char*, int, char* user, int userLength, char* password,
                   int passwordLength)
{
    if (userLength > 0) user[0] = '\0';
    if (passwordLength > 0) password[0] = '\0';
}

uint32_t ShareTypeOf(unsigned int smbcType)
{
    switch (smbcType) {
    case SMBC_PRINTER_SHARE: return kSharePrinter;
    case SMBC_COMMS_SHARE: return kShareDevice;
    case SMBC_IPC_SHARE: return kShareIpc;
    default: return kShareDisk;
    }
}

// Encoding keeps characters such as '?', '#' or a space from changing the URL: "my docs" becomes
// "my%20docs".
QString EncodedPart(const QString& name) { return QString::fromLatin1(QUrl::toPercentEncoding(name)); }

// The URL of a container the browser handed out; empty when the name is not one of ours.
QString UrlOf(const TNetResource& parent)
{
    if (parent.DisplayType == kNetDisplayDomain)
        return parent.RemoteName.isEmpty() || parent.RemoteName.contains(QLatin1Char('/'))
                   ? QString()
                   : QStringLiteral("smb://") + EncodedPart(parent.RemoteName) + QLatin1Char('/');
    if (!parent.RemoteName.startsWith(QStringLiteral("//"))) return QString();
    const QStringList parts = parent.RemoteName.mid(2).split(QLatin1Char('/'));
    QString url = QStringLiteral("smb://");
    for (const QString& part : parts) {
        if (part.isEmpty()) return QString();
        url += EncodedPart(part) + QLatin1Char('/');
    }
    return url;
}

} // namespace

// A libsmbclient context; freed when the browser and all its listings are gone.
struct TSmbContext {
    // Stays null unless initialisation succeeded; InitErrno then holds the reason, which Open
    // reports.
    SMBCCTX* Context = nullptr;
    int InitErrno = 0;

    ~TSmbContext()
    {
        std::lock_guard<std::mutex> guard(SmbLock());
        if (Context) smbc_free_context(Context, 1);
    }
};

namespace {

class TSmbListing final : public INetworkListing {
public:
    TSmbListing(std::shared_ptr<TSmbContext> context, SMBCFILE* dir, const TNetResource* parent)
        : mContext(std::move(context)), mDir(dir), mParentName(parent ? parent->RemoteName : QString())
    {
    }
    // Close takes and releases the lock first; only then is the context reference dropped, whose
    // destructor may need the same lock.
    ~TSmbListing() override { Close(); }

    int32_t Next(TNetResource& entry) override
    {
        ClearWNetLastError();
        std::lock_guard<std::mutex> guard(SmbLock());
        if (!mDir) return syserr::kNoMoreItems;
        SMBCCTX* c = mContext->Context;
        for (;;) {
            // A null entry means either the end or a failure, and only errno tells them apart, so
            // it is cleared before each read.
            errno = 0;
            const smbc_dirent* d = smbc_getFunctionReaddir(c)(c, mDir);
            if (!d) return errno == 0 ? syserr::kNoMoreItems : RecordSmbError(errno);
            // Names from the network become paths and URLs: refuse what could not be one.
            if (!IsAcceptableNetName(d->name, d->namelen)) continue;
            // The entry belongs to the library, so its strings are copied while the lock is still
            // held.
            Fill(*d, entry);
            return syserr::kSuccess;
        }
    }

    int32_t Close() override
    {
        std::lock_guard<std::mutex> guard(SmbLock());
        if (!mDir) return syserr::kSuccess;
        SMBCCTX* c = mContext->Context;
        SMBCFILE* dir = mDir;
        // Cleared before the call, so that a second Close, or the destructor's, never closes the
        // handle twice, even after a failure.
        mDir = nullptr;
        errno = 0;
        if (smbc_getFunctionClosedir(c)(c, dir) != 0) return RecordSmbError(errno);
        return syserr::kSuccess;
    }

private:
    void Fill(const smbc_dirent& d, TNetResource& entry) const
    {
        const QString name = QString::fromUtf8(d.name, static_cast<qsizetype>(d.namelen));
        // The walk passes the same object each time; the reset keeps a previous entry's share type
        // or comment from showing through.
        entry = TNetResource();
        entry.Provider = kSmbProvider;
        if (d.comment)
            entry.Comment = QString::fromUtf8(d.comment, static_cast<qsizetype>(strnlen(
                                                             d.comment, std::min<size_t>(d.commentlen, kMaxCommentBytes))));
        switch (d.smbc_type) {
        case SMBC_WORKGROUP:
            entry.DisplayType = kNetDisplayDomain;
            entry.Usage = kNetUsageContainer;
            entry.RemoteName = name;
            break;
        case SMBC_SERVER:
            entry.DisplayType = kNetDisplayServer;
            entry.Usage = kNetUsageContainer;
            entry.RemoteName = QStringLiteral("//") + name;
            break;
        case SMBC_FILE_SHARE:
        case SMBC_PRINTER_SHARE:
        case SMBC_COMMS_SHARE:
        case SMBC_IPC_SHARE:
            entry.DisplayType = kNetDisplayShare;
            entry.Usage = kNetUsageConnectable;
            // The library gives bare names, so the parent's is put in front: "//srv" and "docs"
            // make "//srv/docs", the form UrlOf reads back.
            entry.RemoteName = mParentName + QLatin1Char('/') + name;
            entry.ShareType = ShareTypeOf(d.smbc_type);
            break;
        default:
            entry.DisplayType = kNetDisplayGeneric;
            // No usage bits, so the walk neither keeps such an entry nor descends into it.
            entry.Usage = 0;
            entry.RemoteName = mParentName + QLatin1Char('/') + name;
            break;
        }
    }

    std::shared_ptr<TSmbContext> mContext;
    SMBCFILE* mDir;
    QString mParentName;
};

} // namespace

// Does not report a failed setup itself: the errno is stored and each later Open fails with it.
TSmbNetworkBrowser::TSmbNetworkBrowser(int timeoutMs, const QString& rootUrl)
    : mContext(std::make_shared<TSmbContext>()), mRootUrl(rootUrl)
{
    std::lock_guard<std::mutex> guard(SmbLock());
    SMBCCTX* c = smbc_new_context();
    if (!c) {
        mContext->InitErrno = errno == 0 ? ENOMEM : errno;
        return;
    }
    smbc_setDebug(c, 0);
    smbc_setOptionDebugToStderr(c, 1);
    smbc_setTimeout(c, timeoutMs);
    smbc_setFunctionAuthDataWithContext(c, AnonymousAuth);
    // Together with the empty credentials, these settings keep the user's Kerberos tickets out of
    // the session.
    smbc_setOptionUseKerberos(c, 0);
    smbc_setOptionUseCCache(c, 0);
    smbc_setOptionFallbackAfterKerberos(c, 1);
    smbc_setOptionNoAutoAnonymousLogin(c, 0);
    errno = 0;
    if (!smbc_init_context(c)) {
        mContext->InitErrno = errno == 0 ? EIO : errno;
        // Freed here because the shared holder has not received the context yet and would not free
        // it.
        smbc_free_context(c, 1);
        return;
    }
    mContext->Context = c;
}

TSmbNetworkBrowser::~TSmbNetworkBrowser() = default;

std::unique_ptr<INetworkListing> TSmbNetworkBrowser::Open(const TNetResource* parent, int32_t& error)
{
    ClearWNetLastError();
    // No parent means the root. The name is checked before the library is touched, so an invalid
    // one fails without network traffic.
    const QString url = parent ? UrlOf(*parent) : mRootUrl;
    if (url.isEmpty()) {
        error = syserr::kInvalidName;
        SetWNetLastError(error, syserr::ErrorText(error), kSmbProvider);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(SmbLock());
    if (!mContext->Context) {
        error = RecordSmbError(mContext->InitErrno);
        return nullptr;
    }
    SMBCCTX* c = mContext->Context;
    errno = 0;
    SMBCFILE* dir = smbc_getFunctionOpendir(c)(c, url.toUtf8().constData());
    if (!dir) {
        error = RecordSmbError(errno);
        return nullptr;
    }
    error = syserr::kSuccess;
    return std::make_unique<TSmbListing>(mContext, dir, parent);
}

// A name must be a single path component: "/" and embedded NULs are refused, as are "." and "..",
// while "..." passes.
bool IsAcceptableNetName(const char* name, size_t length)
{
    if (!name || length == 0 || length > static_cast<size_t>(kMaxNetNameBytes)) return false;
    if (memchr(name, '\0', length) || memchr(name, '/', length)) return false;
    if ((length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.')) return false;
    return true;
}

int32_t GetServerEnum(QStringList& list)
{
    TSmbNetworkBrowser browser;
    return GetServerEnum(list, browser);
}

// Returns 0 whatever the walk's outcome; a failure shows only in the log and in missing names.
int32_t GetServerEnum(QStringList& list, INetworkBrowser& browser)
{
    LogWrite(kSourceUnit, __LINE__, "GetServerEnum", QStringLiteral("GetServerEnum"), llInfoData, QString(), -1);
    WNetServerEnum(browser, nullptr, list);
    return 0;
}

// Appends to the list without clearing it, and returns 1 or 0 as the top-level listing fared.
int32_t WNetServerEnum(INetworkBrowser& browser, const TNetResource* parent, QStringList& list, int32_t kind,
                       QLatin1String unit)
{
    return TWalk{browser, list, kind, unit}.Run(parent, 0);
}

void SetWNetLastError(int32_t code, const QString& description, const QString& provider)
{
    tLastError = TNetLastError{true, code, description, provider};
}

void ClearWNetLastError() { tLastError = TNetLastError{}; }

int32_t GetWNetLastErrorCode() { return tLastError.Set ? tLastError.Code : 0; }

// Empty when nothing is recorded, else for example "WNet error=5. text | SMB".
QString GetWNetErrorText()
{
    const TNetLastError& e = tLastError;
    if (!e.Set) return QString();
    return QStringLiteral("WNet error=") + QString::number(e.Code) + QStringLiteral(". ") + e.Description +
           QStringLiteral(" | ") + e.Provider;
}
