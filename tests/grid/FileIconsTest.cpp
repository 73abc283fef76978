// The file-type icon cache: its keys, one lookup per key, and icons found by name alone.
#include "grid/FileIcons.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QFile>

#include <sys/stat.h>

TEST(FileIcons, ExtensionKeys)
{
    const struct {
        const char* Extension;
        uint64_t Key;
    } cases[] = {
        {".jpg", 0x6A7067},
        {".JPG", 0x4A5047},                   // case counts
        {".abcdefg", 0x61626364656667},       // seven characters after the dot
        {".abcdefgh", 0x61626364656667},      // the eighth is not counted
        {"abcdefgh", 0x6162636465666768},     // without a dot, eight
        {"", 0},                              // no dot, no extension
        {".", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(TIconCache::ExtensionKey(QString::fromUtf8(c.Extension)), c.Key) << c.Extension;
    EXPECT_EQ(TIconCache::ExtensionKey(QStringLiteral(".\u0161")), 0x61u) << "the low byte of each character";
    EXPECT_EQ(TIconCache::ExtensionOf(QStringLiteral("a.b.Tar")), QStringLiteral(".Tar"));
    EXPECT_EQ(TIconCache::ExtensionOf(QStringLiteral("README")), QString());
}

TEST(FileIcons, OneLookupPerKeyAndNamesOnly)
{
    TTestDir dir;
    // A FIFO blocks whoever opens it, and a PNG named ".txt" would be taken for a picture by
    // its contents: neither may change what the name says.
    const QString fifo = dir.File(QStringLiteral("pipe.mp3"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QFile png(dir.File(QStringLiteral("picture.txt")));
    ASSERT_TRUE(png.open(QIODevice::WriteOnly));
    png.write("\x89PNG\r\n\x1a\n", 8);
    png.close();

    TIconCache cache(48);
    const QStringList names = {fifo,
                               png.fileName(),
                               QStringLiteral("/no/such/folder/gone.pdf"),
                               QStringLiteral("/other/place/more.pdf"),
                               QStringLiteral("/x/UPPER.PDF"),
                               QStringLiteral("/x/README"),
                               QStringLiteral("/y/LICENSE")};
    for (int pass = 0; pass < 2; ++pass)
        for (const QString& name : names) {
            const QPixmap icon = cache.GetIconForName(name);
            EXPECT_EQ(icon.size(), QSize(48, 48)) << name.toStdString();
        }
    EXPECT_EQ(cache.LookupCount(TIconCache::ExtensionKey(QStringLiteral(".pdf"))), 1) << "two names, one key";
    EXPECT_EQ(cache.LookupCount(TIconCache::ExtensionKey(QStringLiteral(".PDF"))), 1);
    EXPECT_EQ(cache.LookupCount(0), 1) << "names without a dot share key 0";
    EXPECT_EQ(cache.LookupCount(TIconCache::ExtensionKey(QStringLiteral(".mp3"))), 1);

    EXPECT_EQ(TIconCache::IconNameFor(png.fileName()), QStringLiteral("text-plain"));
    EXPECT_EQ(TIconCache::IconNameFor(QStringLiteral("/no/such/folder/gone.pdf")), QStringLiteral("application-pdf"))
        << "a file that is not there still gets its type's icon";
    EXPECT_EQ(TIconCache(16).GetIconForName(QStringLiteral("a.txt")).size(), QSize(16, 16));
}
