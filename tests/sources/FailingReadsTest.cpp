// Whole searches over the tests' own FUSE file system: a disk whose reads fail beyond each
// file's first bytes, then heal, and a FUSE driver that numbers its files anew between the
// listing and the reading. Each runs in a program of its own mount namespace, where it mounts.
#include "SearchRig.h"
#include "audiovideo/AVcodec.h"
#include "audiovideo/pools/ScanFileAudio.h"
#include "audiovideo/pools/ScanFileVideo.h"
#include "image/pools/ScanFileImage.h"
#include "settings/Settings.h"
#include "support/AudioPiece.h"
#include "support/AvEncode.h"
#include "support/FsFixtures.h"
#include "support/JpegFixture.h"
#include "support/MountNamespace.h"
#include "support/SshfsFolder.h"

#include <QImage>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <vector>

namespace {

// Where the failing disk's bad blocks start in every file.
constexpr int64_t kGoodHead = 65536;

// A photo of smooth colours under grain, whose JPEG is far beyond the good head.
QImage GrainyPhoto(uint32_t seed)
{
    QRandomGenerator random(seed);
    QImage coarse(5, 4, QImage::Format_RGB888);
    for (int y = 0; y < coarse.height(); ++y)
        for (int x = 0; x < coarse.width(); ++x)
            coarse.setPixel(x, y, qRgb(random.bounded(256), random.bounded(256), random.bounded(256)));
    QImage photo = coarse.scaled(1200, 800, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    for (int y = 0; y < photo.height(); ++y) {
        uchar* row = photo.scanLine(y);
        for (int x = 0; x < photo.width() * 3; ++x)
            row[x] = uchar(std::clamp(int(row[x]) + random.bounded(-12, 13), 0, 255));
    }
    return photo;
}

TGroupPoolMakers MediaPools()
{
    TGroupPoolMakers makers;
    InitScanFileImageUnit(makers);
    InitScanFileVideoUnit(makers);
    InitScanFileAudioUnit(makers);
    return makers;
}

struct TFailingReadsCase {
    const char* What;
    std::function<void(const QString& dir)> Write; // the files, below the disk's folder
    std::function<TScan*(TSearchRig&)> Search;
    uint8_t MediaType;
    TGroups Healed;      // what the search finds once the disk reads again
    int32_t Unreadable;  // the files named while it fails
};

TScan* SearchMedia(TSearchRig& rig)
{
    return rig.SearchSimilar(2, [](TSearchCriteria& c) {
        c.bImages = 1;
        c.bVideos = 1;
        c.bAudios = 1;
    });
}

} // namespace

// A disk that fails beyond each file's first 64 KiB: the files whose reads fail there (a picture,
// two videos, two sounds, a file of an identical pair) are named among the files that could not
// be read, and nothing is kept of them: once the disk reads again, the next search over the same
// store groups them all.
TEST(FailingReads, FilesADiskFailsToReadAreToldAndReadAfreshOnceItHeals)
{
    QByteArray run;
    RunAloneInOwnMounts("FailingReadsChild.DISABLED_FilesADiskFailsToReadAreToldAndReadAfreshOnceItHeals",
                        [] { return LetGoOfOtherMounts() < 0 ? QByteArray("SKIP no mount table") : QByteArray(); },
                        run);
}

TEST(FailingReadsChild, DISABLED_FilesADiskFailsToReadAreToldAndReadAfreshOnceItHeals)
{
    ASSERT_FALSE(LoadAVcodecDlls(AvLibraries()));
    // The program's defaults, which the tests' settings do not start from.
    const THeld<std::atomic<int32_t>> codec(settings::AudioAvc_F, 1), exifThumb(settings::ExifThumb_F, 1),
        sizeMin(settings::ImageSizeMin, 8), resolutionMax(settings::ImageResolutionMax, 50000000);
    const TFailingReadsCase cases[] = {
        {"a picture and its small copy",
         [](const QString& dir) {
             const QImage photo = GrainyPhoto(11);
             const QImage small = photo.scaled(300, 200, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
             fixtures::Write(dir + QStringLiteral("/photo.jpg"), fixtures::EncodeJpeg(photo, 95));
             fixtures::Write(dir + QStringLiteral("/small.jpg"), fixtures::EncodeJpeg(small, 80));
         },
         SearchMedia, 1, TGroups{{QStringLiteral("photo.jpg"), QStringLiteral("small.jpg")}}, 1},
        // Its reader gives the rows it read before the failure.
        {"a BMP picture and its small copy",
         [](const QString& dir) {
             const QImage photo = GrainyPhoto(12);
             const QImage small = photo.scaled(300, 200, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
             ASSERT_TRUE(photo.save(dir + QStringLiteral("/photo.bmp"), "BMP"));
             fixtures::Write(dir + QStringLiteral("/small.jpg"), fixtures::EncodeJpeg(small, 80));
         },
         SearchMedia, 1, TGroups{{QStringLiteral("photo.bmp"), QStringLiteral("small.jpg")}}, 1},
        {"a sound and its MP3 copy",
         [](const QString& dir) {
             TPiece piece;
             piece.Music = 25.0;
             const std::vector<int16_t> sound = piece.Make();
             ASSERT_EQ(avencode::EncodeAudio(dir + QStringLiteral("/piece.wav"), {"wav", "pcm_s16le"}, sound), "");
             ASSERT_EQ(avencode::EncodeAudio(dir + QStringLiteral("/piece.mp3"), {"mp3", "libmp3lame"}, sound), "");
         },
         SearchMedia, 3, TGroups{{QStringLiteral("piece.mp3"), QStringLiteral("piece.wav")}}, 2},
        {"a video and its copy in another codec",
         [](const QString& dir) {
             const avencode::TVideoRecipe source = avencode::FortySecondVideo(7);
             avencode::TVideoRecipe recoded = source;
             recoded.Codec = AV_CODEC_ID_MJPEG;
             recoded.Format = AV_PIX_FMT_YUVJ420P;
             recoded.Container = "avi";
             ASSERT_TRUE(avencode::WriteVideo(dir + QStringLiteral("/source.mp4"), source));
             ASSERT_TRUE(avencode::WriteVideo(dir + QStringLiteral("/recoded.avi"), recoded));
         },
         SearchMedia, 2, TGroups{{QStringLiteral("recoded.avi"), QStringLiteral("source.mp4")}}, 2},
        {"an identical pair",
         [](const QString& dir) {
             const QByteArray bytes = SeededBytes(300000, 5);
             fixtures::Write(dir + QStringLiteral("/a.bin"), bytes);
             fixtures::Write(dir + QStringLiteral("/b.bin"), bytes);
         },
         // The pair's comparison ends at the first file that fails.
         [](TSearchRig& rig) { return rig.Search(2); }, 0, TGroups{{QStringLiteral("a.bin"), QStringLiteral("b.bin")}},
         1},
    };
    // With the twins' analyses borrowed, the checksum that finds them is what reads a file first;
    // without, the decoder is.
    for (const int recopy : {0, 1})
        for (const TFailingReadsCase& c : cases) {
            SCOPED_TRACE(c.What);
            SCOPED_TRACE(recopy ? "twins' analyses borrowed" : "every file decoded");
            const THeld<std::atomic<int32_t>> borrowed(settings::Crc2Recopy_F, recopy);
            TSearchRig rig(MediaPools());
            rig.ExtTypes = std::make_shared<const TFileExtType>(std::vector<TRegisteredExt>{},
                                                                QString::fromLatin1(settings::kImageRawExt), QString(),
                                                                QString(), QString(), QString());
            TTestDir folder;
            TFaultFsFolder disk(folder.Path(), rig.Tree.Path());
            if (!disk.Skip().isEmpty()) GTEST_SKIP() << disk.Skip().toStdString();
            c.Write(disk.Served());
            if (HasFatalFailure()) return;
            ASSERT_TRUE(disk.FailReadsPast(kGoodHead));

            TScan* failing = c.Search(rig);
            ASSERT_NE(failing, nullptr);
            EXPECT_EQ(TSearchRig::NameGroups(failing, c.MediaType), TGroups{});
            EXPECT_EQ(failing->ItemsUnreadable.load(), c.Unreadable);
            EXPECT_EQ(failing->ItemsNotCompared(), c.Unreadable);
            EXPECT_TRUE(failing->FirstUnreadable().startsWith(rig.Tree.Path() + QLatin1Char('/')))
                << failing->FirstUnreadable().toStdString();

            ASSERT_TRUE(disk.FailReadsPast(-1));
            TScan* healed = c.Search(rig);
            ASSERT_NE(healed, nullptr);
            EXPECT_EQ(TSearchRig::NameGroups(healed, c.MediaType), c.Healed);
            EXPECT_EQ(healed->ItemsNotCompared(), 0);
        }
}

// A FUSE driver hands out new inode numbers once the kernel forgot its files (an exFAT stick, a
// share through sshfs): numbered anew between the listing and the reading, every file is still
// the one found, and every pair is grouped.
TEST(FailingReads, FilesNumberedAnewAfterTheListingAreStillTheFilesFound)
{
    QByteArray run;
    RunAloneInOwnMounts("FailingReadsChild.DISABLED_FilesNumberedAnewAfterTheListingAreStillTheFilesFound",
                        [] { return LetGoOfOtherMounts() < 0 ? QByteArray("SKIP no mount table") : QByteArray(); },
                        run);
}

TEST(FailingReadsChild, DISABLED_FilesNumberedAnewAfterTheListingAreStillTheFilesFound)
{
    constexpr int kPairs = 20;
    TSearchRig rig;
    TTestDir folder;
    TFaultFsFolder stick(folder.Path(), rig.Tree.Path());
    if (!stick.Skip().isEmpty()) GTEST_SKIP() << stick.Skip().toStdString();
    MakePairs(stick.Served(), kPairs);
    rig.Headless->OnIdentified = [&](TScan* scan, int32_t) {
        ASSERT_NE(scan, nullptr);
        EXPECT_TRUE(stick.Renumber(1000000));
    };
    for (const char* search : {"first search", "second search"}) {
        SCOPED_TRACE(search);
        TScan* scan = rig.Search(2);
        EXPECT_EQ(rig.Groups(scan), PairGroups(kPairs));
        EXPECT_EQ(scan->ItemsNotCompared(), 0);
        // The next listing sees the new numbers, the reading newer ones.
        rig.Headless->OnIdentified = [&](TScan*, int32_t) { EXPECT_TRUE(stick.Renumber(2000000)); };
    }
}
