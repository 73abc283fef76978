// Searches over camera-like JPEGs and the copies an editor made of them, run as the window
// runs them: the default level (3), the speed switch on, previews on.
#include "ImageStoreRig.h"
#include "PhotoFiles.h"
#include "audiovideo/AVcodec.h"

#include <gtest/gtest.h>

namespace {

TGroupItems* GroupOf(const TScanItem* item) { return item->GridState ? item->GridState->Group : nullptr; }

bool Together(const TScanItem* a, const TScanItem* b) { return GroupOf(a) && GroupOf(a) == GroupOf(b); }

} // namespace

// The groups follow the pictures, not the previews an editor left behind.
TEST(ImagePreviewSearch, CopiesAreGroupedAsTheirPicturesAre)
{
    // The window has the codec: the pictures decoded in full go through it.
    ASSERT_FALSE(LoadAVcodecDlls(AvLibraries()));
    const QImage photo = photos::Scene(1200, 800);
    const struct {
        const char* Name;
        QByteArray Original;
        QByteArray Copy;
        bool Rotations;
        bool Together;
    } cases[] = {
        {"painted over, the old preview kept", photos::Jpeg(photo, photos::Preview(photo)),
         photos::Jpeg(photos::PaintedOver(photo), photos::Preview(photo)), false, false},
        {"banded preview and the copy without EXIF", photos::Jpeg(photo, photos::BandedPreview(photo)),
         photos::Jpeg(photo), false, true},
        {"turned by an editor, rotations off", photos::Jpeg(photo, photos::Preview(photo)),
         photos::Jpeg(photos::Turned(photo, 90), photos::Preview(photo)), false, false},
        {"turned by an editor, rotations on", photos::Jpeg(photo, photos::Preview(photo)),
         photos::Jpeg(photos::Turned(photo, 90), photos::Preview(photo)), true, true},
    };
    for (const auto& c : cases) {
        TStoreRig rig(c.Rotations, true, true, true);
        TScanItem* original = rig.File(QStringLiteral("original.jpg"), c.Original, 2);
        TScanItem* copy = rig.File(QStringLiteral("copy.jpg"), c.Copy, 2);
        rig.Run();
        ASSERT_TRUE(TStoreRig::Words(original, 1).size() == 1 && TStoreRig::Words(copy, 1).size() == 1) << c.Name;
        EXPECT_EQ(Together(original, copy), c.Together) << c.Name;
    }
}
