/*
 * Selects or unselects a grid's items by name, folder, size and date, in a single window that
 * stays open beside the grid. Select and Unselect both go through Apply, which reads the bounds,
 * prepares the masks from the edits and lets Walk test the shown items once. The criteria switched
 * on must all hold, and each has its own inversion. MatchFolder relies on the masks and the folder
 * base that Apply prepared, so Apply must have run before it. The groups belong to the grid; the
 * window follows the grid's list and closes when the grid goes.
 */
#include "actions/forms/SelectItems.h"

#include "actions/forms/ToggleSwitch.h"
#include "foundation/DialogColors.h"
#include "foundation/Lang.h"
#include "foundation/LibGenFormat.h"
#include "foundation/MsgDlg.h"
#include "foundation/TextIds.h"
#include "foundation/forms/PlainText.h"
#include "grid/ScanGrid.h"
#include "scan/ScanGroupItems.h"
#include "scan/ScanItem.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QStyleOption>
#include <QToolButton>

#include <algorithm>
#include <limits>
#include <tuple>

namespace {

// The one open window, or null. It is dropped when the window closes and not only when it is
// destroyed, because deletion on close comes later and a new window may be asked for in between.
TfSelectItems* gWindow = nullptr;

constexpr int kOpaque = 255;
// The low end of the slider: 180 / 255 leaves the window about 71 % opaque, so it can't be made
// invisible.
constexpr int kMostTransparent = 180;

bool HasWildcard(const QString& text) { return text.contains(QLatin1Char('*')) || text.contains(QLatin1Char('?')); }

bool IsShown(const TScanItem* item) { return !TScanItem::IsHidden(item->GridState.get()); }

// Unit boxes go from "B" to "GB"; a larger size is written in GB.
void ShowSize(uint64_t size, bool plusOne, QLineEdit* edit, QComboBox* unitBox)
{
    int64_t value = 0;
    int unit = 0;
    // The size is unsigned but the conversion takes a signed value, so sizes above the signed
    // maximum are cut to it first.
    SizeToUnit(int64_t(std::min<uint64_t>(size, uint64_t(std::numeric_limits<int64_t>::max()))), value, unit);
    // Units past GB are folded back into GB: 2 in the unit after it becomes 2048 GB.
    for (; unit > 3; --unit) value *= 1024;
    // The upper bound goes one unit higher, so that what a whole number of units leaves out still
    // lies below it: a value of 5 is written as 6.
    if (plusOne) ++value;
    // The edits take four digits, so a larger value is shown as 9999.
    edit->setText(QString::number(std::min<int64_t>(value, 9999)));
    unitBox->setCurrentIndex(unit);
}

// The text with the font's widest digit in each digit's place: room for any value of its form.
QString WidestDigits(const QFontMetrics& metrics, QString text)
{
    // Digits can differ in width in a proportional font, so each one is measured. Separators such
    // as the slashes of a date stay as they are.
    QChar widest = QLatin1Char('0');
    for (char digit = '1'; digit <= '9'; ++digit)
        if (metrics.horizontalAdvance(QLatin1Char(digit)) > metrics.horizontalAdvance(widest)) widest = QLatin1Char(digit);
    for (QChar& c : text)
        if (c.isDigit()) c = widest;
    return text;
}

// The width at which the edit shows the text whole: its style's frame and its own margins (two
// pixels a side and the cursor) around the text.
int EditWidthFor(const QLineEdit* edit, const QString& text)
{
    // The style is asked how much of the present width is left for text, and the width changes by
    // the difference. If an edit 33 wide has room for 20 and the text needs 28, the result is 33 +
    // 28 - 20 = 41; a shorter text gives a narrower edit.
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
    const QMargins margins = edit->textMargins();
    const int room = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit).width() - margins.left() -
                     margins.right() - 4 - 1;
    return edit->width() + edit->fontMetrics().horizontalAdvance(text) - room;
}

// The control takes the width its text needs, keeping the edge it is aligned on.
void FitWidth(QWidget* control, int width, Qt::Alignment keep)
{
    // QRect's right edge is x + width - 1, hence the added 1. Aligned right, a label at 376 and 89
    // wide ends at 464; with a width of 60 it starts at 405 and still ends there. Centred, a label
    // at 0 and 164 wide has its centre at 81, and 81 + 1 - 82 gives back 0 for the same width.
    QRect place = control->geometry();
    if (keep & Qt::AlignRight)
        place.setLeft(place.right() + 1 - width);
    else if (keep & Qt::AlignHCenter)
        place = QRect(place.center().x() + 1 - (width + 1) / 2, place.y(), width, place.height());
    else
        place.setWidth(width);
    control->setGeometry(place);
}

} // namespace

void SplitPathSegments(QStringList& list, const QString& path)
{
    QString text = path;
    // One closing slash is dropped, as it would add an empty last segment. The leading slash does
    // leave an empty first one: "/a/b/" gives "", "a" and "b". Masks and folders are split alike,
    // so the empty segments meet each other.
    if (text.endsWith(QLatin1Char('/'))) text.chop(1);
    list = text.split(QLatin1Char('/'));
}

void TPathWidecards::SetPath(const QString& path)
{
    // A path without wildcards leaves no matchers, and MatchFolder takes that count of 0 as the
    // sign to compare plain paths.
    mMatchers.clear();
    if (!HasWildcard(path)) return;
    QStringList segments;
    SplitPathSegments(segments, path);
    for (const QString& segment : segments) mMatchers.push_back(std::make_unique<TDosWidecards>(segment, QString()));
}

bool TPathWidecards::Match(const QString& folder, bool withSubFolders)
{
    QStringList segments;
    SplitPathSegments(segments, folder);
    const auto count = qsizetype(mMatchers.size());
    if (segments.size() < count) return false;
    if (!withSubFolders && segments.size() > count) return false;
    for (qsizetype i = 0; i < count; ++i)
        if (!mMatchers[size_t(i)]->Match(segments[i])) return false;
    return true;
}

