/*
 * Fills a three-column table of files and reads their sizes and dates only once a view asks for
 * them. The model passes a display request to its folder, which answers with what it has, marks an
 * unread file as asked for and queues its row. A zero timer then hands the queue to the runner as
 * one batch; the results are written back in the runner's second callback and told through OnRead,
 * which the model turns into a repaint. One batch runs at a time, and rows queued meanwhile form
 * the next.
 */
#include "sources/forms/FilesGrid.h"

#include "foundation/LibGenDate.h"
#include "foundation/LibGenFormat.h"
#include "foundation/LibGenFsUtil.h"
#include "platform/FileName.h"
#include "platform/FileStat.h"

#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>

namespace diskview {

QString SizeText(int64_t size)
{
    return FormatSize(size, 0) + QLatin1Char('B');
}

QString DateText(FILETIME lastWrite, int32_t dateFormat)
{
    QString text;
    FileTimeToDateStr(lastWrite, &text, nullptr, dateFormat);
    return text;
}

// A shared_ptr must own the folder: the timer and the read hold only weak pointers, and without an
// owner no queued row would be read.
TGridFolder::TGridFolder(QString path, std::vector<TGridFile> files, int32_t dateFormat, TRunner runner)
    : mPath(std::move(path)), mFiles(std::move(files)), mDateFormat(dateFormat), mRunner(std::move(runner))
{
    // Files that come already read are counted here, as ReadWanted never sees them.
    for (const TGridFile& file : mFiles)
        if (file.State == TGridFile::TState::Read || file.State == TGridFile::TState::Gone) ++mReadCount;
}

QString TGridFolder::Text(int32_t column, int32_t row)
{
    if (row < 0 || row >= Count()) return {};
    TGridFile& file = mFiles[size_t(row)];
    if (column == 0) return FileNameForDisplay(file.Name);
    if (file.State == TGridFile::TState::Unread && mRunner) {
        // Keeps the row from being queued again however often it is painted before its read ends.
        file.State = TGridFile::TState::Asked;
        mWanted.push_back(row);
        // The rows one paint asks for go to the thread together.
        if (!mReading) {
            // Stays set until ReadWanted finds the queue empty, so rows queued while a batch runs
            // start no second timer.
            mReading = true;
            QTimer::singleShot(0, [weak = weak_from_this()] {
                if (const auto self = weak.lock()) self->ReadWanted();
            });
        }
    }
    if (file.State != TGridFile::TState::Read) return {};
    return column == 1 ? SizeText(file.Size) : DateText(FileTimeFromUnix(file.MtimeSec, file.MtimeNsec), mDateFormat);
}

// Called by the timer, then again after each batch until nothing is wanted or Detach has taken the
// runner.
void TGridFolder::ReadWanted()
{
    if (!mRunner || mWanted.empty()) {
        mReading = false;
        return;
    }
    std::vector<int32_t> rows = std::move(mWanted);
    mWanted.clear();
    // The job works on copies of the names, since it runs off the main thread and must not touch
    // mFiles.
    std::vector<QString> names;
    names.reserve(rows.size());
    for (const int32_t row : rows) names.push_back(mFiles[size_t(row)].Name);
    struct TStat {
        int64_t Size = 0;
        int64_t Sec = 0;
        uint32_t Nsec = 0;
    };
    // Filled by the job and read by done after it; a slot left empty means the file could not be
    // read.
    auto found = std::make_shared<std::vector<std::optional<TStat>>>(names.size());
    mRunner(
        [path = mPath, names = std::move(names), found] {
            fsutil::TFd folder;
            // All slots stay empty, so done marks the whole batch Gone.
            if (fsutil::OpenDir(path, true, folder) != 0) return;
            for (size_t i = 0; i < names.size(); ++i) {
                // A link is read as what it points to, as the listing showed it.
                struct stat st {};
                if (fstatat(folder.Get(), FileNameToBytes(names[i]).constData(), &st, 0) != 0) continue;
                (*found)[i] = TStat{int64_t(st.st_size), int64_t(st.st_mtim.tv_sec), uint32_t(st.st_mtim.tv_nsec)};
            }
        },
        [weak = weak_from_this(), rows = std::move(rows), found] {
            const auto self = weak.lock();
            if (!self) return;
            // The batch is not empty, or ReadWanted would have returned early. Rows 7, 3 and 5 are
            // told as 3 to 7, so 4 and 6 are repainted too.
            int32_t first = rows.front();
            int32_t last = rows.front();
            for (size_t i = 0; i < rows.size(); ++i) {
                TGridFile& file = self->mFiles[size_t(rows[i])];
                if (const auto& stat = (*found)[i]) {
                    file.Size = stat->Size;
                    file.MtimeSec = stat->Sec;
                    file.MtimeNsec = stat->Nsec;
                    file.State = TGridFile::TState::Read;
                } else {
                    file.State = TGridFile::TState::Gone;
                }
                ++self->mReadCount;
                first = std::min(first, rows[i]);
                last = std::max(last, rows[i]);
            }
            if (self->OnRead) self->OnRead(first, last);
            // Rows asked for meanwhile.
            self->ReadWanted();
        });
}

} // namespace diskview

