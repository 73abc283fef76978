#pragma once
// Whole searches without windows, as the benchmark program and the tests run them: the list of
// scans, and a message target that starts each search's comparison when its identification
// ends, on a page that shows nothing. The groups stay in the pools, where the caller reads
// them. The caller opens the table store first; the searches' rows are dropped with the object,
// before the store goes. Main thread only.
#include "scan/ScanHeadlessPage.h"
#include "sources/Identification.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TDiskGroups;

class THeadlessSearch final : public IScanMainWindow {
public:
    // The disk groups must outlive the object. poolMakers: the media pools its searches get.
    THeadlessSearch(TDiskGroups& diskGroups, const QString& settingsRoot,
                    const TGroupPoolMakers& poolMakers = {});
    ~THeadlessSearch() override;
    THeadlessSearch(const THeadlessSearch&) = delete;
    THeadlessSearch& operator=(const THeadlessSearch&) = delete;

    HWND Handle() const override { return mHandle; }
    bool ShowHintChecked() const override { return false; }

    // An identical-mode search of every file over the paths, hidden and system ones included;
    // threads 0 is one per logical processor.
    TPrepareSetup IdenticalSetup(const QStringList& paths, int32_t threads);
    // Starts the identification; the comparison follows its end. Null when nothing started.
    TScan* Begin(const TPrepareSetup& setup);

    TScanTabs& Tabs() { return *mTabs; }

    // Told of each identification's end with its result, before the comparison starts; the
    // search is null when a cancelled or empty one was deleted.
    std::function<void(TScan* scan, int32_t result)> OnIdentified;
    // Given each search's page before its comparison starts.
    std::function<void(TScanHeadlessPage&)> PreparePage;
    std::vector<TScanHeadlessPage*> Pages;

private:
    void Dispatch(TMessage& message);
    void IdentificationEnded(uintptr_t token, int32_t result);

    TDiskGroups& mDiskGroups;
    HWND mHandle = 0;
    TItemRowBinding mItemRows;
    std::unique_ptr<TScanTabs> mTabs;
    int32_t mSearchId = 0;
};

// Opens the program's table store in "<dataDir>/DB" (backups in "DB_BCK") and waits until it
// is open; false when it failed.
bool OpenTableStore(const QString& dataDir);

// The groups of a search's identical-mode pool, one path a line, a blank line between groups.
QByteArray GroupsText(TScan& scan);