bool ReadSizeBound(const QString& text, int unitIndex, bool upper, uint64_t& bound)
{
    // An empty edit means no limit on its side: 0 for the lower bound, the largest value for the
    // upper.
    if (text.isEmpty()) {
        bound = upper ? std::numeric_limits<uint64_t>::max() : 0;
        return true;
    }
    // Digits only: a sign or a blank is no size.
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    bool ok = false;
    const uint64_t value = text.toULongLong(&ok);
    // Refuses a number too long for 64 bits and a unit box without a choice, whose index is -1.
    // The bound is not written when the text is refused.
    if (!ok || unitIndex < 0 || unitIndex > 3) return false;
    // Each unit is 1024 times the one before: index 2 (MB) gives 1 << 20 = 1048576, so "5" becomes
    // 5242880.
    const uint64_t unit = uint64_t(1) << (10 * unitIndex);
    // Tested by division before multiplying, since the product would wrap round to a small bound
    // without notice.
    if (value > std::numeric_limits<uint64_t>::max() / unit) return false;
    bound = value * unit;
    return true;
}

TfSelectItems::TfSelectItems(TScanDrawGrid* grid_, const std::vector<TGroupItems*>* groups_, const QString& folder,
                             const QString& fileName, bool showHints, int32_t dateKind_)
    : QDialog(nullptr)
    , grid(grid_)
    , groups(groups_)
    , dateKind(dateKind_)
{
    // The window frees itself when it closes, so it must be made with new and not be used by its
    // maker afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(517, 618);
    QFont tahoma(QStringLiteral("Tahoma"));
    tahoma.setPixelSize(11);
    setFont(tahoma);

    pTop = new QWidget(this);
    pTop->setGeometry(0, 0, 517, 561);
    pTop->setAutoFillBackground(true);
    bClose = new QPushButton(this);
    bClose->setGeometry(208, 575, 101, 33);

    auto box = [this](int x, int y, int w, int h) {
        auto* g = new QGroupBox(pTop);
        g->setGeometry(x, y, w, h);
        return g;
    };
    auto toggle = [](QWidget* parent) {
        auto* t = new TToggleSwitch(parent);
        t->setGeometry(15, 19, 40, 16);
        return t;
    };
    auto label = [](QWidget* parent, int x, int y, int w, int h, Qt::Alignment align) {
        auto* l = NewPlainLabel(parent);
        l->setGeometry(x, y, w, h);
        l->setAlignment(align | Qt::AlignVCenter);
        return l;
    };
    auto edit = [](QWidget* parent, int x, int y, int w, int h) {
        auto* e = new QLineEdit(parent);
        e->setGeometry(x, y, w, h);
        return e;
    };
    auto check = [](QWidget* parent, int x, int y, int w, int h, bool checked, bool rightToLeft) {
        auto* c = new QCheckBox(parent);
        c->setGeometry(x, y, w, h);
        c->setChecked(checked);
        if (rightToLeft) c->setLayoutDirection(Qt::RightToLeft);
        return c;
    };
    auto button = [](QWidget* parent, int x, int y, int w, int h, const QString& text = {}) {
        auto* b = new QPushButton(text, parent);
        b->setGeometry(x, y, w, h);
        return b;
    };
    // The label stands 13 pixels high above its edit.
    auto labelled = [&](QWidget* parent, int x, int y, int w, int h, QLabel*& caption) {
        caption = label(parent, x, y - 15, w + 40, 13, Qt::AlignLeft);
        return edit(parent, x, y, w, h);
    };
    const QString dots = QStringLiteral("...");

    gbSelectFilename = box(20, 11, 477, 94);
    tsSelectFilename = toggle(gbSelectFilename);
    lSelectFilenameInv = label(gbSelectFilename, 376, 26, 89, 13, Qt::AlignRight);
    eFilename = edit(gbSelectFilename, 15, 45, 426, 21);
    cbSelectFilenameInv = check(gbSelectFilename, 447, 47, 15, 17, false, false);
    lFilenameWildcards = label(gbSelectFilename, 350, 71, 90, 13, Qt::AlignRight);

    gbSelectInDir = box(20, 119, 477, 186);
    tsSelectInDir = toggle(gbSelectInDir);
    lSelectDirInv = label(gbSelectInDir, 405, 26, 60, 13, Qt::AlignRight);
    ePath = edit(gbSelectInDir, 15, 45, 396, 21);
    bSelectDir = button(gbSelectInDir, 418, 44, 24, 23, dots);
    cbSelectDirInv = check(gbSelectInDir, 447, 48, 15, 17, false, false);
    lPathWildcards = label(gbSelectInDir, 341, 71, 70, 13, Qt::AlignRight);
    cbIncludeSubDirs = check(gbSelectInDir, 15, 72, 216, 17, true, false);
    cbWildcardsKeepTreeStruct = check(gbSelectInDir, 131, 87, 280, 17, true, true);
    leHavingDuplicateInDir = labelled(gbSelectInDir, 40, 130, 371, 21, lHavingDuplicateInDir);
    bHavingDuplicateInDir = button(gbSelectInDir, 418, 129, 24, 23, dots);
    cbHavingDuplicateInDirIncludeSubDirs = check(gbSelectInDir, 41, 157, 371, 17, true, false);

    gbSelectSize = box(20, 319, 229, 95);
    tsSelectSize = toggle(gbSelectSize);
    cbSelectSizeInv = check(gbSelectSize, 96, 20, 121, 17, false, true);
    leSizeFrom = labelled(gbSelectSize, 15, 60, 33, 21, lSizeFrom);
    cbSizeFrom = new QComboBox(gbSelectSize);
    cbSizeFrom->setGeometry(49, 60, 38, 21);
    leSizeTo = labelled(gbSelectSize, 142, 60, 33, 21, lSizeTo);
    cbSizeTo = new QComboBox(gbSelectSize);
    cbSizeTo->setGeometry(176, 60, 38, 21);
    // Also accepts the empty text, which leaves a side open. ReadSizeBound still checks what it
    // reads and doesn't depend on this validator.
    const QRegularExpression digits(QStringLiteral("[0-9]{0,4}"));
    for (QLineEdit* e : {leSizeFrom, leSizeTo}) {
        e->setMaxLength(4);
        e->setValidator(new QRegularExpressionValidator(digits, e));
    }
    for (QComboBox* c : {cbSizeFrom, cbSizeTo})
        c->addItems({QStringLiteral("B"), QStringLiteral("KB"), QStringLiteral("MB"), QStringLiteral("GB")});

    gbSelectDate = box(268, 319, 229, 95);
    tsSelectDate = toggle(gbSelectDate);
    cbSelectDateInv = check(gbSelectDate, 120, 20, 97, 17, false, true);
    leDateFrom = labelled(gbSelectDate, 15, 60, 65, 21, lDateFrom);
    bbDateFrom = button(gbSelectDate, 80, 59, 23, 23);
    leDateTo = labelled(gbSelectDate, 128, 60, 65, 21, lDateTo);
    bbDateTo = button(gbSelectDate, 193, 59, 23, 23);
    for (QPushButton* b : {bbDateFrom, bbDateTo}) b->setIcon(QIcon::fromTheme(QStringLiteral("x-office-calendar")));
    // The tag tells the lower date, 0, from the upper one, 1. ShowCalendar copies it to the
    // calendar, which both buttons share.
    bbDateTo->setProperty("Tag", 1);
    bbDateFrom->setProperty("Tag", 0);
    for (QLineEdit* e : {leDateFrom, leDateTo}) {
        e->setMaxLength(10);
        // The filter sees the edit lose the focus, which is when the typed date is checked.
        e->installEventFilter(this);
    }

    bSelect = button(pTop, 20, 425, 125, 33);
    bSelect->setDefault(true);
    bUnselect = button(pTop, 196, 425, 125, 33);
    bUnselectAll = button(pTop, 372, 425, 125, 33);
    cbAddToCurrentSelection = check(pTop, 21, 465, 205, 17, false, false);
    lNumSelectedItems = label(pTop, 21, 485, 91, 13, Qt::AlignLeft);
    lNumSelectedItems->adjustSize();
    lTransparency = label(pTop, 0, 517, 164, 13, Qt::AlignHCenter);
    tbTransparency = new QSlider(Qt::Horizontal, pTop);
    tbTransparency->setGeometry(9, 530, 144, 20);
    tbTransparency->setRange(kMostTransparent, kOpaque);
    tbTransparency->setValue(kOpaque);
    tbTransparency->setTickPosition(QSlider::NoTicks);

    gbSearchItem = box(373, 467, 123, 86);
    auto arrow = [this](int x, int y, Qt::ArrowType type) {
        auto* b = new QToolButton(gbSearchItem);
        b->setGeometry(x, y, 20, 20);
        b->setArrowType(type);
        return b;
    };
    bSearchSelectedGroupPrev = arrow(52, 18, Qt::UpArrow);
    bSearchSelectedItemPrev = arrow(32, 38, Qt::LeftArrow);
    bSearchSelectedItemNext = arrow(72, 38, Qt::RightArrow);
    bSearchSelectedGroupNext = arrow(52, 58, Qt::DownArrow);

    mcDate = new QCalendarWidget(pTop);
    mcDate->setGeometry(503, 287, 225, 160);
    mcDate->hide();
    // Lets eventFilter hide the calendar when the mouse leaves it.
    mcDate->installEventFilter(this);

    ePath->setText(folder);
    if (fileName.isEmpty()) {
        eFilename->setText(QStringLiteral("*.*"));
    } else {
        // The mask takes the extension from the last dot on: "a.tar.gz" gives "*.gz", and a name
        // without a dot gives "*".
        const auto dot = fileName.lastIndexOf(QLatin1Char('.'));
        eFilename->setText(QStringLiteral("*") + (dot >= 0 ? fileName.mid(dot) : QString()));
    }

    setWindowTitle(TLang::GetText(textid::kSelectCaption) + TLang::GetText(textid::kColon));
    gbSelectFilename->setTitle(TLang::GetText(textid::kHavingFileName));
    const QString wildcards = QStringLiteral("(") + TLang::GetText(textid::kWildcards) + QStringLiteral(" * ?)");
    lFilenameWildcards->setText(wildcards);
    lPathWildcards->setText(wildcards);
    lSelectFilenameInv->setText(TLang::GetText(textid::kRev));
    lSelectDirInv->setText(TLang::GetText(textid::kRev));
    cbSelectSizeInv->setText(TLang::GetText(textid::kRev));
    cbSelectDateInv->setText(TLang::GetText(textid::kRev));
    gbSelectInDir->setTitle(TLang::GetText(textid::kInFolder));
    cbIncludeSubDirs->setText(TLang::GetText(textid::kOrSubFolders));
    cbHavingDuplicateInDirIncludeSubDirs->setText(TLang::GetText(textid::kOrSubFolders));
    cbWildcardsKeepTreeStruct->setText(TLang::GetText(textid::kKeepTree));
    lHavingDuplicateInDir->setText(TLang::GetText(textid::kSecondFolder));
    gbSelectSize->setTitle(TLang::GetText(textid::kSizeBetween));
    gbSelectDate->setTitle(TLang::GetText(textid::kDateBetween));
    lSizeFrom->setText(TLang::GetText(textid::kMin));
    lDateFrom->setText(TLang::GetText(textid::kMin));
    lSizeTo->setText(TLang::GetText(textid::kMax));
    lDateTo->setText(TLang::GetText(textid::kMax));
    cbAddToCurrentSelection->setText(TLang::GetText(textid::kAddToSelection));
    lTransparency->setText(TLang::GetText(textid::kTransparency));
    bSelect->setText(TLang::GetText(textid::kSelect));
    bUnselect->setText(TLang::GetText(textid::kUnselect));
    bUnselectAll->setText(TLang::GetText(textid::kUnselectAll));
    bClose->setText(TLang::GetText(textid::kClose));
    gbSearchItem->setTitle(TLang::GetText(textid::kGoto));
    if (showHints) {
        const QString reverse = TLang::GetText(textid::kReverse);
        for (QCheckBox* c : {cbSelectFilenameInv, cbSelectDirInv, cbSelectSizeInv, cbSelectDateInv})
            SetPlainHint(c, reverse);
        const QString lineBreak = QStringLiteral("\r\n");
        SetPlainHint(bSearchSelectedItemPrev, TLang::GetText(textid::kPrevItem) + lineBreak + QString(23, QLatin1Char(' ')) +
                                            QStringLiteral("[Ctrl+P]"));
        SetPlainHint(bSearchSelectedItemNext, TLang::GetText(textid::kNextItem) + lineBreak + QString(23, QLatin1Char(' ')) +
                                            QStringLiteral("[Ctrl+N]"));
        SetPlainHint(bSearchSelectedGroupPrev, TLang::GetText(textid::kPrevGroup) + lineBreak +
                                             QString(15, QLatin1Char(' ')) + QStringLiteral("[Ctrl+Shift+P]"));
        SetPlainHint(bSearchSelectedGroupNext, TLang::GetText(textid::kNextGroup) + lineBreak +
                                             QString(15, QLatin1Char(' ')) + QStringLiteral("[Ctrl+Shift+N]"));
    }
    // A language with no text for this option gets no box. The box stays checked while hidden, so
    // its value is still read.
    cbWildcardsKeepTreeStruct->setVisible(!cbWildcardsKeepTreeStruct->text().isEmpty());
    // Must follow the texts, as the widths are computed from them.
    FitToTexts();

    QPalette formPalette = palette();
    QPalette topPalette = formPalette;
    if (ColorMsgBoxTopBack != ColorMsgBoxBottomBack) {
        topPalette.setColor(QPalette::Window, ColorToQColor(ColorMsgBoxTopBack));
        formPalette.setColor(QPalette::Window, ColorToQColor(ColorMsgBoxBottomBack));
    }
    setPalette(formPalette);
    pTop->setPalette(topPalette);

    // Fills sizeFrom to dateTo, which the initial bounds below are taken from.
    InitRanges();
    UpdateSelectedCount();
    // No shown item: both sides stay open.
    if (sizeFrom <= sizeTo) {
        // InitRanges leaves the lower value above the upper when it meets no shown item, so the
        // test tells whether there is a range to show.
        ShowSize(sizeFrom, false, leSizeFrom, cbSizeFrom);
        ShowSize(sizeTo, true, leSizeTo, cbSizeTo);
    }
    if (dateFrom.Value <= dateTo.Value) {
        leDateFrom->setText(Date16ToStrEx(dateFrom, dateKind));
        leDateTo->setText(Date16ToStrEx(dateTo, dateKind));
    }

    // The state that goes with all four switches off. Unselect all is left out, as it needs no
    // criterion.
    for (QWidget* w : {static_cast<QWidget*>(lSelectFilenameInv), static_cast<QWidget*>(eFilename),
                       static_cast<QWidget*>(cbSelectFilenameInv), static_cast<QWidget*>(lFilenameWildcards)})
        w->setEnabled(false);
    for (QWidget* w : std::initializer_list<QWidget*>{lSelectDirInv, ePath, bSelectDir, cbSelectDirInv, lPathWildcards,
                                                      cbIncludeSubDirs, cbWildcardsKeepTreeStruct, leHavingDuplicateInDir,
                                                      bHavingDuplicateInDir, cbHavingDuplicateInDirIncludeSubDirs,
                                                      cbSelectSizeInv, leSizeFrom, cbSizeFrom, leSizeTo, cbSizeTo,
                                                      cbSelectDateInv, leDateFrom, bbDateFrom, leDateTo, bbDateTo,
                                                      bSelect, bUnselect})
        w->setEnabled(false);

    // The signals are connected after the controls are filled, so setting the texts and checks
    // above runs none of these handlers.
    connect(bSelect, &QPushButton::clicked, this, &TfSelectItems::bSelectClick);
    connect(bUnselect, &QPushButton::clicked, this, &TfSelectItems::bUnselectClick);
    connect(bUnselectAll, &QPushButton::clicked, this, &TfSelectItems::bUnselectAllClick);
    connect(bClose, &QPushButton::clicked, this, &QWidget::close);
    // The window works on the list the grid shows, and follows F3 to the other one.
    if (grid)
        connect(grid, &TScanDrawGrid::ShownListChanged, this, [this] {
            // The pointer is taken anew because the grid now shows another list. The bounds in the
            // edits are left as they are, and only the count is refreshed.
            groups = &grid->Groups();
            UpdateSelectedCount();
        });
    for (TToggleSwitch* t : {tsSelectFilename, tsSelectInDir, tsSelectSize, tsSelectDate})
        connect(t, &QAbstractButton::toggled, this, &TfSelectItems::UpdateSwitches);
    connect(ePath, &QLineEdit::textChanged, this, &TfSelectItems::UpdateFolderControls);
    connect(cbIncludeSubDirs, &QCheckBox::toggled, this, &TfSelectItems::UpdateFolderControls);
    connect(cbWildcardsKeepTreeStruct, &QCheckBox::toggled, this, &TfSelectItems::UpdateFolderControls);
    connect(leHavingDuplicateInDir, &QLineEdit::textChanged, this, [this] {
        cbHavingDuplicateInDirIncludeSubDirs->setEnabled(tsSelectInDir->isChecked() &&
                                                         !leHavingDuplicateInDir->text().isEmpty());
    });
    connect(bSelectDir, &QPushButton::clicked, this, [this] { PickFolder(ePath); });
    connect(bHavingDuplicateInDir, &QPushButton::clicked, this, [this] { PickFolder(leHavingDuplicateInDir); });
    connect(bbDateFrom, &QPushButton::clicked, this, [this] { ShowCalendar(bbDateFrom); });
    connect(bbDateTo, &QPushButton::clicked, this, [this] { ShowCalendar(bbDateTo); });
    connect(mcDate, &QCalendarWidget::clicked, this, [this](QDate picked) {
        TDate16 date;
        // The date goes to the edit whose button opened the calendar, in the window's own date
        // form. The calendar stays open for another choice.
        date.Value = EncodeDate16(picked.year(), picked.month(), picked.day());
        (mcDate->property("Tag").toInt() != 0 ? leDateTo : leDateFrom)->setText(Date16ToStrEx(date, dateKind));
    });
    connect(tbTransparency, &QSlider::valueChanged, this,
            [this](int position) { setWindowOpacity(position == kOpaque ? 1.0 : position / 255.0); });
    auto go = [this](QToolButton* b, void (TScanDrawGrid::*move)()) {
        // The member pointer is captured by value, because the parameter is gone by the time the
        // button is clicked.
        connect(b, &QToolButton::clicked, this, [this, move] {
            if (!grid) return;
            (grid->*move)();
            // The move may have brought the item under this window, so the window steps aside
            // after it.
            KeepClearOfGotoItem();
        });
    };
    go(bSearchSelectedItemPrev, &TScanDrawGrid::GotoPrevSelectedItem);
    go(bSearchSelectedItemNext, &TScanDrawGrid::GotoNextSelectedItem);
    go(bSearchSelectedGroupPrev, &TScanDrawGrid::GotoPrevSelectedGroup);
    go(bSearchSelectedGroupNext, &TScanDrawGrid::GotoNextSelectedGroup);
    // The groups belong to the grid: the window goes with it.
    if (grid) connect(grid, &QObject::destroyed, this, &QWidget::close);

    if (grid) {
        // Centred on the grid's main window by its own fixed size.
        const QWidget* main = grid->window();
        move(main->geometry().center() - QPoint(width() / 2, height() / 2));
    }
}

