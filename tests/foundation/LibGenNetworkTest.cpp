/*
 * Checks the walk that collects server names from a tree of workgroups, servers and shares, and
 * what it writes to the log when a container cannot be opened, read or closed. Most tests run the
 * walk on an in-memory network with chosen faults, then read the log file back and compare
 * entries. Two use the SMB browser itself, with a refused connection and with containers it must
 * reject. The log and the last network error are shared state, so the fixture sets both up afresh
 * before a test. The remaining tests cover the error text and the rule for usable names.
 */
#include "foundation/LibGenNetwork.h"

#include "foundation/Logs.h"
#include "platform/SysError.h"
#include "support/LogReader.h"
#include "support/NetworkBrowserFake.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

namespace {

// Failures() picks entries by this text, so it has to match the logged description exactly.
const QString kFailed = QStringLiteral("Desc: WNetServerEnum failed!");

// A log that keeps every level, InfoData included, and the walk's entries read back from it.
class NetworkWalk : public ::testing::Test {
protected:
    // The last network error outlives a test, so it is cleared here; otherwise an earlier failure
    // could show up in this test's entries.
    void SetUp() override
    {
        mLogs = std::make_shared<TLogs>(3, mLogDir.Path());
        SetLogs(mLogs);
        ClearWNetLastError();
    }
    void TearDown() override { FreeLogs(); }

    // Reads the file again on each call, so a test can compare the state before and after a walk.
    // Entries from other functions are dropped and cannot upset the counts.
    QStringList Records() const
    {
        QStringList out;
        for (const QString& r : ReadLogFile(mLogs->GetFileName(false)).Records)
            if (r.contains(QStringLiteral("Fct:\"WNetServerEnum\"")) || r.contains(QStringLiteral("Fct:\"GetServerEnum\"")))
                out.append(r);
        return out;
    }
    QStringList Failures() const { return Records().filter(kFailed); }
    // The cast to unsigned lets a negative code print as eight hex digits. The closing colon keeps
    // a short code from matching the start of a longer one: 5 gives 0x5: and 53 gives 0x35:.
    static QString CodeLine(int32_t code)
    {
        return QStringLiteral("GetLastError()=0x") + QString::number(static_cast<uint32_t>(code), 16).toUpper() +
               QLatin1Char(':');
    }

    // Declared before mLogs, because members are destroyed in reverse: the fixture lets go of the
    // log before the folder object goes.
    TTestDir mLogDir;
    std::shared_ptr<TLogs> mLogs;
};

// Two workgroups; ALPHA has two shares, BETA none, GAMMA one.
TFakeNetworkBrowser SmallNetwork()
{
    using F = TFakeNetworkBrowser;
    F net;
    // The empty key is the root of the network. Workgroups are keyed by their bare name, servers
    // by the name with two slashes in front.
    net.Children[QString()] = {F::Workgroup(QStringLiteral("WG1")), F::Workgroup(QStringLiteral("WG2"))};
    // BETA gets no children of its own below, yet the walk must still open it and log no failure.
    net.Children[QStringLiteral("WG1")] = {F::Server(QStringLiteral("ALPHA")), F::Server(QStringLiteral("BETA"))};
    net.Children[QStringLiteral("//ALPHA")] = {F::Share(QStringLiteral("ALPHA"), QStringLiteral("docs")),
                                               F::Share(QStringLiteral("ALPHA"), QStringLiteral("music"))};
    net.Children[QStringLiteral("WG2")] = {F::Server(QStringLiteral("GAMMA"))};
    net.Children[QStringLiteral("//GAMMA")] = {F::Share(QStringLiteral("GAMMA"), QStringLiteral("pub"))};
    return net;
}

} // namespace

TEST_F(NetworkWalk, ListsEveryServerBelowItsWorkgroupInNetworkOrder)
{
    TFakeNetworkBrowser net = SmallNetwork();
    QStringList list;
    // A null parent starts the walk at the root.
    EXPECT_EQ(WNetServerEnum(net, nullptr, list), 1);
    // Workgroups and shares are passed through or skipped; the list holds servers, in the order in
    // which a depth-first walk meets them.
    EXPECT_EQ(list, (QStringList{QStringLiteral("//ALPHA"), QStringLiteral("//BETA"), QStringLiteral("//GAMMA")}));
    // Every container is opened, each server included; shares are not containers.
    EXPECT_EQ(net.Opened, (std::vector<QString>{QString(), QStringLiteral("WG1"), QStringLiteral("//ALPHA"),
                                                QStringLiteral("//BETA"), QStringLiteral("WG2"),
                                                QStringLiteral("//GAMMA")}));
    EXPECT_EQ(net.OpenListings, 0);
    EXPECT_TRUE(Failures().isEmpty());
}

