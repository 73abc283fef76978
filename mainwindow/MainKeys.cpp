// The main window's file list under the folder tree (its painting and its popup), the keys the
// window answers while the configuration page shows, the full-screen cycle, the wheel over the
// folder box and the ribbon commands.
#include "foundation/DialogColors.h"
#include "foundation/Lang.h"
#include "foundation/LibGenFormat.h"
#include "foundation/LibGenShell.h"
#include "foundation/Logs.h"
#include "foundation/TextIds.h"
#include "foundation/forms/FocusFrame.h"
#include "foundation/forms/PlainText.h"
#include "mainwindow/Main.h"
#include "mainwindow/MainLog.h"
#include "mainwindow/MainSettingsPages.h"
#include "mainwindow/Profiles.h"
#include "scan/ScanTabs.h"
#include "sources/forms/FilesGrid.h"
#include "sources/forms/TreeEx.h"
#include "sources/forms/TreeExWidgets.h"

#include <QAction>
#include <QBoxLayout>
#include <QCheckBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableView>
#include <QWheelEvent>

namespace {

const QString kShellFailed = QStringLiteral("ShellExecute failed!");

// The keyboard's digit row as the X keyboard numbers it ("1" is 10, "0" is 19): with Shift
// held, the key itself reads as the punctuation the layout puts there.
int DigitOfScanCode(quint32 scanCode)
{
    if (scanCode < 10 || scanCode > 19) return -1;
    return scanCode == 19 ? 0 : int(scanCode) - 9;
}

class TFilesCells final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        sgFilesDrawCell(*painter, option.font, option.rect, index.data().toString(), false,
                        option.state & QStyle::State_Selected);
        // The view marks the current file's cell while the keys are in the list.
        if ((option.state & QStyle::State_HasFocus) && option.widget)
            DrawFocusFrame(*painter, *option.widget, option.rect.adjusted(0, 0, -1, 0));
    }
};

class TFilesHeader final : public QHeaderView {
public:
    explicit TFilesHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}

protected:
    void paintSection(QPainter* painter, const QRect& rect, int section) const override
    {
        sgFilesDrawCell(*painter, font(), rect, model()->headerData(section, Qt::Horizontal).toString(), true, false);
    }
};

} // namespace

QString FilesCellText(const QFontMetrics& metrics, int width, const QString& text)
{
    return FitTextToWidth(metrics, width - 6, text);
}

void sgFilesDrawCell(QPainter& canvas, const QFont& font, const QRect& rect, const QString& text, bool header,
                     bool selected)
{
    canvas.save();
    canvas.setFont(font);
    const bool marked = !header && selected;
    canvas.setPen(ColorToQColor(marked ? ColorTreeExCaptionSelectedFont : ColorTreeExCaptionFont));
    const QColor back = ColorToQColor(marked ? ColorTreeExCaptionSelectedBack : ColorTreeExCaptionBack);
    canvas.fillRect(header ? rect : rect.adjusted(0, 0, 0, 1), back);
    const QFontMetrics metrics(font);
    canvas.drawText(rect.left() + 3, rect.top() + 1 + metrics.ascent(), FilesCellText(metrics, rect.width(), text));
    canvas.restore();
}