void TfSelectItems::FitToTexts()
{
    const auto hint = [](QWidget* w) { return w->sizeHint().width(); };
    for (QWidget* w : std::initializer_list<QWidget*>{lSelectFilenameInv, lFilenameWildcards, lSelectDirInv, lPathWildcards,
                                                      cbWildcardsKeepTreeStruct, cbSelectSizeInv, cbSelectDateInv})
        FitWidth(w, hint(w), Qt::AlignRight);
    for (QWidget* w : std::initializer_list<QWidget*>{cbIncludeSubDirs, cbHavingDuplicateInDirIncludeSubDirs,
                                                      cbAddToCurrentSelection, lHavingDuplicateInDir})
        FitWidth(w, hint(w), Qt::AlignLeft);
    // This label is only widened: its width in the form is the least it gets, so that it stays
    // centred over the slider.
    FitWidth(lTransparency, std::max(lTransparency->width(), hint(lTransparency)), Qt::AlignHCenter);

    // A row of bounds: the lower one from the box's left, the upper one ending where the form
    // ends it; each edit wide enough for any value of the form it takes, its label above it.
    const auto row = [](QLineEdit* fromEdit, QWidget* fromSide, QLineEdit* toEdit, QWidget* toSide, QLabel* fromLabel,
                        QLabel* toLabel, int sideWidth, int gap, const QString& form) {
        // Both edits of a row get the width computed for the first, which keeps the two sides
        // alike.
        const int editWidth = EditWidthFor(fromEdit, WidestDigits(fromEdit->fontMetrics(), form));
        // The right edge is read before the control is moved; the upper side is then laid out from
        // it leftwards, control first and edit next to it.
        const int right = toSide->geometry().right() + 1;
        fromEdit->setGeometry(fromEdit->x(), fromEdit->y(), editWidth, fromEdit->height());
        fromSide->setGeometry(fromEdit->geometry().right() + 1 + gap, fromSide->y(), sideWidth, fromSide->height());
        toSide->setGeometry(right - sideWidth, toSide->y(), sideWidth, toSide->height());
        toEdit->setGeometry(toSide->x() - gap - editWidth, toEdit->y(), editWidth, toEdit->height());
        for (auto [label, edit] : {std::pair{fromLabel, fromEdit}, std::pair{toLabel, toEdit}})
            label->setGeometry(edit->x(), label->y(), label->sizeHint().width(), label->height());
    };
    // Both unit boxes take the width of the wider one. The form is as many digits as the edit
    // accepts.
    row(leSizeFrom, cbSizeFrom, leSizeTo, cbSizeTo, lSizeFrom, lSizeTo, std::max(hint(cbSizeFrom), hint(cbSizeTo)), 1,
        QString(leSizeFrom->maxLength(), QLatin1Char('0')));
    // The latest date serves as a sample of the date form; WidestDigits replaces its digits, so
    // only its length and separators matter.
    TDate16 latest;
    Date16MaxValue(latest);
    row(leDateFrom, bbDateFrom, leDateTo, bbDateTo, lDateFrom, lDateTo, bbDateFrom->width(), 0,
        Date16ToStrEx(latest, dateKind));
}