TEST_F(NetworkWalk, FailuresAreLoggedOnceAndEndOnlyTheirContainer)
{
    struct Case {
        const char* Name;
        // Puts one fault into a fresh copy of the small network.
        std::function<void(TFakeNetworkBrowser&)> Break;
        int32_t Result;
        QStringList Servers;
        int32_t Code;
    };
    const QString a = QStringLiteral("//ALPHA"), b = QStringLiteral("//BETA"), g = QStringLiteral("//GAMMA");
    // The result is 0 when the root cannot be opened or closed; a read error, or a fault further
    // down, still gives 1. Servers found before the fault stay in the list, so ALPHA is there
    // although opening it fails. In the read pair the first number is the count of entries
    // delivered before the error: with {1, 59} ALPHA arrives, BETA is lost, and the walk goes on
    // to WG2.
    const Case cases[] = {
        {"root not opened", [](auto& n) { n.OpenErrors[QString()] = 53; }, 0, {}, 53},
        {"workgroup not opened", [](auto& n) { n.OpenErrors[QStringLiteral("WG1")] = 5; }, 1, {g}, 5},
        {"server not opened", [](auto& n) { n.OpenErrors[QStringLiteral("//ALPHA")] = 5; }, 1, {a, b, g}, 5},
        {"workgroup read fails after one entry",
         [](auto& n) { n.ReadErrors[QStringLiteral("WG1")] = {1, 59}; }, 1, {a, g}, 59},
        {"root read fails at once", [](auto& n) { n.ReadErrors[QString()] = {0, 59}; }, 1, {}, 59},
        {"workgroup not closed", [](auto& n) { n.CloseErrors[QStringLiteral("WG2")] = 6; }, 1, {a, b, g}, 6},
        {"root not closed", [](auto& n) { n.CloseErrors[QString()] = 6; }, 0, {a, b, g}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The log keeps growing through the loop, so the entries already there are counted first
        // and skipped below.
        const QStringList before = Failures();
        TFakeNetworkBrowser net = SmallNetwork();
        c.Break(net);
        QStringList list;
        EXPECT_EQ(WNetServerEnum(net, nullptr, list), c.Result);
        EXPECT_EQ(list, c.Servers);
        EXPECT_EQ(net.OpenListings, 0) << "every opened listing is closed";
        const QStringList failures = Failures().mid(before.size());
        // Must stop the test when the count is wrong, since the next line reads the first element.
        ASSERT_EQ(failures.size(), 1);
        EXPECT_TRUE(failures[0].contains(CodeLine(c.Code))) << failures[0].toStdString();
    }
}

TEST_F(NetworkWalk, FailureEntryCarriesSourceLevelAndNetworkErrorText)
{
    TFakeNetworkBrowser net;
    net.OpenErrors[QString()] = 53;
    QStringList list;
    // GetServerEnum logs an entry of its own and then runs the walk, so two records are expected,
    // in that order.
    EXPECT_EQ(GetServerEnum(list, net), 0);
    EXPECT_TRUE(list.isEmpty());
    const QStringList records = Records();
    ASSERT_EQ(records.size(), 2);
    EXPECT_TRUE(records[0].startsWith(QStringLiteral("[InfoData]")));
    EXPECT_TRUE(records[0].contains(QStringLiteral("File:\"LibGen\"")));
    // The line end directly after the name shows that nothing was appended to the description.
    EXPECT_TRUE(records[0].contains(QStringLiteral("Desc: GetServerEnum\r\n")));
    EXPECT_FALSE(records[0].contains(QStringLiteral("GetLastError()")));
    EXPECT_FALSE(records[0].contains(QStringLiteral("Dump:")));
    EXPECT_TRUE(records[1].startsWith(QStringLiteral("[Error]")));
    EXPECT_TRUE(records[1].contains(QStringLiteral("File:\"LibGen\"")));
    EXPECT_TRUE(records[1].contains(kFailed));
    EXPECT_TRUE(records[1].contains(CodeLine(53)));
    // The dump repeats the network error as GetWNetErrorText words it, with the code in decimal,
    // while the GetLastError line has it in hex.
    EXPECT_TRUE(records[1].contains(QStringLiteral("Dump: [WNet error=53. Fake failure | Fake]")));
}

TEST_F(NetworkWalk, ContainerListedInsideItselfEnds)
{
    using F = TFakeNetworkBrowser;
    F net;
    net.Children[QString()] = {F::Workgroup(QStringLiteral("LOOP"))};
    // LOOP lists itself, so a walk that followed it without a limit would never return.
    net.Children[QStringLiteral("LOOP")] = {F::Workgroup(QStringLiteral("LOOP")), F::Server(QStringLiteral("S"))};
    QStringList list;
    EXPECT_EQ(WNetServerEnum(net, nullptr, list), 1);
    EXPECT_FALSE(list.isEmpty());
    // Repeats of the server are accepted, but the small bound shows that the nesting is cut off
    // after a few levels.
    EXPECT_LE(list.size(), 4);
    EXPECT_EQ(list.filter(QStringLiteral("//S")).size(), list.size());
    EXPECT_EQ(net.OpenListings, 0);
}

TEST(NetworkErrorText, EmptyWithoutErrorElseCodeDescriptionAndProvider)
{
    // This test runs without the fixture, so it clears the shared error itself, before and after.
    ClearWNetLastError();
    EXPECT_EQ(GetWNetErrorText(), QString());
    SetWNetLastError(1231, QStringLiteral("unreachable"), QStringLiteral("SMB"));
    EXPECT_EQ(GetWNetErrorText(), QStringLiteral("WNet error=1231. unreachable | SMB"));
    ClearWNetLastError();
    EXPECT_EQ(GetWNetErrorText(), QString());
}

TEST(NetworkNames, OnlyNamesThatCanNameAPathAreAccepted)
{
    struct Case {
        QByteArray Name;
        bool Accepted;
    };
    // The limit is 255 bytes, not characters. The literal with the umlaut is split because the c
    // after it is a hex digit and would be read as part of the escape. The name with a NUL gets an
    // explicit length, or it would end after its first letter.
    const Case cases[] = {
        {"SERVER", true},
        {"my share", true},
        {"Br\xc3\xbc" "cke", true},
        {QByteArray(255, 'x'), true},
        {QByteArray(256, 'x'), false},
        {"", false},
        {".", false},
        {"..", false},
        {"...", true},
        {"a/b", false},
        {"/", false},
        {QByteArray("a\0b", 3), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsAcceptableNetName(c.Name.constData(), static_cast<size_t>(c.Name.size())), c.Accepted)
            << c.Name.toStdString();
    // A null pointer is refused even when the length claims that there is data.
    EXPECT_FALSE(IsAcceptableNetName(nullptr, 3));
}

// The real browser against a port where nothing listens: refused at once, no network needed.
TEST_F(NetworkWalk, SmbFailureIsOneLogEntry)
{
    TSmbNetworkBrowser browser(2000, QStringLiteral("smb://127.0.0.1:1/"));
    QStringList list;
    // The connection fails while the root is being opened, which is the case that gives 0.
    EXPECT_EQ(WNetServerEnum(browser, nullptr, list), 0);
    EXPECT_TRUE(list.isEmpty());
    const QStringList failures = Failures();
    ASSERT_EQ(failures.size(), 1);
    // The log carries the errno value translated by syserr::FromErrno, not the raw errno.
    EXPECT_TRUE(failures[0].contains(CodeLine(syserr::FromErrno(ECONNREFUSED)))) << failures[0].toStdString();
    EXPECT_TRUE(failures[0].contains(QStringLiteral("Dump: [WNet error="))) << failures[0].toStdString();
}

TEST_F(NetworkWalk, SmbBrowserRefusesContainersItDidNotName)
{
    TSmbNetworkBrowser browser(2000);
    // In turn: a slash inside a workgroup name, an empty name, a server without its two slashes,
    // the slashes without a server, and a share, which is refused as a container.
    const TNetResource bad[] = {
        {kNetDisplayDomain, kNetUsageContainer, QStringLiteral("a/b"), {}, {}},
        {kNetDisplayDomain, kNetUsageContainer, QString(), {}, {}},
        {kNetDisplayServer, kNetUsageContainer, QStringLiteral("SERVER"), {}, {}},
        {kNetDisplayServer, kNetUsageContainer, QStringLiteral("//"), {}, {}},
        {kNetDisplayShare, kNetUsageContainer, QStringLiteral("//SERVER//x"), {}, {}},
    };
    for (const TNetResource& parent : bad) {
        // Reset for each entry, so the code checked below must come from this call.
        int32_t error = 0;
        EXPECT_EQ(browser.Open(&parent, error), nullptr) << parent.RemoteName.toStdString();
        EXPECT_EQ(error, syserr::kInvalidName);
        EXPECT_TRUE(GetWNetErrorText().startsWith(QStringLiteral("WNet error=123. ")));
    }
}
