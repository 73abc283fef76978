#pragma once
// What the end-to-end runs share: pumping the loop, the shipped themes, a cell's texts.
#include "grid/ScanGrid.h"
#include "mainwindow/Main.h"
#include "scan/Scan.h"
#include "scan/ScanPageInfo.h"
#include "scan/ScanTabs.h"
#include "startup/InitExeSteps.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <functional>
#include <thread>

namespace endtoend {

inline bool Pump(const std::function<bool()>& done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The shipped themes where start-up would have unpacked them.
inline bool InstallThemes()
{
    const QString source = QStringLiteral(SORVANE_SOURCE_DIR "/resources/themes");
    const QString target = GetThemesFolder();
    QDirIterator it(source, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString copy = target + file.mid(source.size());
        if (!QDir().mkpath(QFileInfo(copy).path()) || !QFile::copy(file, copy)) return false;
    }
    return true;
}

// The texts a repaint of the grid draws inside one cell, in drawing order.
inline QStringList CellTexts(TScanDrawGrid& grid, int32_t col, int32_t row)
{
    const QRect cell = grid.GetCellRect(col, row);
    QStringList texts;
    grid.SetTextHook([&](const QString& text, QPoint at, const QColor&) {
        if (cell.contains(at)) texts << text;
    });
    grid.viewport()->repaint();
    grid.SetTextHook(nullptr);
    return texts;
}

// Clicks Start and waits for the search, the first of the list of scans, to end; null when it
// did not within the time.
inline TScan* StartSearch(TfMain& main, int ms = 120000)
{
    QTest::mouseClick(main.ScanConfig().bStart, Qt::LeftButton);
    TScan* scan = nullptr;
    const bool ended = Pump([&] {
        scan = main.ScanTabs()->GetCount(true) > 0 ? main.ScanTabs()->GetTab(0) : nullptr;
        return scan && scan->IsEnded(false);
    }, ms);
    return ended ? scan : nullptr;
}

inline TScanDrawGrid* GridOf(TScan& scan)
{
    return scan.Page() ? dynamic_cast<TScanDrawGrid*>(&scan.Page()->Grid()) : nullptr;
}

} // namespace endtoend