TfSelectItems::~TfSelectItems()
{
    // The comparison matters: a closed window may be destroyed after a new one has been opened,
    // and must not clear the pointer to that one.
    if (gWindow == this) gWindow = nullptr;
}

TScanDrawGrid* TfSelectItems::Grid() const { return grid; }

QPoint FrameClearOf(const QRect& frame, const QRect& row, const QRect& item, const QRect& screen)
{
    // A window that doesn't cover the item stays where it is, even if it covers other parts of the
    // row.
    if (!frame.intersects(item)) return frame.topLeft();
    constexpr int kGap = 8;
    // On the screen where the window can be, whatever side it leaves.
    const auto within = [&screen](int at, int low, int high, int size) {
        // The lower limit is applied last, so a window larger than the screen starts at the
        // screen's left or top edge. An empty screen means unknown and sets no limits.
        return screen.isEmpty() ? at : std::max(low, std::min(at, high - size + 1));
    };
    const int x = within(frame.x(), screen.left(), screen.right(), frame.width());
    const int y = within(frame.y(), screen.top(), screen.bottom(), frame.height());
    // The candidates are above, below, left and right of the item, with a gap of 8. The first two
    // keep the x and leave the whole row free; the other two keep the y and still cover part of
    // the row.
    const struct {
        QPoint At;
        bool ClearsRow;
    } places[] = {
        {{x, row.top() - kGap - frame.height()}, true},
        {{x, row.bottom() + 1 + kGap}, true},
        {{item.left() - kGap - frame.width(), y}, false},
        {{item.right() + 1 + kGap, y}, false},
    };
    // The area of the window that would be on the screen. With an unknown screen it is the same
    // for each place, so the other two criteria decide.
    const auto shown = [&](QPoint at) -> int64_t {
        if (screen.isEmpty()) return int64_t(frame.width()) * frame.height();
        const QRect part = QRect(at, frame.size()).intersected(screen);
        return part.isEmpty() ? 0 : int64_t(part.width()) * part.height();
    };
    // Wholly shown first, then the row left clear, then the shortest way.
    const auto rank = [&](const auto& place) {
        // Tuples compare from the left and the smallest wins, hence the minus sign and the
        // negation. For a 517x640 window at 400, 300 and a 160x160 item at 600, 500 on a 1920x1080
        // screen, above shows 492 rows of the window and below 412, while left and right show all
        // 640. Left is 325 away and right 368, so the window goes to x = 75.
        return std::make_tuple(-shown(place.At), !place.ClearsRow, (place.At - frame.topLeft()).manhattanLength());
    };
    const auto* best = &places[0];
    // A later place must be strictly better, so a tie goes to the earlier one in the table.
    for (const auto& place : places)
        if (rank(place) < rank(*best)) best = &place;
    return best->At;
}

