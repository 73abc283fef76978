/*
 * Checks how paths become file URIs and how requests to show files or their properties travel over
 * D-Bus. The bus tests use a private fixture: calls fail until it serves a fake file manager,
 * which then records each method with its URIs for comparison. The last test switches the
 * connection used when a caller passes none, which is state shared by the whole process.
 */
#include "platform/FileManager.h"

#include "platform/FileName.h"
#include "support/FileManagerFake.h"

#include <gtest/gtest.h>

namespace {

TEST(FileManager, UrisCarryTheNamesBytes)
{
    const std::pair<QByteArray, QString> cases[] = {
        {"/home/ann/My Photos", "file:///home/ann/My%20Photos"},
        {"/tmp/caf\xe9", "file:///tmp/caf%E9"},      // not UTF-8: the byte itself
        {"/tmp/caf\xc3\xa9", "file:///tmp/caf%C3%A9"}, // UTF-8
        {"/a/100%#?", "file:///a/100%25%23%3F"},
        // As the desktop writes them, so that thumbnail names hash alike.
        {"/a/it's (1)+[2];=@$,!*:&~", "file:///a/it's%20(1)+%5B2%5D%3B=@$,!*:&~"},
    };
    // Each path starts as bytes, so the percent codes can be compared with what is on disk: the
    // single byte E9 gives %E9, the UTF-8 pair C3 A9 gives %C3%A9.
    for (const auto& [bytes, uri] : cases) EXPECT_EQ(FileUriOfPath(FileNameFromBytes(bytes)), uri) << bytes.constData();
}

TEST(FileManager, ShowItemsAndPropertiesReachTheFileManagerOnTheBus)
{
    TFileManagerBus bus;
    SORVANE_NEED_BUS(bus);
    const QStringList uris = {FileUriOfPath(FileNameFromBytes("/tmp/caf\xe9"))};
    EXPECT_TRUE(bus.Client().isConnected());
    EXPECT_FALSE(FileManagerShowItems(uris, bus.Client())); // nobody serves it yet
    EXPECT_FALSE(FileManagerShowItemProperties(uris, bus.Client()));

    ASSERT_TRUE(bus.Serve());
    EXPECT_TRUE(FileManagerShowItems(uris, bus.Client()));
    EXPECT_TRUE(FileManagerShowItemProperties(uris, bus.Client()));
    const std::vector<TFakeFileManager::TCall> expected = {{QStringLiteral("ShowItems"), uris},
                                                           {QStringLiteral("ShowItemProperties"), uris}};
    EXPECT_EQ(bus.Calls(), expected);
    // Qt hands out an unconnected object for an unknown connection name, so the call must report
    // failure.
    EXPECT_FALSE(FileManagerShowItems(uris, QDBusConnection(QStringLiteral("none"))));
}

TEST(FileManager, TheBoundConnectionIsTheDefault)
{
    BindFileManagerBus(QStringLiteral("none")); // no such connection
    EXPECT_FALSE(FileManagerBus().isConnected());
    EXPECT_FALSE(FileManagerShowItems({QStringLiteral("file:///x")}));
    // Puts the session bus back as the default, so that tests run later in this process do not
    // inherit the broken binding.
    BindFileManagerBus(QString());
    EXPECT_EQ(FileManagerBus().name(), QDBusConnection::sessionBus().name());
}

} // namespace
