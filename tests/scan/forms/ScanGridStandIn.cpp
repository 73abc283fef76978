/*
 * Keeps running totals of the groups, files and bytes handed to it, so a test can feed the page
 * figures either batch by batch through AddGroups or all at once through SetCounters, which
 * replaces them.
 */
#include "ScanGridStandIn.h"

#include "scan/ScanItem.h"

#include <QPainter>
#include <QTimer>

TScanGridStandIn::TScanGridStandIn(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::ClickFocus);
}

void TScanGridStandIn::AddGroups(TGroupBatch& batch)
{
    if (batch.NewGroups) {
        for (const TGroupItems* group : *batch.NewGroups) {
            if (!group) continue;
            ++mListCount;
            ++mGroups;
            mFiles += group->Count();
            for (int32_t i = 0; i < group->Count(); ++i) {
                const uint64_t size = group->Get(i) ? group->Get(i)->Size : 0;
                mVolume += size;
                // The first item of a group is its master; the bytes beyond the masters are what
                // the duplicates take.
                if (i == 0) mMasters += size;
            }
        }
    }
    // Joined items enter groups already counted, so only files and volume grow.
    if (batch.JoinedItems) {
        for (const TScanItem* item : *batch.JoinedItems) {
            if (!item) continue;
            ++mFiles;
            mVolume += item->Size;
        }
    }
    update();
}

void TScanGridStandIn::SetCounters(int32_t groups, int32_t files, uint64_t volume, uint64_t masters)
{
    mListCount = mGroups = groups;
    mFiles = files;
    mVolume = volume;
    mMasters = masters;
}

void TScanGridStandIn::SetDefaultCellSize(int columnWidth, int rowHeight)
{
    DefaultColumnWidth = columnWidth;
    DefaultRowHeight = rowHeight;
}

void TScanGridStandIn::PostPageShown()
{
    ++PageShownPosts;
    // The focus moves once control returns to the event loop; destroying the grid first cancels
    // the call.
    QTimer::singleShot(0, this, [this] { setFocus(Qt::OtherFocusReason); });
}

void TScanGridStandIn::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
}
