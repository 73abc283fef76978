// A whole search for similar videos, without windows, over the run's table store in a
// temporary folder: the identification, the video pool with its workers decoding real files,
// the grouping, and the frame signatures kept in the store for the next search.
#include "../support/AvEncode.h"
#include "SearchRig.h"
#include "audiovideo/AVcodec.h"
#include "audiovideo/pools/ScanFileVideo.h"
#include "scan/ScanTabs.h"
#include "settings/Settings.h"
#include "sources/Fileexttype.h"
#include "support/Patience.h"

#include <gtest/gtest.h>

using avencode::TVideoRecipe;
using avencode::WriteVideo;

namespace {

class TVideoSearchRig : public TSearchRig {
public:
    TVideoSearchRig() : TSearchRig(PoolsOf(&InitScanFileVideoUnit))
    {
        // Every frame passes the picture size guard: the program's own limit, not an unset one.
        settings::ImageResolutionMax = 50000000;
        ExtTypes = std::make_shared<const TFileExtType>(std::vector<TRegisteredExt>{},
                                                        QString::fromLatin1(settings::kImageRawExt), QString(),
                                                        QString(), QString(), QString());
    }
    ~TVideoSearchRig() { settings::ImageResolutionMax = mResolutionSetting; }

    TScan* SearchVideos()
    {
        return SearchSimilar(2, [](TSearchCriteria& c) { c.bVideos = 1; });
    }
    static int64_t Decodes(TScan* scan)
    {
        auto* pool = dynamic_cast<TScanFileVideo*>(scan->GetGroupPool(2));
        EXPECT_NE(pool, nullptr);
        return pool ? pool->Decodes.load() : -1;
    }

private:
    const int32_t mResolutionSetting = settings::ImageResolutionMax.load();
};

} // namespace

// A video, its copy in another codec and its half-size copy form one group; an unrelated video
// joins none. A second search reads every signature from the store and decodes nothing.
TEST(VideoSearch, GroupsCopiesOfAVideoAndKeepsTheirSignatures)
{
    ASSERT_FALSE(LoadAVcodecDlls(AvLibraries()));
    TVideoSearchRig rig;
    const TVideoRecipe source = avencode::FortySecondVideo(7);
    TVideoRecipe recoded = source;
    recoded.Codec = AV_CODEC_ID_MJPEG;
    recoded.Format = AV_PIX_FMT_YUVJ420P;
    recoded.Container = "avi";
    TVideoRecipe half = source;
    half.Width /= 2;
    half.Height /= 2;
    half.Shrink = 2;
    TVideoRecipe other = source;
    other.Seed = 1234;
    const QString dir = rig.Tree.Path() + QLatin1Char('/');
    ASSERT_TRUE(WriteVideo(dir + QStringLiteral("source.mp4"), source));
    ASSERT_TRUE(WriteVideo(dir + QStringLiteral("recoded.avi"), recoded));
    ASSERT_TRUE(WriteVideo(dir + QStringLiteral("half.mp4"), half));
    ASSERT_TRUE(WriteVideo(dir + QStringLiteral("other.mp4"), other));

    const std::vector<QString> copies = {QStringLiteral("half.mp4"), QStringLiteral("recoded.avi"),
                                         QStringLiteral("source.mp4")};
    TScan* first = rig.SearchVideos();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(TSearchRig::NameGroups(first, 2), TGroups{copies});
    EXPECT_EQ(TVideoSearchRig::Decodes(first), 4);

    TScan* second = rig.SearchVideos();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(TSearchRig::NameGroups(second, 2), TGroups{copies});
    EXPECT_EQ(TVideoSearchRig::Decodes(second), 0) << "every signature comes from the store";
}