void TfSelectItems::KeepClearOfGotoItem()
{
    const TScanItem* item = grid ? grid->GotoItem() : nullptr;
    if (!item || !isVisible()) return;
    const QPoint cell = grid->GetItemCell(item);
    // A negative column means that the grid has no cell for the item, so there is nothing to keep
    // clear of.
    if (cell.x() < 0) return;
    const QWidget* view = grid->viewport();
    // Only the part of the cell inside the viewport counts; an item scrolled out of view doesn't
    // move the window.
    const QRect shown = grid->GetCellRect(cell.x(), cell.y()).intersected(view->rect());
    if (shown.isEmpty()) return;
    // Both rectangles are turned into screen coordinates, as the window's frame is given in those.
    const QRect itemRect(view->mapToGlobal(shown.topLeft()), shown.size());
    const QRect rowRect(view->mapToGlobal(QPoint(0, shown.top())), QSize(view->width(), shown.height()));
    const QScreen* screen = grid->screen();
    move(FrameClearOf(frameGeometry(), rowRect, itemRect, screen ? screen->availableGeometry() : QRect()));
}

void TfSelectItems::closeEvent(QCloseEvent* event)
{
    // From here on ShowSelectItems may make a new window, though this one is deleted a little
    // later.
    if (gWindow == this) gWindow = nullptr;
    QDialog::closeEvent(event);
}