void TfMain::BindWindowCommands()
{
    sgFiles->setHorizontalHeader(new TFilesHeader(sgFiles));
    sgFiles->setItemDelegate(new TFilesCells(sgFiles));
    sgFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    sgFiles->setSelectionMode(QAbstractItemView::SingleSelection);
    sgFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the list for the next control; the arrows move within it.
    sgFiles->setTabKeyNavigation(false);
    const int widths[] = {158, 54, 76};
    for (int column = 0; column < 3; ++column) sgFiles->setColumnWidth(column, widths[column]);
    pmFiles = new QMenu(sgFiles);
    pmFiles->setObjectName(QStringLiteral("pmFiles"));
    miFilesOpen = pmFiles->addAction(QString(), this, [this] { sgFilesDblClick(); });
    miFilesExplorer = pmFiles->addAction(QString(), this, [this] { miFilesExplorerClick(); });
    miFilesProperties = pmFiles->addAction(QString(), this, [this] { miFilesPropertiesClick(); });
    sgFiles->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(sgFiles, &QWidget::customContextMenuRequested, this,
                     [this](const QPoint& at) { pmFiles->popup(sgFiles->viewport()->mapToGlobal(at)); });
    QObject::connect(sgFiles, &QAbstractItemView::doubleClicked, this, [this] { sgFilesDblClick(); });
    QObject::connect(mPages->cbRibbonVisible, &QCheckBox::toggled, this, [this](bool on) { SetRibbonShown(on); });
    pmRibbon = new QMenu(imgRibbon);
    pmRibbon->setObjectName(QStringLiteral("pmRibbon"));
    miHideRibbon = pmRibbon->addAction(QString(), this, [this] { mPages->cbRibbonVisible->setChecked(false); });
    imgRibbon->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(imgRibbon, &QWidget::customContextMenuRequested, this,
                     [this](const QPoint& at) { pmRibbon->popup(imgRibbon->mapToGlobal(at)); });
    lReady4Release = NewPlainLabel(imgRibbon);
    lReady4Release->setObjectName(QStringLiteral("lReady4Release"));
    lReady4Release->setStyleSheet(QStringLiteral("color: red"));

    pScanEmptyLeft = new QWidget(tsScanResult);
    pScanEmptyLeft->setObjectName(QStringLiteral("pScanEmptyLeft"));
    pScanEmptyLeft->setAutoFillBackground(true);
    static_cast<QBoxLayout*>(tsScanResult->layout())->insertWidget(0, pScanEmptyLeft, 1);
}

void TfMain::tsScanResultShow()
{
    pScanEmptyLeft->setVisible(!mScanTabs || mScanTabs->GetCount(true) == 0);
}

void TfMain::FilesMenuTexts()
{
    miFilesOpen->setText(TLang::GetText(textid::kOpen));
    miFilesExplorer->setText(TLang::GetText(textid::kShowInFileManager));
    miFilesProperties->setText(TLang::GetText(textid::kProperties));
}

QString TfMain::SelectedFilePath() const
{
    const TTreeExNode* node = TTreeEx::SelectedNode;
    if (!node) return QString();
    const QModelIndex current = sgFiles->currentIndex();
    if (!current.isValid()) return QString();
    // The name as the disk has it: the name shown may stand in for bytes that are not text.
    if (mDiskView && node == mDiskView->SearchFilesNode) {
        const QStringList& listed = mDiskView->FileList.Items();
        return current.row() < listed.size() ? listed[current.row()] : QString();
    }
    const QString text = mFilesGrid->index(current.row(), 0).data(TFilesGridModel::kNameRole).toString();
    QString folder = node->GetPath();
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder + text;
}

void TfMain::sgFilesDblClick()
{
    if (!TTreeEx::SelectedNode) return;
    const QString path = SelectedFilePath();
    if (!OpenLocalPathOrTell(path)) LogMain(__LINE__, QStringLiteral("sgFilesDblClick"), kShellFailed, llWarning, path);
}

void TfMain::miFilesExplorerClick()
{
    if (!TTreeEx::SelectedNode) return;
    const QString path = SelectedFilePath();
    if (!ShowInFileManagerOrTell(path, path.left(path.lastIndexOf(QLatin1Char('/')))))
        LogMain(__LINE__, QStringLiteral("miFilesExplorerClick"), kShellFailed, llWarning, path);
}

void TfMain::miFilesPropertiesClick()
{
    if (!TTreeEx::SelectedNode) return;
    const QString path = SelectedFilePath();
    if (!ShowPropertiesOrTell(path))
        LogMain(__LINE__, QStringLiteral("miFilesPropertiesClick"), kShellFailed, llWarning, path);
}

