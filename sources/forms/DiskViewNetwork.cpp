// The "Network" root of the folder tree: its servers, found by SMB browsing or typed on the
// settings page, and each server's shares. A share is searched where it is mounted, so its
// node takes the mount point as its name; an unmounted share is only shown.
#include "sources/forms/DiskView.h"

#include "foundation/DiskGroups.h"
#include "foundation/DiskInfo.h"
#include "foundation/LibGenNetwork.h"
#include "foundation/Logs.h"
#include "platform/SysError.h"
#include "settings/Settings.h"
#include "sources/NetworkShares.h"

#include <QScopeGuard>

namespace {

constexpr QLatin1String kSourceUnit("DiskView");

void Log(const char* function, const QString& message, int32_t level, const QString& detail = QString(),
         int32_t code = -1)
{
    ::LogWrite(kSourceUnit, __LINE__, function, message, level, detail, code);
}

// Runs f with the given browser, or with one that browses SMB for as long as f runs.
template <class F>
auto WithBrowser(INetworkBrowser* given, F f)
{
    if (given) return f(*given);
    TSmbNetworkBrowser smb;
    return f(smb);
}

// A server as the network lists it: "//" and its name, every other member empty.
TNetResource ServerResource(const QString& server)
{
    TNetResource resource;
    resource.RemoteName = QStringLiteral("//") + server;
    return resource;
}

// The share's name from a remote name below the server; empty for anything else.
QString ShareOf(const QString& remoteName, const TNetResource& server)
{
    const QString prefix = server.RemoteName + QLatin1Char('/');
    if (!remoteName.startsWith(prefix)) return QString();
    const QString share = remoteName.mid(prefix.size());
    return share.contains(QLatin1Char('/')) ? QString() : share;
}

// Server names compare as SMB compares them, without regard to case.
bool HasServer(const TTreeExNode* network, const QString& name)
{
    for (const TTreeExNode* server : network->Children)
        if (server->Extra.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

} // namespace

bool TDiskView::ServerEnum(const QStringList& manualLines)
{
    Host->WaitCursorOn();
    const auto cursorOff = qScopeGuard([this] { Host->WaitCursorOff(); });

    // A server has no path of its own (its shares are their mount points): its name is kept
    // beside the node, and it lists its shares, never files.
    TTreeExNodeOptions serverOptions;
    serverOptions.Expandable = true;
    serverOptions.FreeOnCollapse = true;
    const auto addServer = [&](const QString& name) {
        Tree->AddNode(NetworkNode, tenServer, name, QString(), name, serverOptions);
    };

    // Linux has no server list of its own: both ways browse SMB and differ in what they log.
    bool failed = false;
    const int32_t algorithm = settings::NetEnumAlgo_F.load();
    if (algorithm == 1 || algorithm == 2) {
        const QString way = algorithm == 2 ? QStringLiteral("WNetServerEnum") : QStringLiteral("NetServerEnum");
        Log("ServerEnum", way + QStringLiteral(" NetEnumAlgo:") + QString::number(algorithm), llInfoData);
        QStringList servers;
        if (!WNetServerEnum(nullptr, servers, kWalkServers) && algorithm == 1) {
            Log("ServerEnum", QStringLiteral("NetServerEnum error"), llError,
                QStringLiteral("Error=") + QString::number(GetWNetLastErrorCode()));
            failed = true;
            servers.clear();
        }
        for (const QString& entry : servers) {
            const QString name = ServerNameOfLine(entry);
            Log("ServerEnum", way, llInfoData, QStringLiteral("Server found:") + name);
            addServer(name);
        }
    }

    // Typed servers join unless already listed; enumerated ones are kept as often as found.
    for (const QString& line : manualLines) {
        const QString name = ServerNameOfLine(line.trimmed());
        if (!name.isEmpty() && !HasServer(NetworkNode, name)) addServer(name);
    }
    return failed;
}

bool TDiskView::ShareEnum(TTreeExNode* serverNode)
{
    const TNetResource server = ServerResource(serverNode->Extra);
    const bool showHidden = Host->ShowHiddenShares();
    const TShareMounts mounts = ReadShareMounts(mSysRoot, GvfsRoot);
    const auto addIfShown = [&](const QString& share) {
        if (showHidden || !IsHiddenShareName(share)) AddShareNode(serverNode, share, mounts);
    };

    switch (settings::NetEnumAlgo_F.load()) {
    case 2: {
        QStringList shares;
        WNetServerEnum(&server, shares, kWalkShares);
        for (const QString& entry : shares) {
            const QString share = ShareOf(entry, server);
            if (share.isEmpty()) continue;
            Log("ShareEnum", QStringLiteral("NetShareEnum"), llInfoData,
                QStringLiteral("WNetServerEnum found:") + share);
            addIfShown(share);
        }
        return false;
    }
    case 1:
        return WithBrowser(NetworkBrowser, [&](INetworkBrowser& browser) {
            int32_t read = syserr::kSuccess;
            std::unique_ptr<INetworkListing> listing = browser.Open(&server, read);
            if (listing) {
                TNetResource entry;
                while ((read = listing->Next(entry)) == syserr::kSuccess) {
                    const QString share = ShareOf(entry.RemoteName, server);
                    if (entry.DisplayType != kNetDisplayShare || share.isEmpty()) continue;
                    Log("ShareEnum", QStringLiteral("NetShareEnum"), llInfoData,
                        QStringLiteral("NetShareEnum found:") + entry.RemoteName + QStringLiteral("  Shi1Type:") +
                            QString::number(entry.ShareType));
                    // Printer, device and IPC shares hold no files to search.
                    if (entry.ShareType == kShareDisk) addIfShown(share);
                }
                listing->Close();
            }
            if (read == syserr::kNoMoreItems) return false;
            Log("ShareEnum", QStringLiteral("NetShareEnum error"), llWarning);
            return true;
        });
    default: return false;
    }
}

bool TDiskView::WNetServerEnum(const TNetResource* start, QStringList& list, int32_t kind)
{
    return WithBrowser(NetworkBrowser, [&](INetworkBrowser& browser) {
        return ::WNetServerEnum(browser, start, list, kind, kSourceUnit) != 0;
    });
}

void TDiskView::AddShareNode(TTreeExNode* serverNode, const QString& share, const TShareMounts& mounts)
{
    const QString mountPoint = ShareMountPoint(serverNode->Extra, share, mounts);
    if (mountPoint.isEmpty()) {
        TTreeExNodeOptions shownOnly;
        shownOnly.NoCheckBox = true;
        Tree->AddNode(serverNode, tenRemoteDrive, share, QString(), QString(), shownOnly);
        return;
    }
    // Opened and listed like a drive; searched in the disk group of its mount.
    Tree->AddNode(serverNode, tenRemoteDrive, share, mountPoint, QString());
    if (!mDiskGroups) return;
    // The group needs what the mount table tells: the share is not asked here.
    const TDiskInfo info = GetVolumeTableInfo(mountPoint, mSysRoot);
    if (!info.Volume.isEmpty()) mDiskGroups->AddVolume(info);
}