void TfSelectItems::done(int result)
{
    // Escape ends the dialog through reject() and so comes here; the pointer is dropped on this
    // way too.
    if (gWindow == this) gWindow = nullptr;
    QDialog::done(result);
}

void TfSelectItems::UpdateSwitches()
{
    const bool name = tsSelectFilename->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{eFilename, cbSelectFilenameInv, lFilenameWildcards, lSelectFilenameInv})
        w->setEnabled(name);
    const bool folder = tsSelectInDir->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{ePath, bSelectDir, cbSelectDirInv, leHavingDuplicateInDir,
                                                      bHavingDuplicateInDir, lPathWildcards, lSelectDirInv})
        w->setEnabled(folder);
    // The option for the second folder is of use only when a second folder is given.
    cbHavingDuplicateInDirIncludeSubDirs->setEnabled(folder && !leHavingDuplicateInDir->text().isEmpty());
    const bool size = tsSelectSize->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{leSizeFrom, cbSizeFrom, leSizeTo, cbSizeTo, cbSelectSizeInv})
        w->setEnabled(size);
    const bool date = tsSelectDate->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{leDateFrom, leDateTo, bbDateFrom, bbDateTo, cbSelectDateInv})
        w->setEnabled(date);
    // The order matters: UpdateFolderControls enables the tree option by the wildcards alone,
    // without looking at the folder switch, and the line after it takes that back when the switch
    // is off.
    UpdateFolderControls();
    if (!folder) cbWildcardsKeepTreeStruct->setEnabled(false);
    // With no criterion switched on each present item would match, so both buttons need at least
    // one.
    bSelect->setEnabled(name || folder || size || date);
    bUnselect->setEnabled(bSelect->isEnabled());
}

void TfSelectItems::UpdateFolderControls()
{
    cbWildcardsKeepTreeStruct->setEnabled(HasWildcard(ePath->text()));
    // Sub-folders mean nothing to a mask over the whole path.
    cbIncludeSubDirs->setEnabled(tsSelectInDir->isChecked() &&
                                 (!cbWildcardsKeepTreeStruct->isEnabled() || cbWildcardsKeepTreeStruct->isChecked()));
}

void TfSelectItems::InitRanges()
{
    // The range starts inside out, the lower ends at the maximum and the upper ends at the
    // minimum, so that the first shown item sets both. With no groups or no shown item it stays
    // so, and the constructor leaves the edits empty.
    Date16MaxValue(dateFrom);
    Date16MinValue(dateTo);
    sizeFrom = std::numeric_limits<uint64_t>::max();
    sizeTo = 0;
    if (!groups) return;
    for (const TGroupItems* group : *groups) {
        if (group->IsHidden()) continue;
        for (const TScanItem* item : group->Items) {
            if (!IsShown(item)) continue;
            sizeFrom = std::min(sizeFrom, item->Size);
            sizeTo = std::max(sizeTo, item->Size);
            dateFrom.Value = std::min(dateFrom.Value, item->Day);
            dateTo.Value = std::max(dateTo.Value, item->Day);
        }
    }
}

