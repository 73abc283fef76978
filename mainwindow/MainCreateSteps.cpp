// The main window's debug page and configuration issues, its hints and the auto-hide box.
#include "foundation/forms/PlainText.h"
#include "foundation/forms/ScrollWhenSmall.h"
#include "mainwindow/FormBuild.h"
#include "mainwindow/Main.h"
#include "scan/Scan.h"
#include "sources/forms/TreeExWidgets.h"
#include "scan/ScanTabs.h"
#include "tablestore/DBLiteDesc.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHelpEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTableWidget>
#include <QToolTip>

void TfMain::BuildMoreControls()
{
    pSelectDirs = NewPlainLabel(sbDirs->parentWidget());
    pSelectDirs->setObjectName(QStringLiteral("pSelectDirs"));
    if (auto* folders = qobject_cast<QBoxLayout*>(sbDirs->parentWidget()->layout())) folders->insertWidget(0, pSelectDirs);
    lVersionAppli = NewPlainLabel(pAbout);
    lVersionAppli->setObjectName(QStringLiteral("lVersionAppli"));
    pAbout->layout()->addWidget(lVersionAppli);

    // Six grids one under the other: on a short screen the page scrolls rather than the window grow.
    auto* debug = new QVBoxLayout(tsDebug);
    debug->setContentsMargins(0, 0, 0, 0);
    auto* grids = new QWidget(tsDebug);
    new QVBoxLayout(grids);
    debug->addWidget(new TScrollWhenSmall(grids, tsDebug));
    sgDebugAdmin = form::Add<QTableWidget>(grids, QStringLiteral("sgDebugAdmin"));
    sgDebugFiles = form::Add<QTableWidget>(grids, QStringLiteral("sgDebugFiles"));
    sgDebugISH = form::Add<QTableWidget>(grids, QStringLiteral("sgDebugISH"));
    sgDebugVSH = form::Add<QTableWidget>(grids, QStringLiteral("sgDebugVSH"));
    sgDebugASH = form::Add<QTableWidget>(grids, QStringLiteral("sgDebugASH"));
    sgDebugMETA = form::Add<QTableWidget>(grids, QStringLiteral("sgDebugMETA"));

    // Above the stretch that ends the page.
    auto* issues = new QGroupBox(mPages->tsParamsExpert3);
    issues->setObjectName(QStringLiteral("gbConfigIssues"));
    auto* network = static_cast<QBoxLayout*>(mPages->tsParamsExpert3->layout());
    network->insertWidget(network->count() - 1, issues);
    auto* layout = new QVBoxLayout(issues);
    mConfigIssues = new QPlainTextEdit(issues);
    mConfigIssues->setObjectName(QStringLiteral("mConfigIssues"));
    mConfigIssues->setReadOnly(true);
    layout->addWidget(mConfigIssues);

    QObject::connect(mPages->cbAutoHideOnDel, &QCheckBox::toggled, this, [this] { cbAutoHideOnDelClick(); });
    ConnectParamsActions();
}

void TfMain::BindDebugGrids()
{
    if (!Database) return;
    Database->TA->SetOption(sgDebugAdmin);
    Database->TF->SetOption(sgDebugFiles);
    Database->TISH->SetOption(sgDebugISH);
    Database->TVSH->SetOption(sgDebugVSH);
    Database->TASH->SetOption(sgDebugASH);
    Database->TM->SetOption(sgDebugMETA);
}

void TfMain::cbAutoHideOnDelClick()
{
    if (!mScanTabs) return;
    const bool on = mPages->cbAutoHideOnDel->isChecked();
    for (int32_t i = 0; i < mScanTabs->GetCount(true); ++i) {
        TScan* scan = mScanTabs->GetTab(i);
        if (!scan) continue;
        scan->AutoHideOnDel.store(on);
        if (scan->Page()) scan->Page()->Grid().UpdateDimensions();
    }
}

bool TfMain::eventFilter(QObject* watched, QEvent* event)
{
    if (WindowCommandEvent(watched, event)) return true;
    if (watched == tsHelp && event->type() == QEvent::Show) tsHelpShow();
    if (watched == tsHelp && event->type() == QEvent::Hide) tsHelpHide();
    if ((watched == tsParams && event->type() == QEvent::Show) ||
        (watched == pParams && event->type() == QEvent::Resize))
        tsParamsShow();
    // The window's hints hide after their own pause rather than the toolkit's.
    if (event->type() == QEvent::ToolTip) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->window() == this && !widget->toolTip().isEmpty()) {
            if (!ShowHintChecked()) return true;
            const auto* help = static_cast<QHelpEvent*>(event);
            QToolTip::showText(help->globalPos(), widget->toolTip(), widget, QRect(), HintHidePause);
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}
