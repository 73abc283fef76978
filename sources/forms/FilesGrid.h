#pragma once
// The file grid below the folder tree: three columns (name, size, date) over a model, so that a
// folder of many thousands of files shows at once. A folder's files are named from its listing;
// each file is read (its size and date) on the listing thread when the grid first shows it.
#include "platform/DateTime.h"

#include <QAbstractTableModel>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace diskview {

// What the grid tells of a file's size and date.
QString SizeText(int64_t size);
QString DateText(FILETIME lastWrite, int32_t dateFormat);

// A file of the selected folder as the grid shows it.
struct TGridFile {
    enum class TState : uint8_t { Unread, Asked, Read, Gone };
    QString Name;
    int64_t Size = 0;
    int64_t MtimeSec = 0;
    uint32_t MtimeNsec = 0;
    TState State = TState::Unread;
};

// One folder's files in the grid, each read once the grid asks for it. Main thread.
class TGridFolder : public std::enable_shared_from_this<TGridFolder> {
public:
    // job on the listing thread, then done on the main thread unless the folder was given up.
    using TRunner = std::function<void(std::function<void()> job, std::function<void()> done)>;

    TGridFolder(QString path, std::vector<TGridFile> files, int32_t dateFormat, TRunner runner);

    int32_t Count() const { return int32_t(mFiles.size()); }
    // The file's own name, as the disk has it.
    const QString& Name(int32_t row) const { return mFiles[size_t(row)].Name; }
    // Column 0 the name as shown; 1 and 2 the size and date, empty until the file is read and for
    // a file gone before. A file not read yet is asked for.
    QString Text(int32_t column, int32_t row);
    // How many files were read (or found gone) so far.
    int32_t ReadCount() const { return mReadCount; }
    // Told of the rows read, first to last.
    std::function<void(int32_t, int32_t)> OnRead;
    // No more reading: the folder left the grid, or its view is going.
    void Detach() { mRunner = nullptr; }

private:
    void ReadWanted();

    QString mPath;
    std::vector<TGridFile> mFiles;
    int32_t mDateFormat;
    TRunner mRunner;
    std::vector<int32_t> mWanted; // rows asked for and not yet handed to the thread
    bool mReading = false;        // a read waits or runs, or is about to be handed over
    int32_t mReadCount = 0;
};

} // namespace diskview

// The grid's rows as the folder view fills them: row 0 holds the titles (the view's header), the
// rows below fixed texts or a folder's files.
class TFilesGridModel final : public QAbstractTableModel {
public:
    // The file's own name (or path) behind a row: the name shown may stand in for bytes that are
    // not text.
    static constexpr int kNameRole = Qt::UserRole;

    explicit TFilesGridModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
    ~TFilesGridModel() override;

    // Counted as the folder view counts them, the titles included.
    int32_t RowCount() const { return rowCount() + 1; }
    // Rows kept, new ones empty; a folder shown leaves.
    void SetRowCount(int32_t count);
    void SetCell(int32_t column, int32_t row, const QString& text);
    void SetFolder(std::shared_ptr<diskview::TGridFolder> folder);
    const diskview::TGridFolder* Folder() const { return mFolder.get(); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : 3; }
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    void LeaveFolder();

    std::array<QString, 3> mTitles;
    std::vector<std::array<QString, 3>> mRows;
    std::shared_ptr<diskview::TGridFolder> mFolder;
};
