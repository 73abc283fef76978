// Writes a seeded folder of videos for the similar-video benchmark: each original (an MPEG-4
// MP4 of WIDTH x HEIGHT, 320 x 180 by default, at 25 frames a second) with two copies, the same
// video recoded to MJPEG in an AVI and a half-size MPEG-4 MP4; 100 originals a sub-folder.
// Standard output gets one line a set, the original first, for the script to check the groups
// against. The videos are encoded on JOBS threads (2 by default).
//
//   bench_video_set FOLDER COUNT [SEED] [SECONDS] [JOBS] [WIDTH] [HEIGHT]
#include "SetMaker.h"
#include "support/AvEncode.h"

int main(int argc, char** argv)
{
    TSetOptions options;
    if (!StartSets(argc, argv, 40.0, "bench_video_set FOLDER COUNT [SEED] [SECONDS] [JOBS] [WIDTH] [HEIGHT]", options))
        return argc < 3 ? 1 : 2;
    // Sides of a multiple of 4, so the half-size copy keeps whole chroma rows.
    const int width = (argc > 6 ? QByteArray(argv[6]).toInt() : 320) & ~3;
    const int height = (argc > 7 ? QByteArray(argv[7]).toInt() : 180) & ~3;
    if (width < 16 || height < 16) {
        std::fprintf(stderr, "bad size\n");
        return 1;
    }
    return MakeSets(options, 'v', [&](int i, const QString& stem, QStringList& names) {
        avencode::TVideoRecipe original;
        original.Width = width;
        original.Height = height;
        original.Frames = int(options.Seconds * 25);
        original.Gop = 25;
        original.Seed = options.Seed * 1000003u + uint32_t(i);
        avencode::TVideoRecipe recoded = original;
        recoded.Codec = AV_CODEC_ID_MJPEG;
        recoded.Format = AV_PIX_FMT_YUVJ420P;
        recoded.Container = "avi";
        avencode::TVideoRecipe half = original;
        half.Width /= 2;
        half.Height /= 2;
        half.Shrink = 2;
        names = QStringList{stem + QStringLiteral(".mp4"), stem + QStringLiteral("_mjpeg.avi"),
                            stem + QStringLiteral("_half.mp4")};
        const bool written = avencode::WriteVideo(names[0], original) && avencode::WriteVideo(names[1], recoded) &&
                             avencode::WriteVideo(names[2], half);
        return written ? std::string() : std::string("could not write the videos");
    });
}
