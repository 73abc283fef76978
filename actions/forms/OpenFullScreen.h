#pragma once
// The full-screen view: one duplicate at a time across the screen, its picture fitted, a
// message for a deleted or moved file and a line with its cell, size, date and path. The keys
// walk the grid's cells (column = the n-th visible item of a group, row = the n-th visible
// group, both from 1) without touching the grid's own current cell or selection.
//
// Pictures come from the loader, run on the view's worker thread so that a slow decode never
// holds the window: the area stays empty until the picture arrives, and a picture that
// arrives for an item no longer shown is dropped. They are kept, fitted to the screen, for at
// most 20 items; the one of the lowest item address goes first. An item whose load failed is
// kept as having none and not loaded again while the view is open. The grid and its items
// outlive the view, which the modal run guarantees; the view waits for its worker when it
// goes. Main thread only, but for the loader.
#include <QDialog>
#include <QImage>
#include <QPoint>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

class IFullScreenLoader;
class IThemePictures;
class QLabel;
class TFullScreenWorker;
class TBitmapEx;
class TScanDrawGrid;
class TScanItem;

// The picture area: centred, reduced to fit, enlarged only while stretched.
class TFullScreenImage final : public QWidget {
public:
    explicit TFullScreenImage(QWidget* parent);
    void SetPicture(const QImage& picture);
    void Clear() { SetPicture(QImage()); }
    const QImage& Picture() const { return mPicture; }
    bool Stretch() const { return mStretch; }
    void SetStretch(bool on);
    // Where the picture is drawn, in the area's coordinates; empty without a picture.
    QRect DrawnRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage mPicture;
    bool mStretch = false;
};

class TfOpenFullScreen final : public QDialog {
public:
    static constexpr int32_t kMaxCachedPictures = 20;

    // Shows the item of the cell (X column, Y row). loader: none for the program's own, with an
    // FFmpeg object of the view's; raises what making that object raises. pictures: the theme's,
    // for an item without a picture of its own (none: nothing drawn).
    TfOpenFullScreen(QWidget* owner, QPoint cell, TScanDrawGrid& grid, std::unique_ptr<IFullScreenLoader> loader = nullptr,
                     const IThemePictures* pictures = nullptr);
    ~TfOpenFullScreen() override;

    // Rows beyond the grid's group rows are ignored.
    void ShowCell(int32_t column, int32_t row);
    // Stores a load's result, picture or none.
    void AddPictureToCache(TScanItem* item, std::unique_ptr<TBitmapEx> picture);
    // The bar of a side that has nothing more: 1 top, 2 bottom, 3 left, 4 right.
    void ShowNoMoreImage(int32_t side);
    void FormKeyDown(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void FormKeyUp();
    // The Delete key: the shown file to the recycle bin, with Shift for good, through the
    // grid's launcher; then the same cell is shown again.
    void DeleteShownItem(bool forGood);

    // Whether the Delete key deletes files: the second build's view does.
    bool DeletesFiles;

    int32_t CurrentColumn() const { return mColumn; }
    int32_t CurrentRow() const { return mRow; }
    TScanItem* CurrentItem() const { return mItem; }
    bool DefaultPictureShown() const { return mDefaultPicture; }
    // The shown item's picture is still being loaded.
    bool Loading() const { return mLoading != nullptr; }
    bool IsCached(TScanItem* item) const { return mCache.count(item) != 0; }
    int32_t CachedCount() const { return int32_t(mCache.size()); }

    TFullScreenImage* imPicture = nullptr;
    QLabel* lMessage = nullptr;
    QWidget* sNoMoreImage = nullptr;
    QWidget* pData = nullptr;
    QLabel* lCell = nullptr;
    QLabel* lDimensions = nullptr;
    QLabel* lSize = nullptr;
    QLabel* lDate = nullptr;
    QLabel* lPathFilename = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ShowPicture(TScanItem* item);
    void ShowDefaultPicture(TScanItem* item);
    // True for a picture beyond what is decoded (file size or declared pixels).
    static bool PictureTooLarge(const TScanItem* item);
    // A picture from the worker: shown when its item still is, else dropped.
    void PictureArrived(TScanItem* item, std::unique_ptr<TBitmapEx> picture);
    // The column that Up and Down land on in a row: the current one when it holds an item
    // there (or is the first), else the first.
    int32_t ColumnInRow(int32_t row) const;

    TScanDrawGrid& mGrid;
    const IThemePictures* const mPictures;
    std::unique_ptr<TFullScreenWorker> mWorker; // holds the loader and its codec's stop flag
    bool mDefaultPicture = false;
    int32_t mColumn = 0;
    int32_t mRow = 0;
    TScanItem* mItem = nullptr;
    TScanItem* mLoading = nullptr; // the item whose picture the worker is asked for
    std::map<TScanItem*, std::unique_ptr<TBitmapEx>> mCache; // by address: the lowest goes first
};

// Runs the view modally on the grid's cell, with the application as owner, and frees it when
// it closes. Without FFmpeg the view cannot be made: logged, nothing shown.
void ShowFullScreen(TScanDrawGrid& grid, QPoint cell, const IThemePictures* pictures);