using diskview::TGridFolder;

TFilesGridModel::~TFilesGridModel()
{
    // OnRead holds a bare pointer to this model, and the folder may live on through another owner.
    if (mFolder) mFolder->OnRead = nullptr;
}

void TFilesGridModel::LeaveFolder()
{
    if (!mFolder) return;
    mFolder->OnRead = nullptr;
    mFolder.reset();
}

void TFilesGridModel::SetRowCount(int32_t count)
{
    beginResetModel();
    LeaveFolder();
    // The count includes the titles: 5 gives four rows, 0 or 1 none.
    mRows.resize(size_t(std::max(count - 1, 0)));
    endResetModel();
}

void TFilesGridModel::SetCell(int32_t column, int32_t row, const QString& text)
{
    // Row 0 is the header, so a row equal to rowCount() is still valid: with four rows, 1 to 4 go
    // to mRows[0] to mRows[3].
    if (column < 0 || column >= 3 || row < 0 || row > rowCount()) return;
    if (row == 0) {
        mTitles[size_t(column)] = text;
        Q_EMIT headerDataChanged(Qt::Horizontal, column, column);
        return;
    }
    if (mFolder) return; // a folder's rows are its files'
    mRows[size_t(row - 1)][size_t(column)] = text;
    const QModelIndex at = index(row - 1, column);
    Q_EMIT dataChanged(at, at);
}

// A null folder leaves the grid empty. The folder already shown may be given again, as the
// argument keeps it alive while LeaveFolder lets go of it.
void TFilesGridModel::SetFolder(std::shared_ptr<TGridFolder> folder)
{
    beginResetModel();
    LeaveFolder();
    mRows.clear();
    mFolder = std::move(folder);
    if (mFolder)
        mFolder->OnRead = [this](int32_t first, int32_t last) { Q_EMIT dataChanged(index(first, 1), index(last, 2)); };
    endResetModel();
}

int TFilesGridModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid()) return 0;
    return mFolder ? mFolder->Count() : int(mRows.size());
}

QVariant TFilesGridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= 3) return {};
    // Answered before the display role, and without asking for a read.
    if (role == kNameRole) return mFolder ? mFolder->Name(index.row()) : mRows[size_t(index.row())][0];
    if (role != Qt::DisplayRole) return {};
    // Text queues an unread row, so showing a cell is what starts its read.
    return mFolder ? mFolder->Text(index.column(), index.row()) : mRows[size_t(index.row())][size_t(index.column())];
}

QVariant TFilesGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= 3) return {};
    return mTitles[size_t(section)];
}