bool TfSelectItems::ReadBounds(TBounds& bounds)
{
    // A size that can't be read gets the focus and stops the whole action, unlike a date, which
    // only leaves its side open.
    if (!ReadSizeBound(leSizeFrom->text(), cbSizeFrom->currentIndex(), false, bounds.SizeFrom)) {
        leSizeFrom->setFocus();
        return false;
    }
    if (!ReadSizeBound(leSizeTo->text(), cbSizeTo->currentIndex(), true, bounds.SizeTo)) {
        leSizeTo->setFocus();
        return false;
    }
    // An unreadable date leaves its side open.
    bounds.DateFrom = 0;
    // Day numbers are 16 bits wide, so 0 and this maximum take in every date.
    bounds.DateTo = std::numeric_limits<uint16_t>::max();
    try {
        // The bound is assigned only after the conversion has worked; an exception leaves the open
        // value set above. The two sides have a try block each, so one bad date doesn't lose the
        // other.
        bounds.DateFrom = StrToDate16(leDateFrom->text(), dateKind).Value;
    } catch (const std::exception&) {
    }
    try {
        bounds.DateTo = StrToDate16(leDateTo->text(), dateKind).Value;
    } catch (const std::exception&) {
    }
    return true;
}

TfSelectItems::TFolderTest TfSelectItems::ReadFolderTest() const
{
    TFolderTest test;
    // A disabled box keeps its check mark, so the mark counts only while the box is enabled.
    test.WithSubFolders = cbIncludeSubDirs->isChecked() && cbIncludeSubDirs->isEnabled();
    test.KeepTree = cbWildcardsKeepTreeStruct->isChecked() && cbWildcardsKeepTreeStruct->isEnabled();
    test.Second = leHavingDuplicateInDir->text();
    test.SecondWithoutSubFolders = !cbHavingDuplicateInDirIncludeSubDirs->isChecked();
    test.Inverse = cbSelectDirInv->isChecked();
    return test;
}

// Reads the controls anew for a single item; Walk reads them once and uses the other overload for
// its whole pass.
bool TfSelectItems::MatchFolder(const TScanItem* item) { return MatchFolder(item, ReadFolderTest()); }

bool TfSelectItems::MatchFolder(const TScanItem* item, const TFolderTest& test)
{
    bool inFolder;
    // There are three ways to compare: a plain path, a mask matched folder by folder, and a mask
    // over the whole path, in which sub-folders have no separate meaning.
    if (segmentMasks.Count() == 0) {
        // ComparePaths with both sides ending in "/", without a new string per item.
        const QString& folder = *item->Folder;
        // mFolderBase ends in a slash. For "/a/b/", the folders "/a/b/" and "/a/b" are the same;
        // with sub-folders "/a/b/c" fits as well, but "/a/bc" doesn't, because the slash is part
        // of the prefix.
        const bool same = folder == mFolderBase ||
                          (!folder.endsWith(QLatin1Char('/')) && QStringView(folder) == QStringView(mFolderBase).chopped(1));
        inFolder = same || (test.WithSubFolders && folder.startsWith(mFolderBase));
    }
    else if (test.KeepTree)
        inFolder = segmentMasks.Match(*item->Folder, test.WithSubFolders);
    else
        inFolder = folderMasks.Match(*item->Folder);
    // The second folder narrows the first: the item's group must also have an item there. It is
    // looked up only for an item that has passed so far and belongs to a group.
    if (inFolder && !test.Second.isEmpty() && item->GridState->Group)
        inFolder = item->GridState->Group->HasItemInFolder(test.Second, test.SecondWithoutSubFolders);
    // The inversion covers the result of both folders together, so an item in the first folder
    // without a duplicate in the second passes when it is on.
    return inFolder != test.Inverse;
}

TGridDimensions TfSelectItems::Walk(const TBounds& bounds, bool select)
{
    // The controls are read once before the loop, so that each item is tested against the same
    // settings. The groups must not be null and the masks must be set, which is Apply's part.
    const bool byName = tsSelectFilename->isChecked(), byFolder = tsSelectInDir->isChecked(),
               bySize = tsSelectSize->isChecked(), byDate = tsSelectDate->isChecked();
    const bool nameInv = cbSelectFilenameInv->isChecked(), sizeInv = cbSelectSizeInv->isChecked(),
               dateInv = cbSelectDateInv->isChecked();
    const TFolderTest folderTest = ReadFolderTest();
    // The window's count comes out of the same pass, as the grid's ComputeDimensions counts it.
    TGridDimensions counts;
    for (size_t g = 0; g < groups->size(); ++g) {
        const TGroupItems* group = (*groups)[g];
        if (group->IsHidden()) continue;
        // The shown items in order, as GetVisibleItem(0), (1), ... gives them, in one pass.
        for (TScanItem* item : group->Items) {
            if (!IsShown(item)) continue;
            ++counts.VisibleItems;
            // Items with a FileState of 2 or more match nothing, so neither button changes them. A
            // criterion that is off passes; one that is on passes when its result differs from its
            // inversion flag. Both ends of the size and date ranges belong to the range.
            const bool matches = item->GridState->FileState < 2 && (!byName || nameMasks.Match(*item->FileName) != nameInv) &&
                                 (!byFolder || MatchFolder(item, folderTest)) &&
                                 (!bySize || (bounds.SizeFrom <= item->Size && item->Size <= bounds.SizeTo) != sizeInv) &&
                                 (!byDate || (bounds.DateFrom <= item->Day && item->Day <= bounds.DateTo) != dateInv);
            if (matches && select && !item->GridState->Selected)
                grid->SelectItem(item);
            else if (matches && !select && item->GridState->Selected)
                grid->UnselectItem(item);
            // Counted after the change above, so the number shown is the one after the action and
            // no second pass is needed.
            if (item->GridState->Selected) ++counts.SelectedItems;
        }
    }
    return counts;
}

