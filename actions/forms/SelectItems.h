#pragma once
// The selection assistant: a modeless window, one at a time, that selects or unselects in one
// results grid every shown duplicate meeting up to four criteria (file name, folder, size,
// date), each with its switch and its reverse box, and walks the grid's selection.
//
// Every bound is read and checked before the selection changes, so a click with a bad bound
// changes nothing. The window closes with its grid. Main thread only.
#include "foundation/LibClass.h"

#include <QDialog>
#include <QPoint>
#include <QPointer>
#include <QRect>

#include <cstdint>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QCalendarWidget;
class QPushButton;
class QSlider;
class QToolButton;
class QWidget;
class TGroupItems;
class TScanDrawGrid;
class TScanItem;
struct TGridDimensions;
class TToggleSwitch;

// The path's segments: one trailing "/" dropped, then cut at every "/"; empty segments stay
// (an absolute path starts with an empty one).
void SplitPathSegments(QStringList& list, const QString& path);

// One mask per segment of a folder mask, so that "*" stands for exactly one folder level.
class TPathWidecards {
public:
    // Empty unless the text holds a wildcard.
    void SetPath(const QString& path);
    bool Match(const QString& folder, bool withSubFolders);
    int32_t Count() const { return int32_t(mMatchers.size()); }

private:
    std::vector<std::unique_ptr<TDosWidecards>> mMatchers;
};

// Where a window's frame goes so that it hides nothing of an item the grid shows (global
// coordinates): where it is when it covers none of the item; else the nearest place above or
// below the item's row, then beside the item, wholly on the screen (an empty screen: anywhere);
// where none is, the one that keeps most of the window on the screen.
QPoint FrameClearOf(const QRect& frame, const QRect& row, const QRect& item, const QRect& screen);

// A size edit's bound: digits only; empty leaves the side open (0 below, the largest count
// above). False for any other text.
bool ReadSizeBound(const QString& text, int unitIndex, bool upper, uint64_t& bound);

class TfSelectItems : public QDialog {
    Q_OBJECT
public:
    TfSelectItems(TScanDrawGrid* grid, const std::vector<TGroupItems*>* groups, const QString& folder,
                  const QString& fileName, bool showHints, int32_t dateKind);
    ~TfSelectItems() override;

    void bSelectClick();
    void bUnselectClick();
    void bUnselectAllClick();
    bool MatchFolder(const TScanItem* item);
    void UpdateSelectedCount(); // counted afresh by the grid
    void InitRanges();
    void UpdateFolderControls();
    void ShowDateRangeError(QLineEdit* edit);

    TScanDrawGrid* Grid() const;

    QWidget* pTop = nullptr;
    QPushButton* bClose = nullptr;
    QGroupBox *gbSelectFilename = nullptr, *gbSelectInDir = nullptr, *gbSelectSize = nullptr,
              *gbSelectDate = nullptr, *gbSearchItem = nullptr;
    TToggleSwitch *tsSelectFilename = nullptr, *tsSelectInDir = nullptr, *tsSelectSize = nullptr,
                  *tsSelectDate = nullptr;
    QLabel *lSelectFilenameInv = nullptr, *lFilenameWildcards = nullptr, *lSelectDirInv = nullptr,
           *lPathWildcards = nullptr, *lNumSelectedItems = nullptr, *lTransparency = nullptr;
    QLineEdit *eFilename = nullptr, *ePath = nullptr, *leHavingDuplicateInDir = nullptr, *leSizeFrom = nullptr,
              *leSizeTo = nullptr, *leDateFrom = nullptr, *leDateTo = nullptr;
    // The labels above the labelled edits.
    QLabel *lHavingDuplicateInDir = nullptr, *lSizeFrom = nullptr, *lSizeTo = nullptr, *lDateFrom = nullptr,
           *lDateTo = nullptr;
    QCheckBox *cbSelectFilenameInv = nullptr, *cbSelectDirInv = nullptr, *cbIncludeSubDirs = nullptr,
              *cbWildcardsKeepTreeStruct = nullptr, *cbHavingDuplicateInDirIncludeSubDirs = nullptr,
              *cbSelectSizeInv = nullptr, *cbSelectDateInv = nullptr, *cbAddToCurrentSelection = nullptr;
    QPushButton *bSelectDir = nullptr, *bHavingDuplicateInDir = nullptr, *bbDateFrom = nullptr, *bbDateTo = nullptr,
                *bSelect = nullptr, *bUnselect = nullptr, *bUnselectAll = nullptr;
    QComboBox *cbSizeFrom = nullptr, *cbSizeTo = nullptr;
    QSlider* tbTransparency = nullptr;
    QToolButton *bSearchSelectedGroupPrev = nullptr, *bSearchSelectedItemPrev = nullptr,
                *bSearchSelectedItemNext = nullptr, *bSearchSelectedGroupNext = nullptr;
    QCalendarWidget* mcDate = nullptr;

    TDate16 dateFrom, dateTo;
    uint64_t sizeFrom = 0, sizeTo = 0;

protected:
    void closeEvent(QCloseEvent* event) override;
    void done(int result) override; // Escape ends here, without a close event
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The bounds of one click, all read before anything changes.
    struct TBounds {
        uint64_t SizeFrom = 0, SizeTo = 0;
        uint16_t DateFrom = 0, DateTo = 0;
    };
    bool ReadBounds(TBounds& bounds);
    // The folder switch's settings, read once for a walk.
    struct TFolderTest {
        bool WithSubFolders = false, KeepTree = false, SecondWithoutSubFolders = false, Inverse = false;
        QString Second;
    };
    TFolderTest ReadFolderTest() const;
    bool MatchFolder(const TScanItem* item, const TFolderTest& test);
    // Over the grid's own groups: the selected and shown items it leaves, as ComputeDimensions
    // would count them.
    TGridDimensions Walk(const TBounds& bounds, bool select);
    void ShowSelectedCount(const TGridDimensions& d);
    // Select or Unselect: bounds first, then the walk, then the grid and the count.
    void Apply(bool select);
    void UpdateSwitches();
    // The form's widths were measured in another font: each caption, unit and bound gets the
    // room its text needs in the font in force.
    void FitToTexts();
    // After a step through the selection: the window moves off the item the grid went to.
    void KeepClearOfGotoItem();
    void PickFolder(QLineEdit* edit);
    void ShowCalendar(QPushButton* button);
    void CheckTypedDate(QLineEdit* edit);

    QPointer<TScanDrawGrid> grid;
    const std::vector<TGroupItems*>* groups = nullptr; // the list the grid shows
    TDosWidecards nameMasks, folderMasks;
    TPathWidecards segmentMasks;
    QString mFolderBase; // the folder text ending in "/", set at each Select or Unselect
    int32_t dateKind = 0;
    bool mCheckingDate = false;
};

// Opens the window for the grid; true, and nothing else, when one is open already.
bool ShowSelectItems(TScanDrawGrid* grid, const std::vector<TGroupItems*>* groups, const QString& folder,
                     const QString& fileName, bool showHints, int32_t dateKind);
// The open window, or none.
TfSelectItems* SelectItemsWindow();
