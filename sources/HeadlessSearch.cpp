/*
 * Runs a search from setup to comparison with a registered message target in place of a main
 * window. IdenticalSetup fills the parameters, Begin starts the identification, and its end comes
 * back as a message through Dispatch to IdentificationEnded, which frees the identification and
 * starts the comparison on a page without display. The caller must therefore keep the main
 * thread's messages flowing. GroupsText then turns the pools into text, and OpenTableStore has to
 * have succeeded before a search is to use the store.
 */
#include "sources/HeadlessSearch.h"

#include "foundation/DiskGroups.h"
#include "platform/FileName.h"
#include "scan/GroupPool.h"
#include "scan/ScanItem.h"
#include "tablestore/DBLiteDesc.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>

THeadlessSearch::THeadlessSearch(TDiskGroups& diskGroups, const QString& settingsRoot,
                                 const TGroupPoolMakers& poolMakers)
    : mDiskGroups(diskGroups)
{
    // Registered before the list of scans is made, since that list gets this object as its main
    // window and may ask for its Handle.
    mHandle = RegisterWindow([this](TMessage& m) { Dispatch(m); });
    TScanTabsSetup setup;
    setup.MainWindow = this;
    setup.DiskGroups = &diskGroups;
    setup.SettingsRoot = settingsRoot;
    setup.PoolMakers = poolMakers;
    setup.ItemRows = &mItemRows;
    mTabs = std::make_unique<TScanTabs>(setup);
}

THeadlessSearch::~THeadlessSearch()
{
    // The list goes while the handle is still registered: an identification freed with it may post
    // WM_CheckIdle there.
    mTabs.reset(); // frees identifications still running
    UnregisterWindow(mHandle);
}

TPrepareSetup THeadlessSearch::IdenticalSetup(const QStringList& paths, int32_t threads)
{
    TPrepareSetup setup;
    setup.Tabs = mTabs.get();
    if (Database) setup.ChecksumKey = Database->ChecksumKey;
    setup.Criteria.Mode = smIdentical;
    setup.Criteria.bSameContent = 1;
    setup.Criteria.Calculate();
    TScanParameters& parameters = setup.Job.Parameters;
    parameters.SearchId = ++mSearchId;
    parameters.NumMaxThread = threads;
    parameters.ScanHiddenFiles = 1;
    parameters.ScanHiddenFolders = 1;
    parameters.ScanSystemFolders = 1;
    setup.Paths = paths;
    UseDiskGroups(setup, mDiskGroups);
    setup.MainWindow = mHandle;
    setup.ShowHints = false;
    return setup;
}

TScan* THeadlessSearch::Begin(const TPrepareSetup& setup)
{
    // The list and the handle are overwritten in a copy, so a setup built elsewhere still reports
    // its end to this object.
    TPrepareSetup own = setup;
    own.Tabs = mTabs.get();
    own.MainWindow = mHandle;
    // Owned by the list of scans until its end is handled here.
    auto* identification = new TIdentification(own);
    TScan* scan = identification->Scan();
    identification->StartDeviceThreads();
    return scan;
}

void THeadlessSearch::Dispatch(TMessage& message)
{
    if (message.Msg == WM_ScanChangeStatus) mTabs->OnScanChangeStatus(message);
    else if (message.Msg == WM_IdentificationEnded)
        IdentificationEnded(message.WParam, static_cast<int32_t>(message.LParam));
}

void THeadlessSearch::IdentificationEnded(uintptr_t token, int32_t result)
{
    // Looked up by token because the message can arrive after the identification was freed.
    TIdentification* identification = FindIdentification(token);
    if (!identification) return; // freed with the list
    TScan* scan = identification->Scan();
    // Its threads have ended; a cancelled or empty search goes with it.
    delete identification;
    // Uses the posted result, as the identification is already gone. For the other two results its
    // destructor deleted the search, so the pointer must not be used.
    const bool compare = result == irDone || result == irCompareNow;
    if (!compare) scan = nullptr;
    if (OnIdentified) OnIdentified(scan, result);
    if (!compare || !scan) return;
    auto page = std::make_unique<TScanHeadlessPage>();
    // Pages keeps a plain pointer; BuildPage below hands the ownership to the search.
    Pages.push_back(page.get());
    if (PreparePage) PreparePage(*page);
    scan->BuildPage(std::move(page));
    mTabs->Activate(scan);
    scan->Start();
}

QByteArray GroupsText(TScan& scan)
{
    // As a grid lists them: in the order they were handed over, then those never handed over.
    std::vector<const TGroupItems*> groups;
    const auto* page = dynamic_cast<const TScanHeadlessPage*>(scan.Page());
    if (page) groups = page->Received;
    for (int type = 0; type < 4; ++type) {
        auto* pool = dynamic_cast<TGroupPool*>(scan.GetGroupPool(type));
        if (!pool) continue;
        for (int32_t g = 0; g < pool->Groups.Count(); ++g)
            if (!page || !page->ReceivedSet.count(pool->Groups.Get(g))) groups.push_back(pool->Groups.Get(g));
    }
    QByteArray out;
    for (const TGroupItems* group : groups) {
        // Each path ends its own line, so one more newline makes the blank line: groups (a, b) and
        // (c, d) give "a\nb\n\nc\nd\n".
        if (!out.isEmpty()) out += '\n';
        for (const TScanItem* item : group->Items) {
            out += FileNameToBytes(TScanItem::FullPath(item));
            out += '\n';
        }
    }
    return out;
}

bool OpenTableStore(const QString& dataDir)
{
    const QString db = dataDir + QStringLiteral("/DB");
    const QString backups = dataDir + QStringLiteral("/DB_BCK");
    QDir().mkpath(db);
    QDir().mkpath(backups);
    Database = new TDBLiteDesc(db, backups);
    if (Database->Open(0, false) != 0) return false;
    // Events are served between the short sleeps, so work of the opening that needs this thread's
    // event loop can go on.
    while (Database->GetOpenState() == TDBLiteDesc::osOpening) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return Database->GetOpenState() == TDBLiteDesc::osOpen;
}
