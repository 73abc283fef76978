// Writes a seeded folder of pictures drawn in code for the similar-picture benchmark: each
// original (a JPEG of quality 90, 320 to 640 pixels wide) with three copies, a half-size PNG,
// a JPEG of quality 40 and a quarter-turned PNG; with "copies", also a PNG and a lossless WebP
// of the very pixels the original decodes to, as a converter writes them; 200 originals a
// sub-folder. Standard output gets one line a set, the original first and the turned copy
// fourth, for the script to check the groups against.
//
//   bench_picture_set FOLDER COUNT [SEED [copies]]
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QRandomGenerator>
#include <QTransform>

#include <cstdio>

namespace {

// Slow random colour changes: an 8 x 6 grid of random colours stretched smoothly.
QImage SmoothPicture(QRandomGenerator& random, int width, int height)
{
    QImage coarse(8, 6, QImage::Format_RGB888);
    for (int y = 0; y < coarse.height(); ++y)
        for (int x = 0; x < coarse.width(); ++x)
            coarse.setPixel(x, y, qRgb(random.bounded(256), random.bounded(256), random.bounded(256)));
    return coarse.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_picture_set FOLDER COUNT [SEED [copies]]\n");
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString root = QString::fromLocal8Bit(argv[1]);
    const int count = QByteArray(argv[2]).toInt();
    QRandomGenerator random(argc > 3 ? QByteArray(argv[3]).toUInt() : 1);
    const bool copies = argc > 4 && QByteArray(argv[4]) == "copies";
    for (int i = 0; i < count; ++i) {
        const QString folder = root + QStringLiteral("/s%1").arg(i / 200, 3, 10, QLatin1Char('0'));
        if (i % 200 == 0 && !QDir().mkpath(folder)) return 2;
        const int width = 320 + random.bounded(321);
        const int height = width * 3 / 4;
        const QImage picture = SmoothPicture(random, width, height);
        const QString stem = folder + QStringLiteral("/p%1").arg(i, 6, 10, QLatin1Char('0'));
        const QString names[] = {stem + QStringLiteral(".jpg"), stem + QStringLiteral("_half.png"),
                                 stem + QStringLiteral("_q40.jpg"), stem + QStringLiteral("_turned.png")};
        const bool saved =
            picture.save(names[0], "JPG", 90) &&
            picture.scaled(width / 2, height / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(names[1], "PNG") &&
            picture.save(names[2], "JPG", 40) && picture.transformed(QTransform().rotate(90)).save(names[3], "PNG");
        const QString same[] = {stem + QStringLiteral("_same.png"), stem + QStringLiteral("_same.webp")};
        const QImage decoded = copies ? QImage(names[0], "JPG") : QImage();
        if (!saved || (copies && !(decoded.save(same[0], "PNG") && decoded.save(same[1], "WEBP", 101)))) {
            std::fprintf(stderr, "could not write %s\n", qPrintable(stem));
            return 2;
        }
        std::printf("%s %s %s %s", qPrintable(names[0]), qPrintable(names[1]), qPrintable(names[2]),
                    qPrintable(names[3]));
        if (copies) std::printf(" %s %s", qPrintable(same[0]), qPrintable(same[1]));
        std::printf("\n");
    }
    return 0;
}
