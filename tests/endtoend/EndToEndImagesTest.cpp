// Similar pictures from the main window: a folder of a picture, seven copies of it (smaller,
// re-encoded, turned, mirrored, byte-identical) and one unrelated picture; the similar mode,
// images, a level and the rotation switch chosen with clicks, Start; the groups in the grid with
// every cell's thumbnail and size. The window's picture lands beside the test's results.
#include "../metadata/HeifFixture.h"
#include "EndToEndSupport.h"
#include "audiovideo/AVcodec.h"
#include "foundation/BuildInfo.h"
#include "foundation/Logs.h"
#include "grid/GridThreads.h"
#include "grid/ScanGrid.h"
#include "image/pools/ScanFileImage.h"
#include "mainwindow/Main.h"
#include "mainwindow/TickFolder.h"
#include "scan/ScanGroupItems.h"
#include "scan/ScanItem.h"
#include "settings/Settings.h"
#include "sources/HeadlessSearch.h"
#include "support/OwnLanguage.h"
#include "tablestore/DBLiteDesc.h"

#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QRandomGenerator>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QTransform>
#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace endtoend;

namespace {

// The folder's files with the size each shows: the original (a JPEG of quality 90) and its
// copies, then the unrelated picture.
std::map<QString, QString> WritePictures(const QString& dir)
{
    const QImage picture = SmoothPicture(7, 360, 240);
    const auto save = [&](const QImage& image, const char* name, const char* format, int quality = -1) {
        EXPECT_TRUE(image.save(dir + QLatin1Char('/') + QLatin1String(name), format, quality)) << name;
    };
    save(picture, "picture.jpg", "JPG", 90);
    save(picture.scaled(120, 80, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), "third.png", "PNG");
    save(picture, "quality50.jpg", "JPG", 50); // Qt writes no EXIF block, so no preview
    save(picture, "copy.png", "PNG");
    save(picture.transformed(QTransform().rotate(90)), "turned.png", "PNG");
    save(picture.mirrored(true, false), "mirrored.png", "PNG");
    EXPECT_TRUE(fixtures::WriteHeif(dir + QStringLiteral("/copy.heic"), picture));
    EXPECT_TRUE(QFile::copy(dir + QStringLiteral("/picture.jpg"), dir + QStringLiteral("/same.jpg")));
    save(SmoothPicture(99, 360, 240), "other.png", "PNG");
    const QString wide = QStringLiteral("360 x 240");
    return {{QStringLiteral("picture.jpg"), wide},        {QStringLiteral("third.png"), QStringLiteral("120 x 80")},
            {QStringLiteral("quality50.jpg"), wide},      {QStringLiteral("copy.png"), wide},
            {QStringLiteral("turned.png"), QStringLiteral("240 x 360")},
            {QStringLiteral("mirrored.png"), wide},       {QStringLiteral("copy.heic"), wide},
            {QStringLiteral("same.jpg"), wide},           {QStringLiteral("other.png"), wide}};
}

// The similar mode, images alone, the level by its label (6 the strictest) and the rotations,
// each with a click on the configuration pages; then Start.
TScan* SearchSimilarImages(TfMain& main, int level, bool rotations)
{
    ChooseSimilarMode(main, level, true, false, false);
    TScanConfig& config = main.ScanConfig();
    config.pcConfig->setCurrentWidget(config.tsCriteria);
    config.pcCriteria->setCurrentWidget(config.tsImage);
    // A click lands once the page has laid the box out.
    EXPECT_TRUE(Pump([&] { return config.cbImageRotSym->isVisible() && !config.cbImageRotSym->rect().isEmpty(); }));
    SetByClick(config.cbImageRotSym, rotations);
    return StartWhenPossible(main);
}

} // namespace

TEST(EndToEndImages, SimilarPicturesFromTheWindowAtTwoLevelsWithAndWithoutRotations)
{
    const QString root = RunRoot(2);
    ASSERT_FALSE(root.isEmpty());
    TGroupPoolMakers poolMakers;
    ASSERT_TRUE(StartLikeTheProgramForPictures(poolMakers));

    const QString fixture = root + QStringLiteral("/pictures");
    ASSERT_TRUE(QDir().mkpath(fixture));
    const std::map<QString, QString> sizes = WritePictures(fixture);

    const TOwnLanguage english;
    std::unique_ptr<TfMain> main = OpenMainWindow(root, fixture, poolMakers);
    ASSERT_NE(main, nullptr);

    const TNames copies = {"picture.jpg", "third.png", "quality50.jpg", "copy.png", "copy.heic", "same.jpg"};
    TNames all = copies;
    all.insert({"turned.png", "mirrored.png"});

    // Level 3 with rotations: one group of the picture and its seven copies.
    TScan* scan = SearchSimilarImages(*main, 3, true);
    ASSERT_NE(scan, nullptr);
    TScanDrawGrid* grid = GridOf(*scan);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(GridGroups(*grid), std::set<TNames>{all});
    ASSERT_EQ(grid->GetGroupListCount(), 1);

    // Every cell gets its thumbnail and shows the picture's size, each cell brought into view.
    const TGroupItems* group = grid->GetGroupAtRow(1);
    ASSERT_NE(group, nullptr);
    for (int32_t col = 1; col <= group->Count(); ++col) {
        TScanItem* item = grid->GetItemAt(col, 1);
        ASSERT_NE(item, nullptr);
        const QString name = *item->FileName;
        grid->ScrollToCell(col, 1);
        QString text;
        Pump([&] {
            text = CellTexts(*grid, col, 1).join(QLatin1Char('\n'));
            return ThumbnailShown(item) && text.contains(sizes.at(name));
        });
        EXPECT_TRUE(ThumbnailShown(item)) << name.toStdString() << " thumbnail state "
                                          << int(item->GridState->ThumbnailState.load());
        EXPECT_TRUE(text.contains(sizes.at(name))) << name.toStdString() << ": " << text.toStdString();
    }
    grid->ScrollToCell(1, 1);
    EXPECT_TRUE(WaitForCellsPainted(*grid));
    EXPECT_TRUE(main->grab().save(ShotPath(QStringLiteral("endtoend-images.png")), "PNG"));

    // Without rotations the turned and mirrored copies stay out; every picture's signature
    // comes from the store this time.
    scan = SearchSimilarImages(*main, 3, false);
    ASSERT_NE(scan, nullptr);
    ASSERT_NE(GridOf(*scan), nullptr);
    EXPECT_EQ(GridGroups(*GridOf(*scan)), std::set<TNames>{copies});
    auto* pool = dynamic_cast<TScanFileImage*>(scan->GetGroupPool(1));
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->Decodes.load(), 0);

    // The strictest level keeps only the byte-identical copy with the original.
    scan = SearchSimilarImages(*main, 6, false);
    ASSERT_NE(scan, nullptr);
    ASSERT_NE(GridOf(*scan), nullptr);
    EXPECT_EQ(GridGroups(*GridOf(*scan)),
              (std::set<TNames>{{"picture.jpg", "same.jpg"}}));

    CloseMainWindow(main);
}
