// The main window's first activation (the update check, the reports, the start tip) and the
// handler of its tip message.
#include "foundation/BuildInfo.h"
#include "foundation/Crashfiles.h"
#include "mainwindow/Main.h"
#include "mainwindow/Newversion.h"
#include "mainwindow/Tip.h"
#include "mainwindow/UpdateCheck.h"
#include "scan/Scan.h"

#include <QCheckBox>
#include <QTabWidget>

namespace {

constexpr int kStartTipDelayMs = 15000;

void PostTip(TfMain& main, int kind, int delayMs)
{
    if (main.PostDelayed) {
        main.PostDelayed(WM_ShowTip, static_cast<uintptr_t>(kind), delayMs);
        return;
    }
    PostMessageDelayed(main.Handle(), WM_ShowTip, static_cast<uintptr_t>(kind), 0, delayMs);
}

} // namespace

void TfMain::FirstActivation()
{
    TUpdateCheck check;
    check.Enabled = mPages->cbCheckNewVersion->isChecked();
    check.Now = UnixClock ? UnixClock() : UnixNow();
    check.BuildNumber = CurrentBuild().Number;
    check.Context = this; // an answer that comes after the window has gone is dropped
    check.Service = mStartup.ServiceRequests;
    check.ShowNotice = [this](const QString& version) {
        if (ShowNewVersion) {
            ShowNewVersion(version);
            return;
        }
        TfNewVersion notice(nullptr, version);
        notice.adjustSize();
        notice.move(frameGeometry().center() - notice.rect().center()); // centred on the window
        notice.exec();
    };
    CheckNewVersion(check);
    StatNewZqmInstall(check);
    PostTip(*this, tkStart, kStartTipDelayMs);
}

void TfMain::ShowTip(int kind)
{
    ShowTipFor(kind, {mPages->cbShowHint, [this] { return pcMain->currentWidget() == tsScanConfig; },
                      [this](int again, int delayMs) { PostTip(*this, again, delayMs); }});
}