void TfSelectItems::Apply(bool select)
{
    TBounds bounds;
    // The bounds are read before anything is changed: a refused size leaves the present selection
    // whole.
    if (!grid || !ReadBounds(bounds)) return;
    // A plain Select replaces the selection. Unselect skips this step, as it only takes matching
    // items away.
    if (select && !cbAddToCurrentSelection->isChecked()) grid->UnselectAll();
    nameMasks.SetMasks(eFilename->text(), QStringLiteral("|"));
    folderMasks.SetMasks(ePath->text(), QStringLiteral("|"));
    // The path is prepared in three forms, of which MatchFolder uses one, depending on the
    // wildcards and the tree option.
    segmentMasks.SetPath(ePath->text());
    mFolderBase = ePath->text();
    // MatchFolder needs the closing slash: it compares by prefix and chops off the last character.
    if (!mFolderBase.endsWith(QLatin1Char('/'))) mFolderBase += QLatin1Char('/');
    const TGridDimensions counts = Walk(bounds, select);
    // The grid is told once, after the whole pass, and not for each item.
    grid->SelectionChanged(false);
    ShowSelectedCount(counts);
    // The focus goes back to the grid, so that its keys work at once, unless it takes no focus.
    if (grid->focusPolicy() != Qt::NoFocus) grid->setFocus();
}

void TfSelectItems::bSelectClick() { Apply(true); }

void TfSelectItems::bUnselectClick() { Apply(false); }

void TfSelectItems::bUnselectAllClick()
{
    if (!grid) return;
    grid->UnselectAll();
    grid->SelectionChanged(false);
    // No Walk has run here to bring a count, so the grid computes it.
    UpdateSelectedCount();
}

// Without a grid the count reads 0/0.
void TfSelectItems::UpdateSelectedCount() { ShowSelectedCount(grid ? grid->ComputeDimensions() : TGridDimensions{}); }

void TfSelectItems::ShowSelectedCount(const TGridDimensions& d)
{
    lNumSelectedItems->setText(TLang::GetText(textid::kNumSelected) + QStringLiteral(" %1/%2").arg(d.SelectedItems).arg(d.VisibleItems));
    // The label was made with a fixed width in the form, so it is resized to each new text.
    lNumSelectedItems->adjustSize();
}

void TfSelectItems::PickFolder(QLineEdit* target)
{
    // The dialog gives an absolute path, which is taken as it is.
    const QString picked = QFileDialog::getExistingDirectory(nullptr, QString(), target->text());
    // An empty result means that the dialog was cancelled; the old path stays.
    if (!picked.isEmpty()) target->setText(picked);
}

void TfSelectItems::ShowCalendar(QPushButton* button)
{
    // A second click on either date button closes the calendar instead of moving it to the other
    // date.
    if (mcDate->isVisible()) {
        mcDate->hide();
        return;
    }
    const int tag = button->property("Tag").toInt();
    TDate16 date;
    try {
        // The calendar needs a date to open on. Text that can't be read shows the reason, and the
        // calendar stays closed.
        Date16FromStr(date, (tag != 0 ? leDateTo : leDateFrom)->text(), dateKind);
    } catch (const std::exception& e) {
        ShowMsgDlg(QString::fromUtf8(e.what()), MsgDlgKind::Error);
        return;
    }
    mcDate->setProperty("Tag", tag);
    // Date form 1 is asked for whatever form the window uses, because the pattern in the next line
    // reads year, month and day in that order.
    const QString text = Date16ToStrEx(date, 1);
    mcDate->setSelectedDate(QDate::fromString(text, QStringLiteral("yyyy/MM/dd")));
    // Placed above the edits in the coordinates of pTop: y = 319 + 60 - 5 - 160 = 214, so the
    // calendar ends 5 pixels above the edits. Both buttons open it at the lower date's place.
    mcDate->move(gbSelectDate->x() + leDateFrom->x() - 10, gbSelectDate->y() + leDateFrom->y() - 5 - mcDate->height());
    mcDate->show();
    mcDate->raise();
}

void TfSelectItems::ShowDateRangeError(QLineEdit* edit)
{
    TDate16 low, high;
    Date16MinValue(low);
    Date16MaxValue(high);
    // The limits are written in the window's own date form, so they show how a date is to be typed
    // too.
    ShowMsgDlg(TLang::GetTextFmt2(textid::kDateRange, Date16ToStrEx(low, dateKind), Date16ToStrEx(high, dateKind)),
               MsgDlgKind::Warning);
    edit->setFocus();
}

void TfSelectItems::CheckTypedDate(QLineEdit* edit)
{
    // The message box and the return of the focus can make an edit lose the focus again while the
    // first check is still running. The flag ends such a nested call, which would otherwise open a
    // second message.
    if (mCheckingDate) return;
    TDate16 date;
    try {
        Date16FromStr(date, edit->text(), dateKind);
        return;
    } catch (const std::exception&) {
    }
    mCheckingDate = true;
    ShowDateRangeError(edit);
    mCheckingDate = false;
}

bool TfSelectItems::eventFilter(QObject* watched, QEvent* event)
{
    // The cast is valid because the watched object has just been compared with the two edits.
    if (event->type() == QEvent::FocusOut && (watched == leDateFrom || watched == leDateTo))
        CheckTypedDate(static_cast<QLineEdit*>(watched));
    else if (event->type() == QEvent::Leave && watched == mcDate)
        mcDate->hide();
    // The event is passed on in each case, so the controls still handle it themselves.
    return QDialog::eventFilter(watched, event);
}

bool ShowSelectItems(TScanDrawGrid* grid, const std::vector<TGroupItems*>* groups, const QString& folder,
                     const QString& fileName, bool showHints, int32_t dateKind)
{
    // With a window already open the arguments are not used and it stays as it is; true tells the
    // caller so.
    if (gWindow) return true;
    // No owner is given to the window: it deletes itself on closing, and gWindow only points to
    // it.
    gWindow = new TfSelectItems(grid, groups, folder, fileName, showHints, dateKind);
    gWindow->show();
    return false;
}

// Null when no window is open. The pointer shouldn't be kept, as the user can close the window at
// any moment.
TfSelectItems* SelectItemsWindow() { return gWindow; }
