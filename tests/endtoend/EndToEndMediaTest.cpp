// Similar videos and sounds from the main window, in the build that compares them: a folder of
// a film, its re-encoded, halved, letter-boxed, 25 fps and trimmed copies and another film, with
// a piece of music, its copies in other formats, its variants and other pieces; the similar
// mode, videos and audio, level 3, Start; one group of each in the grid, every video cell with
// its thumbnail. A second Start opens none of those files: all comes from the table store.
#include "EndToEndSupport.h"
#include "audiovideo/pools/ScanFileAudio.h"
#include "audiovideo/pools/ScanFileVideo.h"
#include "foundation/BuildInfo.h"
#include "settings/Settings.h"
#include "support/AudioSet.h"
#include "support/FilmCopies.h"
#include "support/OwnLanguage.h"

#include <QFile>
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <vector>

using namespace endtoend;

namespace {

// The film and its copies, named by what each is, and another film; the names of the first.
TNames WriteFilms(const QString& dir)
{
    using namespace avencode;
    constexpr int kFrames = 40 * kFilmRate;
    const TFilmPictures film(1, kFrames);
    const std::map<std::string, const TCopy*> copies = {
        {"film.mp4", &kSource},           {"film-mjpeg.avi", &kCopies[0]}, {"film-half.mp4", &kCopies[3]},
        {"film-43.mp4", &kCopies[4]},     {"film-25fps.mp4", &kCopies[5]}, {"film-trimmed.mp4", &kCopies[6]},
    };
    TNames names;
    for (const auto& [name, copy] : copies) {
        EXPECT_TRUE(WriteFilmCopy(dir + QLatin1Char('/') + QString::fromStdString(name), film, kFrames, *copy)) << name;
        names.insert(name);
    }
    const TFilmPictures other(kOtherFilms[0].OtherSeed, kFrames);
    EXPECT_TRUE(WriteFilmCopy(dir + QStringLiteral("/other-film.mp4"), other, kFrames, kOtherFilms[0]));
    return names;
}

// Watches the files of a folder being opened or read.
class TOpenWatch {
public:
    explicit TOpenWatch(const QString& dir) : mFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(mFd, 0);
        EXPECT_GE(inotify_add_watch(mFd, QFile::encodeName(dir).constData(), IN_OPEN | IN_ACCESS), 0);
    }
    ~TOpenWatch() { close(mFd); }

    // The files named since the last call (the folder's own listing names none).
    TNames Files()
    {
        TNames names;
        alignas(inotify_event) char buffer[16384];
        for (ssize_t n; (n = read(mFd, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0) names.insert(event->name);
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        return names;
    }

private:
    int mFd;
};

TScan* SearchSimilarVideosAndAudio(TfMain& main)
{
    ChooseSimilarMode(main, 3, false, true, true);
    return StartWhenPossible(main);
}

} // namespace

TEST(EndToEndMedia, SimilarVideosAndAudioFromTheWindowThenFromTheStore)
{
    const QString root = RunRoot(1);
    ASSERT_FALSE(root.isEmpty());
    // What the program's start-up brings: the settings' defaults, the media units and the
    // FFmpeg libraries.
    settings::SetDefaultSettings(true);
    TGroupPoolMakers poolMakers;
    InitScanFileVideoUnit(poolMakers);
    InitScanFileAudioUnit(poolMakers);
    ASSERT_FALSE(LoadAVcodecDlls(AvLibraries()));

    const QString fixture = root + QStringLiteral("/media");
    ASSERT_TRUE(QDir().mkpath(fixture));
    const TNames films = WriteFilms(fixture);
    const avencode::TAudioSet sounds(fixture);
    ASSERT_TRUE(sounds.Missing.empty()) << sounds.Missing;
    ASSERT_TRUE(QFile::remove(fixture + QLatin1Char('/') + sounds.Cut12)); // it joins through the 8 s cut
    TNames piece;
    for (const QString& name : sounds.Family) piece.insert(name.toStdString());

    const TOwnLanguage english;
    std::unique_ptr<TfMain> main = OpenMainWindow(root, fixture, poolMakers);
    ASSERT_NE(main, nullptr);

    // This build offers videos and sounds in the similar-content mode, with no note.
    ChooseSimilarMode(*main, 3, false, true, true);
    const TScanConfig& config = main->ScanConfig();
    EXPECT_TRUE(config.sbVideos->isChecked() && config.sbVideos->isEnabled());
    EXPECT_TRUE(config.sbAudios->isChecked() && config.sbAudios->isEnabled());
    EXPECT_FALSE(config.lContentNotCompared->isVisible());
    EXPECT_TRUE(main->grab().save(ShotPath(QStringLiteral("similar-mode-first-build.png")), "PNG"));

    // One group of the film and its copies, one of the piece and its copies; the other film and
    // pieces in none.
    TScan* scan = SearchSimilarVideosAndAudio(*main);
    ASSERT_NE(scan, nullptr);
    TScanDrawGrid* grid = GridOf(*scan);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(GridGroups(*grid), (std::set<TNames>{films, piece}));

    // Each cell brought into view: every cell of the film's group gets its thumbnail, and the
    // sounds' cells are tried once (the grid then remembers they have none).
    const auto settled = [](const TScanItem* item) {
        return ThumbnailShown(item) || item->GridState->ThumbnailState.load() == ThumbFailed;
    };
    for (int32_t row = 1; row <= grid->GetGroupListCount(); ++row) {
        const TGroupItems* group = grid->GetGroupAtRow(row);
        ASSERT_NE(group, nullptr);
        for (int32_t col = 1; col <= group->Count(); ++col) {
            TScanItem* item = grid->GetItemAt(col, row);
            ASSERT_NE(item, nullptr);
            grid->ScrollToCell(col, row);
            Pump([&] { return settled(item); });
            const std::string name = item->FileName->toStdString();
            EXPECT_TRUE(films.count(name) ? ThumbnailShown(item) : settled(item))
                << name << " thumbnail state " << int(item->GridState->ThumbnailState.load());
        }
    }
    grid->ScrollToCell(1, 1);
    EXPECT_TRUE(WaitForCellsPainted(*grid));
    EXPECT_TRUE(main->grab().save(ShotPath(QStringLiteral("endtoend-media.png")), "PNG"));

    // The same search again reads every signature from the store: no file of the folder is
    // opened, and the video workers begin no decode.
    TOpenWatch watch(fixture);
    scan = SearchSimilarVideosAndAudio(*main);
    ASSERT_NE(scan, nullptr);
    ASSERT_NE(GridOf(*scan), nullptr);
    EXPECT_EQ(GridGroups(*GridOf(*scan)), (std::set<TNames>{films, piece}));
    EXPECT_EQ(watch.Files(), TNames{});
    auto* videos = dynamic_cast<TScanFileVideo*>(scan->GetGroupPool(2));
    ASSERT_NE(videos, nullptr);
    EXPECT_EQ(videos->Decodes.load(), 0);

    CloseMainWindow(main);
}