bool TfMain::FormKeyUp(int key, Qt::KeyboardModifiers shift, quint32 scanCode)
{
    if (pcMain->currentWidget() != tsScanConfig) return false;
    const bool shifted = shift & Qt::ShiftModifier;
    if (shifted) {
        const int digit = key >= Qt::Key_0 && key <= Qt::Key_9 ? key - Qt::Key_0 : DigitOfScanCode(scanCode);
        if (digit >= 0) {
            const QAction* item = mProfiles->GetProfileMenuItem(digit);
            if (!item) return false;
            mProfiles->LoadProfileByCaption(item->text());
            return true;
        }
        if (key == Qt::Key_P) {
            mProfiles->ShowProfilesForm();
            return true;
        }
        return false;
    }
    switch (key) {
    case Qt::Key_F4: bStartClick(shift); return true;
    case Qt::Key_F5:
        // The folder view empties the tree, takes the date format, builds the roots again and
        // cuts the file list to its header.
        if (mDiskView) mDiskView->OnTreeEvent(nullptr, TreeExRefresh);
        return true;
    case Qt::Key_F11: ToggleFullScreen(); return true;
    default: return false;
    }
}

void TfMain::ToggleFullScreen()
{
    const TWindowShow show = WindowShow();
    if (show == TWindowShow::Normal) {
        SetSizeableBorder(true);
        SetWindowShow(TWindowShow::Maximized);
        SetRibbonShown(false);
    } else if (show == TWindowShow::Maximized && HasSizeableBorder()) {
        // Frameless and maximized again: the window covers the whole screen.
        SetSizeableBorder(false);
        SetWindowShow(TWindowShow::Normal);
        SetWindowShow(TWindowShow::Maximized);
        SetRibbonShown(false);
    } else {
        SetSizeableBorder(true);
        SetWindowShow(TWindowShow::Normal);
        SetRibbonShown(RibbonVisibleChecked());
    }
}

bool TfMain::FormMouseWheel(const QPoint& at, bool down)
{
    // The folder box keeps its place while another page covers it: the wheel is then the page's.
    if (!sbDirs->isVisible()) return false;
    const QRect box(sbDirs->mapTo(this, QPoint(0, 0)), sbDirs->size());
    // Strictly inside: the box's edges belong to its neighbours.
    if (at.x() <= box.left() || at.x() >= box.right() || at.y() <= box.top() || at.y() >= box.bottom()) return false;
    sbDirs->verticalScrollBar()->triggerAction(down ? QAbstractSlider::SliderSingleStepAdd
                                                    : QAbstractSlider::SliderSingleStepSub);
    return true;
}

bool TfMain::WindowCommandEvent(QObject* watched, QEvent* event)
{
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this) return false;
    switch (event->type()) {
    case QEvent::KeyRelease: {
        // The window hears its controls' keys first; a key it acts on goes no further.
        const auto* key = static_cast<QKeyEvent*>(event);
        // In a field that takes text, Shift with a letter or a digit was typed into it: only the
        // function keys are commands there. The key climbs from the field to its parents.
        const QWidget* focus = focusWidget();
        const bool typed = focus && focus->testAttribute(Qt::WA_InputMethodEnabled) &&
                           (widget == focus || widget->isAncestorOf(focus));
        const bool functionKey = key->key() >= Qt::Key_F1 && key->key() <= Qt::Key_F35;
        if (typed && !functionKey) return false;
        return !key->isAutoRepeat() && FormKeyUp(key->key(), key->modifiers(), key->nativeScanCode());
    }
    case QEvent::Wheel: {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        const int notches = wheel->angleDelta().y() / 120;
        if (notches == 0) return false;
        const QPoint at = widget->mapTo(this, wheel->position().toPoint());
        for (int i = 0; i < std::abs(notches); ++i)
            if (!FormMouseWheel(at, notches < 0)) return false;
        return true;
    }
    case QEvent::MouseButtonDblClick:
        if (watched != imgRibbon) return false;
        mPages->cbRibbonVisible->setChecked(false);
        return true;
    case QEvent::Show:
        if (watched == tsScanResult) tsScanResultShow();
        return false;
    default: return false;
    }
}
