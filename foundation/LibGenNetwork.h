#pragma once
// The servers of the network neighbourhood. The walk (WNetServerEnum) opens the network's
// root and every container below it - workgroups, then each server, whose shares are read
// too - and collects the remote names of the servers, "//" + the server name, in the order
// the network gives them; from a server it collects its disk shares, "//server/share". It
// talks to the network through INetworkBrowser: the SMB browser over libsmbclient for the
// program, a fake for the tests.
// Failures are logged once where they happen and end only the walk of that container; names
// collected before stay in the list. Everything runs on the caller's thread and keeps no
// state but the thread's last network error, which GetWNetErrorText reports.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

// Display types, usage bits and share types of a network resource.
constexpr int32_t kNetDisplayGeneric = 0;
constexpr int32_t kNetDisplayDomain = 1;   // a workgroup or domain
constexpr int32_t kNetDisplayServer = 2;
constexpr int32_t kNetDisplayShare = 3;
constexpr uint32_t kNetUsageConnectable = 1;
constexpr uint32_t kNetUsageContainer = 2;
constexpr uint32_t kShareDisk = 0;
constexpr uint32_t kSharePrinter = 1;
constexpr uint32_t kShareDevice = 2;
constexpr uint32_t kShareIpc = 3;

// What a walk keeps: the servers, or the disk shares.
constexpr int32_t kWalkServers = 1;
constexpr int32_t kWalkShares = 2;

// One entry of the network: a workgroup (its name), a server ("//SERVER") or a share
// ("//SERVER/share").
struct TNetResource {
    int32_t DisplayType = kNetDisplayGeneric;
    uint32_t Usage = 0;
    QString RemoteName;
    QString Comment;
    QString Provider;
    uint32_t ShareType = kShareDisk; // shares only
};

// One open listing of the resources below a container.
class INetworkListing {
public:
    virtual ~INetworkListing() = default;
    // The next entry: 0 with entry filled, 259 (no more items) at the end, else an error code.
    virtual int32_t Next(TNetResource& entry) = 0;
    // 0 or an error code.
    virtual int32_t Close() = 0;
};

class INetworkBrowser {
public:
    virtual ~INetworkBrowser() = default;
    // Opens the listing below parent, or below the network's root when parent is null.
    // On failure: null, with the error code in error.
    virtual std::unique_ptr<INetworkListing> Open(const TNetResource* parent, int32_t& error) = 0;
};

struct TSmbContext;

// The network as libsmbclient browses it: anonymous, never asking for credentials, each
// request given up after timeoutMs. rootUrl is the listing of the network's root.
class TSmbNetworkBrowser final : public INetworkBrowser {
public:
    static constexpr int kDefaultTimeoutMs = 5000;

    explicit TSmbNetworkBrowser(int timeoutMs = kDefaultTimeoutMs, const QString& rootUrl = QStringLiteral("smb://"));
    ~TSmbNetworkBrowser() override;
    TSmbNetworkBrowser(const TSmbNetworkBrowser&) = delete;
    TSmbNetworkBrowser& operator=(const TSmbNetworkBrowser&) = delete;

    std::unique_ptr<INetworkListing> Open(const TNetResource* parent, int32_t& error) override;

private:
    std::shared_ptr<TSmbContext> mContext; // shared with the listings it opened
    QString mRootUrl;
};

// Whether a name answered by the network may name a workgroup, server or share: not empty,
// not "." or "..", no '/' or NUL, at most kMaxNetNameBytes bytes.
constexpr int kMaxNetNameBytes = 255;
bool IsAcceptableNetName(const char* name, size_t length);

// Logs the InfoData entry "GetServerEnum", then walks the network from its root into list.
// Returns 0 whatever the walk gave. The first form browses the real network.
int32_t GetServerEnum(QStringList& list);
int32_t GetServerEnum(QStringList& list, INetworkBrowser& browser);
// Walks the containers below parent (null: the root) and adds the remote name of each server
// (kWalkServers) or each disk share (kWalkShares) to list. 1 on success, also after a logged
// read error; 0 when the listing could not be opened or closed. Failures are logged with the
// caller's unit.
int32_t WNetServerEnum(INetworkBrowser& browser, const TNetResource* parent, QStringList& list,
                       int32_t kind = kWalkServers, QLatin1String unit = QLatin1String("LibGen"));

// The calling thread's last network error, as the browsers record it.
void SetWNetLastError(int32_t code, const QString& description, const QString& provider);
void ClearWNetLastError();
// The code of the calling thread's last network error; 0 when there is none.
int32_t GetWNetLastErrorCode();
// "WNet error=<code>. <description> | <provider>", or an empty text when there is none.
QString GetWNetErrorText();
