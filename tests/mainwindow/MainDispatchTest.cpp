// The main window's receiver of the log's posted copies.
#include "../foundation/LogRun.h"
#include "foundation/Logs.h"
#include "mainwindow/MainDispatch.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using logrun::RunLog;
using logrun::WithMessage;

namespace {

const QString kSrc = QStringLiteral("Unit");
const QString kFn = QStringLiteral("Fn");

} // namespace

TEST(MainDispatch, PostedCopiesComeBackThroughTheMainWindow)
{
    TTestDir dir;
    const QStringList records = RunLog(dir, 2, [](TLogs& log) {
        // Posted before SetWindow has named a receiver, so this entry is expected to leave no
        // record at all.
        log.PostEntry(kSrc, 1, kFn, QStringLiteral("no window"), llInfo, QString(), -1, false, 0);
        TMainDispatch main;
        log.SetWindow(main.Handle());
        // The main window hands the record to the process-wide log.
        auto shared = std::shared_ptr<TLogs>(&log, [](TLogs*) {});
        // The pointer's empty deleter leaves the log's lifetime to RunLog: when FreeLogs drops the
        // shared reference, the log itself survives.
        SetLogs(shared);
        log.PostEntry(kSrc, 1, kFn, QStringLiteral("posted"), llInfo, QString(), -1, false, 0);
        log.PostEntry(kSrc, 1, kFn, QStringLiteral("posted deferred"), llInfo, QString(), -1, true, 0);
        // Posted copies wait in the event queue, so the loop has to run while both the receiver
        // and the process-wide log are still there.
        QCoreApplication::processEvents();
        FreeLogs();
    });
    EXPECT_EQ(WithMessage(records, QStringLiteral("no window")).size(), 0);
    EXPECT_EQ(WithMessage(records, QStringLiteral("posted")).size(), 1);
    // The index below counts back from the end, so fewer than two records must stop the test here.
    ASSERT_GE(records.size(), 2);
    EXPECT_TRUE(records[records.size() - 2].contains(QStringLiteral("Desc: posted deferred")));
}
