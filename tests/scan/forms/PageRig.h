#pragma once
// One scan with its real page and tab in a window of their own: pools whose progress the
// test sets, a list of scans that records what the tab asks of it, English texts and a clock
// the test moves by hand.
#include "ScanGridStandIn.h"
#include "foundation/Lang.h"
#include "scan/Scan.h"
#include "scan/ScanTabHost.h"
#include "scan/forms/ScanPage.h"
#include "scan/forms/ScanTab.h"
#include "support/ProgressPool.h"
#include "support/TempDir.h"

#include <QWidget>

#include <array>
#include <memory>

namespace pagerig {
inline uint64_t gNow = 0;
inline uint64_t Now() { return gNow; }
} // namespace pagerig

class TPageMainWindow final : public IScanMainWindow {
public:
    HWND Handle() const override { return 0; }
    bool ShowHintChecked() const override { return false; }
};

class TRecordingTabs final : public IScanTabsHost {
public:
    int32_t CountCompleted() const override { return Completed; }
    void Activate(TScan& scan) override { Activated = &scan; }
    void CloseCompleted() override { ++CloseCompletedCalls; }

    int32_t Completed = 0;
    TScan* Activated = nullptr;
    int CloseCompletedCalls = 0;
};

inline void UseLanguage(int32_t sourceMode, const QString& emptyFolder)
{
    auto lang = std::make_shared<TLang>(emptyFolder, QString::fromLatin1(kProductMarkerText));
    lang->SetSourceMode(sourceMode);
    SetLang(lang);
    LoadScanPageTexts(ScanPageTemplates());
}

class TPageRig {
public:
    explicit TPageRig(const TSearchCriteria& criteria, int32_t searchId = 12, uint64_t createTick = 1000)
        : mTemplates(ScanPageTemplates())
    {
        UseLanguage(LangSourceOnlyFromLocalResource, mLangDir.Path());
        pagerig::gNow = createTick;
        TScanParameters parameters;
        parameters.SearchId = searchId;
        parameters.NumMaxThread = 2;
        Window.resize(900, 600);
        TabBar = new QWidget(&Window);
        TabBar->setMinimumHeight(26);
        TabBar->setGeometry(0, 0, 900, 26);
        PageParent = new QWidget(&Window);
        PageParent->setGeometry(0, 30, 900, 560);
        auto makePool = [this](TScan&, uint8_t type) {
            auto pool = std::make_unique<TProgressPool>(type);
            Pools[type] = pool.get();
            return std::unique_ptr<IGroupPool>(std::move(pool));
        };
        Scan = std::make_unique<TScan>(parameters, criteria, QStringList{QStringLiteral("/data")}, Main, makePool,
                                       pagerig::Now, mSettings.Path());
        TScanPageHost host;
        host.PageParent = PageParent;
        host.TabBar = TabBar;
        host.Tabs = &Tabs;
        host.Theme = &Look;
        host.MakeGrid = [this](TScan&, QWidget* parent) {
            GridStandIn = new TScanGridStandIn(parent);
            return GridStandIn;
        };
        Page = &CreateDisplay(*Scan, host);
    }
    ~TPageRig()
    {
        Scan.reset();
        FreeLang();
        // The templates are the run's: what a test changed goes back.
        ScanPageTemplates() = mTemplates;
    }

    const TScanPage::TControls& C() const { return Page->Controls(); }
    TScanTab& Tab() const { return Page->Tab(); }

    TScanTheme Look = DefaultScanTheme(); // what the page draws, as the theme object keeps it
    QWidget Window;
    QWidget* TabBar = nullptr;
    QWidget* PageParent = nullptr;
    TPageMainWindow Main;
    TRecordingTabs Tabs;
    std::array<TProgressPool*, 4> Pools{};
    std::unique_ptr<TScan> Scan;
    TScanPage* Page = nullptr;
    TScanGridStandIn* GridStandIn = nullptr;

private:
    TScanPageTemplates mTemplates;
    TTestDir mLangDir;
    TTestDir mSettings;
};
