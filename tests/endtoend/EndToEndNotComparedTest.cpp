// Pictures beyond what the search decodes, from the main window: a folder of a picture and its
// copy, one picture without a duplicate, a JPEG whose header declares 12000 x 6750 pixels, two
// byte-identical HEIF pictures whose primary picture declares 16384 x 12288, and a picture file
// of more bytes than the search reads (sparse). The same similar-picture search twice, the
// second from the store: each tells the four files not compared at its end and on its page,
// and F3 lists only the picture without a duplicate.
#include "../metadata/HeifGridFixture.h"
#include "EndToEndSupport.h"
#include "scan/forms/ScanPage.h"
#include "support/FsFixtures.h"
#include "support/JpegFixture.h"
#include "support/OwnLanguage.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace endtoend;

namespace {

// The names of the files F3 lists as having no duplicate.
TNames UniqueFiles(TScanDrawGrid& grid)
{
    TNames names;
    for (const TGroupItems* single : grid.SingleGroups())
        for (const TScanItem* item : single->Items) names.insert(item->FileName->toStdString());
    return names;
}

} // namespace

TEST(EndToEndNotCompared, PicturesOverTheLimitsAreToldOnEverySearchAndNeverListedAsUnique)
{
    const QString root = RunRoot(0);
    ASSERT_FALSE(root.isEmpty());
    TGroupPoolMakers poolMakers;
    ASSERT_TRUE(StartLikeTheProgramForPictures(poolMakers));
    ASSERT_EQ(settings::ImageResolutionMax.load(), 50000000);
    ASSERT_EQ(settings::ImageFileSizeMax.load(), 100000000);

    const QString fixture = root + QStringLiteral("/notcompared");
    ASSERT_TRUE(QDir().mkpath(fixture));
    const auto file = [&](const char* name) { return fixture + QLatin1Char('/') + QLatin1String(name); };
    const QImage picture = SmoothPicture(7, 360, 240);
    ASSERT_TRUE(picture.save(file("picture.png"), "PNG"));
    ASSERT_TRUE(picture.save(file("copy.png"), "PNG"));
    ASSERT_TRUE(SmoothPicture(99, 360, 240).save(file("other.png"), "PNG"));
    ASSERT_GT(fixtures::WriteDeclaringJpeg(file("huge.jpg"), 12000, 6750), 0);
    const QByteArray heif = fixtures::GridHeif(1, 64, 16384, {}, 0, 12288);
    ASSERT_FALSE(heif.isEmpty());
    fixtures::Write(file("huge.heic"), heif);
    fixtures::Write(file("same.heic"), heif);
    ASSERT_TRUE(SmoothPicture(9, 120, 80).save(file("big.png"), "PNG"));
    {
        QFile big(file("big.png"));
        ASSERT_TRUE(big.resize(100000001)) << "a sparse file past the byte limit";
    }

    const TOwnLanguage english;
    std::unique_ptr<TfMain> main = OpenMainWindow(root, fixture, poolMakers);
    ASSERT_NE(main, nullptr);
    TYesClicker ended; // the end-of-search message

    for (int run = 0; run < 2; ++run) {
        ChooseSimilarMode(*main, 3, true, false, false);
        TScan* scan = StartWhenPossible(*main);
        ASSERT_NE(scan, nullptr) << run;
        ASSERT_TRUE(Pump([&] { return ended.Texts.size() == run + 1; })) << "no end line in search " << run;
        EXPECT_EQ(ended.Texts.value(run),
                  QStringLiteral("4 pictures are larger than the search decodes (100,000,000 bytes or 50,000,000 "
                                 "pixels) and were not compared in this search."))
            << run;
        EXPECT_EQ(scan->ItemsTooLarge.load(), 4) << run;
        if (run == 1) {
            auto* pool = dynamic_cast<TScanFileImage*>(scan->GetGroupPool(1));
            ASSERT_NE(pool, nullptr);
            EXPECT_EQ(pool->Decodes.load(), 0) << "the second search comes from the store";
        }

        auto* page = dynamic_cast<TScanPage*>(scan->Page());
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(Pump([&] { return page->Controls().lNotCompared->isVisible(); })) << run;
        EXPECT_EQ(page->Controls().lNotCompared->text(), QStringLiteral("Files not compared: 4")) << run;

        TScanDrawGrid* grid = GridOf(*scan);
        ASSERT_NE(grid, nullptr);
        EXPECT_EQ(GridGroups(*grid), (std::set<TNames>{{"copy.png", "picture.png"}})) << run;
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_F3);
        ASSERT_TRUE(Pump([&] { return grid->ShowsSingleItems(); })) << run;
        EXPECT_EQ(UniqueFiles(*grid), TNames{"other.png"}) << run;
        QTest::keyClick(grid, Qt::Key_F3);
        ASSERT_TRUE(Pump([&] { return !grid->ShowsSingleItems(); })) << run;
    }
    EXPECT_TRUE(main->grab().save(ShotPath(QStringLiteral("endtoend-notcompared.png")), "PNG"));
    CloseMainWindow(main);
}
