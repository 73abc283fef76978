// The folder view's tests that build the Computer node, run again in a mount namespace of their
// own beside 500 more mounts, as a container host or a desktop with snaps has hundreds: the
// volumes come from one reading of the mount table, so they pass there as beside a few.
#include "platform/FileName.h"
#include "support/MountNamespace.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/mount.h>

namespace {

constexpr int kExtraMounts = 500;

TEST(ComputerNodeBesideManyMounts, TheFolderViewsTestsPassBesideFiveHundredMoreMounts)
{
    TTestDir dir;
    std::vector<QByteArray> points;
    for (int i = 0; i < kExtraMounts; ++i) {
        const QString point = dir.File(QStringLiteral("m%1").arg(i));
        ASSERT_TRUE(QDir().mkpath(point));
        points.push_back(FileNameToBytes(point));
    }
    const QString output = dir.File(QStringLiteral("run.txt"));
    QString skip;
    const QByteArray report = RunTestsInOwnMounts(
        {"--gtest_filter=DiskView*"},
        [&]() -> QByteArray {
            for (const QByteArray& point : points)
                if (mount("tmpfs", point.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4k") != 0)
                    return "SKIP no more file systems can be mounted here: " + QByteArray(strerror(errno));
            return {};
        },
        {}, FileNameToBytes(output), skip);
    if (!skip.isEmpty()) GTEST_SKIP() << skip.toStdString();
    QFile file(output);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString said = QString::fromUtf8(file.readAll());
    EXPECT_EQ(report, QByteArray("exit 0")) << said.right(4000).toStdString();
    // A filter that matched nothing would pass as well.
    const QRegularExpression passedLine(QStringLiteral("\\[  PASSED  \\] (\\d+) tests?\\."));
    const QRegularExpressionMatch passed = passedLine.match(said);
    ASSERT_TRUE(passed.hasMatch()) << said.right(4000).toStdString();
    EXPECT_GE(passed.captured(1).toInt(), 15);
}

} // namespace
