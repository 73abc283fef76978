/*
 * Tests the update check, the installation report and the usage report against a local HTTP
 * service. The fixture's Start sets the start counter, runs both routines with a chosen clock and
 * build number, and waits for the answers; the settings carry over from one Start to the next, so
 * a test can play a series of program starts. Requests go through a wrapper that counts those
 * still unanswered in a global, which is how a test knows that the effects are complete. The last
 * two tests run the real main window, one of them with a server that holds its answers back.
 */
#include "mainwindow/UpdateCheck.h"

#include "mainwindow/Main.h"

#include "foundation/ProgramConfig.h"
#include "settings/Settings.h"
#include "startup/Http.h"
#include "startup/InitExeSteps.h"
#include "support/LogCapture.h"
#include "support/Patience.h"
#include "support/ServiceFake.h"
#include "support/SourceDir.h"
#include "support/TempDir.h"
#include "support/WaitWithEvents.h"

#include <QCheckBox>
#include <QMouseEvent>
#include <QMutex>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

namespace {

constexpr uint32_t kDay = 86400;

// Requests sent through the window's seam whose callbacks have not run yet.
int gUnanswered = 0;

TServiceRequests Counted(TServiceRequests service)
{
    // The capture copies the original function before the assignment replaces it, so the wrapper
    // calls the original and not itself.
    service.Request = [request = service.Request](const QString& path, const QByteArray& key, QObject* context,
                                                  TServiceDone done) {
        // Counted before the request is passed on, so an answer delivered during the call itself
        // cannot take the counter below zero.
        ++gUnanswered;
        request(path, key, context, [done](int32_t result, const QString& response) {
            // Lowered before the caller's callback runs. The callback may be empty, and the answer
            // still counts.
            --gUnanswered;
            if (done) done(result, response);
        });
    };
    return service;
}

// Until every request sent has had its answer dealt with.
void WaitForAnswers()
{
    // Returns at once when nothing was sent, since the counter is then already zero. Events are
    // processed meanwhile, so the answers can arrive on this thread.
    EXPECT_TRUE(WaitWithEvents([] { return gUnanswered == 0; }, kHangMs));
}
constexpr uint32_t kInstalled = 1700000000; // the settings' creation, UTC seconds

// The service on this machine: it answers the update path with the version it is told to
// announce, and every other path with an empty report answer; it keeps the paths asked.
class TService {
public:
    // Hands its requests into slot for as long as it lives.
    explicit TService(TServiceRequests& slot)
        : mServer([this](const QByteArray& head) {
              const QByteArray target = RequestTarget(head);
              // The lock covers the answer and the target list, which the handler shares with the
              // methods the test calls.
              QMutexLocker guard(&mLock);
              mTargets << target;
              if (target.contains(UnicodeToAnsi(updatecheck::UpdatePath())))
                  return HttpAnswer(ValidBody(mUpdateAnswer, QByteArray()));
              return HttpAnswer(ValidBody(QString(), http::ServiceKey()));
          }),
          mHttp(mServer.Base()),
          mSlot(slot)
    {
        // The slot now holds a lambda that points at this object's mHttp, so the slot must not be
        // used after the destructor, which empties it. The slot is kept by reference and must
        // itself outlive the service.
        mSlot = Counted(ServiceRequestsOf([this] { return &mHttp; }));
    }
    ~TService() { mSlot = {}; }

    void Announce(const QString& state, const QString& version)
    {
        // Encloses the two values in the tags the check looks for. The answer stays in force for
        // later requests until it is replaced.
        QMutexLocker guard(&mLock);
        mUpdateAnswer = EncloseInTags(state, updatecheck::StateField()) + EncloseInTags(version, updatecheck::VersionField());
    }
    void AnswerWith(const QString& response)
    {
        QMutexLocker guard(&mLock);
        mUpdateAnswer = response;
    }
    // The paths asked since the last call ("install", "update", "usage"), and their targets.
    QStringList TakePaths()
    {
        QMutexLocker guard(&mLock);
        QStringList paths;
        for (const QByteArray& target : std::as_const(mTargets)) {
            // Cuts the service path off the front and the parameters off the end, so
            // "install&P0=..." becomes "install". Without an '&', indexOf gives -1, and left(-1)
            // returns the whole string.
            const QString path = QString::fromLatin1(target).mid(http::ServicePath().size());
            paths << path.left(path.indexOf(QLatin1Char('&')));
        }
        // In the order of their paths: the requests are under way together.
        paths.sort();
        // The exchange empties the list under the lock, so the next call reports only newer
        // requests. The targets are sorted too, which puts the installation report before the
        // update check when both were asked.
        mLastTargets = std::exchange(mTargets, {});
        std::sort(mLastTargets.begin(), mLastTargets.end());
        return paths;
    }
    QList<QByteArray> LastTargets() const { return mLastTargets; }

private:
    // The order of the members matters. The server's handler uses the lock and the lists, so they
    // are built before the server and destroyed after it, and mHttp needs the server's address
    // when it is built.
    QMutex mLock;
    QString mUpdateAnswer;
    QList<QByteArray> mTargets;
    QList<QByteArray> mLastTargets;
    TTestServer mServer;
    THttp mHttp;
    TServiceRequests& mSlot;
};

class UpdateCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetProgramConfigPath(TestSourceDir() + QStringLiteral("/resources/sorvane.conf"));
        // The settings are global to the process, so each test begins with no starts, no check
        // made, no version remembered and no usage report sent.
        settings::NumStarts = 0;
        settings::LastCheckUpdate = 0;
        settings::LastCheckUpdateVersion = QString();
        // The usage report's waiting time is measured from this installation time.
        settings::FRD = static_cast<int32_t>(kInstalled);
        settings::SNDFUS = 0;
        settings::ProxyON = 0;
    }
    void TearDown() override { SetProgramConfigPath(QString()); }

    // One start's first activation: the start counter, then both routines as the window runs them.
    void Start(int32_t number, uint32_t now, bool enabled = true, int build = 1)
    {
        settings::NumStarts = number;
        TUpdateCheck check;
        check.Enabled = enabled;
        check.Now = now;
        check.BuildNumber = build;
        check.ShowNotice = [this](const QString& version) { Shown << version; };
        // The requests must be in place before Start is called, either through a TService or by
        // direct assignment.
        check.Service = Requests;
        CheckNewVersion(check);
        StatNewZqmInstall(check);
        // Waiting here means that notices, settings and log entries caused by the answers are
        // there when Start returns.
        WaitForAnswers();
    }

    QStringList Shown;
    // What the checks ask through.
    TServiceRequests Requests;
};

QStringList StepEntries(const QStringList& records, const char* function)
{
    QStringList steps;
    for (const QString& r : records) {
        // Matches the function name together with its quotes, so a longer name that merely starts
        // the same is not taken for it.
        if (!r.contains(QStringLiteral("Fct:\"") + QLatin1String(function) + QLatin1Char('"'))) continue;
        if (r.contains(QStringLiteral("Desc: Begin Step "))) steps << QStringLiteral("Begin");
        if (r.contains(QStringLiteral("Desc: End Step "))) steps << QStringLiteral("End");
    }
    return steps;
}

} // namespace

TEST_F(UpdateCheck, StartsDaysAndVersionsDecideWhatIsAskedAndShown)
{
    // The service stays alive for the whole table, so an announced version holds over the steps
    // that pass null.
    TService service(Requests);
    service.Announce(QStringLiteral("1"), QStringLiteral("8.2"));
    const uint32_t t0 = kInstalled + 10 * kDay;
    // The steps build on one another and cannot be reordered. The third start asks and shows 8.2;
    // one day later is too soon to ask again; at six days the check is due, but 8.2 was already
    // shown. Then 8.001 and 7.9 are not newer than the running version, while 8.10 is.
    const struct {
        const char* name;
        int32_t start;
        uint32_t now;
        const char* announced; // null: as before
        QStringList paths;
        QStringList shown;
    } steps[] = {
        {"first start", 1, t0, nullptr, {}, {}},
        {"second start", 2, t0, nullptr, {}, {}},
        {"third start: check and installation report", 3, t0, nullptr, {"install", "update"}, {"8.2"}},
        {"a day later: no check", 4, t0 + kDay, nullptr, {}, {}},
        {"six days later, 8.2 again: asked, not shown", 5, t0 + 6 * kDay, nullptr, {"update"}, {}},
        {"the running version", 6, t0 + 12 * kDay, "8.001", {"update"}, {}},
        {"an older one", 7, t0 + 18 * kDay, "7.9", {"update"}, {}},
        {"a newer one", 8, t0 + 24 * kDay, "8.10", {"update"}, {"8.10"}},
        {"a clock gone back: checks", 9, t0, "9.0", {"update"}, {"9.0"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.announced) service.Announce(QStringLiteral("1"), QLatin1String(step.announced));
        // Cleared for each step, so a notice from an earlier one cannot satisfy a later one.
        Shown.clear();
        Start(step.start, step.now);
        EXPECT_EQ(service.TakePaths(), step.paths);
        EXPECT_EQ(Shown, step.shown);
    }
    EXPECT_EQ(settings::LastCheckUpdateVersion.Get(), QStringLiteral("9.0"));
    // The last step's clock lies 24 days before the previous check. The earlier time is stored, so
    // later intervals count from the clock as it now stands.
    EXPECT_EQ(static_cast<uint32_t>(settings::LastCheckUpdate.load()), t0);
}

TEST_F(UpdateCheck, TheInstallationReportCarriesTheVersionScrambledWithTheKey)
{
    TService service(Requests);
    // State "0" announces nothing newer, although a higher version stands beside it.
    service.Announce(QStringLiteral("0"), QStringLiteral("8.2"));
    Start(3, kInstalled);
    // An ASSERT, because the indexes 0 and 1 used below need both targets to be there.
    ASSERT_EQ(service.TakePaths(), (QStringList{"install", "update"}));
    const QList<QByteArray> targets = service.LastTargets();
    EXPECT_FALSE(targets[1].contains("&P")); // the update check sends nothing
    const QUrlQuery query(QUrl::fromEncoded(targets[0]));
    const QByteArray sent = query.queryItemValue(QStringLiteral("P0")).toLatin1();
    EXPECT_NE(sent, http::ScrambleValue(updatecheck::ReportValue(), QByteArray())); // the key is used
    // The report is the version between an opening and a closing tag. Inserting '/' at position 1
    // makes the closing one, as "<x>" becomes "</x>".
    EXPECT_EQ(UnscrambleParam(sent, http::ServiceKey()),
              QStringLiteral("%1%2%3").arg(updatecheck::ReportTag(), QStringLiteral("8.001"),
                                           updatecheck::ReportTag().insert(1, QLatin1Char('/'))));
}

TEST_F(UpdateCheck, TheUsageReportGoesOnceFromTheSecondBuild)
{
    TService service(Requests);
    service.Announce(QStringLiteral("0"), QString());
    const uint32_t now = kInstalled + 100 * kDay;
    // The first three rows each miss one condition: the build is still the first, only 89 days
    // have passed, or it is the 49th start. The fourth meets them all, and the fifth would too,
    // but SNDFUS already says the report was sent.
    const struct {
        const char* name;
        int32_t start;
        uint32_t now;
        int build;
        QStringList paths;
        int32_t sent;
    } steps[] = {
        {"first build", 50, now, 1, {}, 0},
        {"89 days after installing", 50, kInstalled + 89 * kDay, 2, {}, 0},
        {"49th start", 49, now, 2, {}, 0},
        {"50th start after 100 days", 50, now, 2, {"usage"}, 1},
        {"51st start", 51, now, 2, {}, 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // With the last check set to this very moment no time has passed, so the update check
        // stays out of the expected paths.
        settings::LastCheckUpdate = static_cast<int32_t>(step.now); // no update check
        Start(step.start, step.now, true, step.build);
        EXPECT_EQ(service.TakePaths(), step.paths);
        EXPECT_EQ(settings::SNDFUS.load(), step.sent);
    }
}

TEST_F(UpdateCheck, UntickedNothingIsContacted)
{
    TService service(Requests);
    service.Announce(QStringLiteral("1"), QStringLiteral("8.2"));
    // This start is ticked and sends its two requests, which shows that the service can be reached
    // and that the silence afterwards comes from the switch.
    Start(3, kInstalled);
    // Start, age and build would all allow the usage report here.
    Start(50, kInstalled + 100 * kDay, false, 2);
    // Set back to zero so that an update check would be due at the next start. It must still be
    // zero at the end, since a check that was not made may not be recorded either.
    settings::LastCheckUpdate = 0;
    Start(3, kInstalled, false);
    EXPECT_EQ(service.TakePaths(), (QStringList{"install", "update"})); // the first start's only
    EXPECT_EQ(settings::SNDFUS.load(), 0);
    EXPECT_EQ(settings::LastCheckUpdate.load(), 0);
}

TEST_F(UpdateCheck, StepEntriesLackTheirEndWhenTheCheckStopsEarly)
{
    TService service(Requests);
    // A missing "End" is how the log shows that the check stopped before its last step. The
    // installation routine runs after it and completes its own step in all three cases, whatever
    // became of the check.
    const struct {
        const char* name;
        int32_t start;
        const char* state;
        QStringList check;
    } cases[] = {
        {"too early", 2, "1", {"Begin"}},
        {"no newer version", 3, "0", {"Begin"}},
        {"a newer version", 3, "1", {"Begin", "End"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.Announce(QLatin1String(c.state), QStringLiteral("8.2"));
        // Both values go back to their defaults, otherwise the second and third case would not be
        // due and 8.2 could count as already shown.
        settings::LastCheckUpdate = 0;
        settings::LastCheckUpdateVersion = QString();
        // Created inside the loop, so the records belong to this case alone.
        TLogCapture log;
        Start(c.start, kInstalled);
        const QStringList records = log.Entries();
        EXPECT_EQ(StepEntries(records, "CheckNewVersion"), c.check);
        EXPECT_EQ(StepEntries(records, "StatNewZqmInstall"), (QStringList{"Begin", "End"}));
    }
}

TEST_F(UpdateCheck, BadAnswersShowNothingAndAreLogged)
{
    TService service(Requests);
    // Two answers lack a field and two have a version that cannot be used. In the last one the
    // major part, 99999999999, is larger than an unsigned 32-bit number can hold (4294967295).
    const struct {
        const char* name;
        QString response;
        const char* logged;
    } cases[] = {
        {"no fields", QStringLiteral("nothing here"), "Update answer incomplete"},
        {"no version field", EncloseInTags(QStringLiteral("1"), updatecheck::StateField()), "Update answer incomplete"},
        {"not digits.digits", EncloseInTags(QStringLiteral("1"), updatecheck::StateField()) +
                                  EncloseInTags(QStringLiteral("9.1beta"), updatecheck::VersionField()),
         "Update answer's version ignored"},
        {"too long for a number", EncloseInTags(QStringLiteral("1"), updatecheck::StateField()) +
                                      EncloseInTags(QStringLiteral("99999999999.1"), updatecheck::VersionField()),
         "Update answer's version ignored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.AnswerWith(c.response);
        settings::LastCheckUpdate = 0;
        TLogCapture log;
        Shown.clear();
        Start(3, kInstalled);
        EXPECT_TRUE(Shown.isEmpty());
        // An unusable version must not be remembered either, or it would take part in later
        // comparisons.
        EXPECT_EQ(settings::LastCheckUpdateVersion.Get(), QString());
        // Exactly one warning is expected, so a repeated message fails as well as a missing one.
        EXPECT_EQ(log.Of(QStringLiteral("Warning")).filter(QLatin1String(c.logged)).size(), 1);
    }
}

TEST_F(UpdateCheck, AnUnreachableOrSilentServiceShowsNothingAndLetsTheWindowGoOn)
{
    TTestServer silent([](const QByteArray&) { return QByteArray(); }); // never answers
    // Two different failures: the closed port refuses the connection, while the silent server
    // accepts it and leaves the request to run into its time-out.
    for (const QString& base : {QStringLiteral("http://127.0.0.1:") + QString::number(ClosedPort()), silent.Base()}) {
        SCOPED_TRACE(base.toStdString());
        THttp http(base);
        // Shortened to 300 ms so that the silent case ends quickly.
        http.SetTimeout(300);
        Requests = Counted(ServiceRequestsOf([&] { return &http; }));
        settings::LastCheckUpdate = 0;
        Shown.clear();
        TLogCapture log;
        Start(3, kInstalled + kDay); // the request ends within its time-out
        // The requests refer to this iteration's http object, so they are dropped before it is
        // destroyed.
        Requests = {};
        EXPECT_TRUE(Shown.isEmpty());
        // The time of the check is stored although no answer came, so a service that is down is
        // not asked again at the very next start.
        EXPECT_EQ(static_cast<uint32_t>(settings::LastCheckUpdate.load()), kInstalled + kDay);
        // The request object logs the failure (its own tests); the check ends its step.
        EXPECT_EQ(StepEntries(log.Entries(), "CheckNewVersion"), (QStringList{"Begin", "End"}));
    }
}

// What a user meets: a newer version published, and one notice at the window's first activation.
TEST_F(UpdateCheck, TheWindowsFirstActivationShowsOneNotice)
{
    TService service(Requests);
    service.Announce(QStringLiteral("1"), QStringLiteral("8.2"));
    TTestDir dir;
    // The window takes its requests from the startup structure, so they are filled in before it is
    // built.
    TMainStartup startup;
    startup.ServiceRequests = Requests;
    TfMain main(nullptr, dir.File(QStringLiteral("settings")), startup);
    // Swallows the delayed messages, so the start tip does not appear during the test.
    main.PostDelayed = [](uint32_t, uintptr_t, int) { return true; };
    main.UnixClock = [] { return kInstalled + kDay; };
    main.ShowNewVersion = [this](const QString& version) { Shown << version; };
    main.Pages().cbCheckNewVersion->setChecked(true);
    // The third start is the one at which both the check and the installation report go out.
    settings::NumStarts = 3;
    main.FormActivate();
    // A second activation in the same run must add neither a request nor a notice.
    main.FormActivate();
    WaitForAnswers();
    EXPECT_EQ(Shown, QStringList{QStringLiteral("8.2")});
    EXPECT_EQ(service.TakePaths(), (QStringList{"install", "update"}));
}

// A service that accepts and never answers, as a proxy that holds the connection: the first
// activation returns with both requests under way, the window handles a click while they wait,
// and the update check's answer, when it comes at last, shows its notice.
TEST_F(UpdateCheck, TheWindowAnswersWhileTheServiceHoldsBothRequests)
{
    // In the test's thread: it answers only when the test says so.
    QTcpServer server;
    // Port 0 lets the system choose a free one, which is read back below.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    std::map<QTcpSocket*, QByteArray> received;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            // Creates an empty entry, so the connection is listed even before its first bytes
            // arrive.
            received[socket];
            // A request may come in several pieces, so the bytes are gathered for each socket.
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [&received, socket] { received[socket] += socket->readAll(); });
        }
    });
    const auto heads = [&] {
        int complete = 0;
        // A blank line ends an HTTP head, so a request counts once its head is complete.
        for (const auto& [socket, bytes] : received) complete += bytes.contains("\r\n\r\n") ? 1 : 0;
        return complete;
    };
    THttp http(QStringLiteral("http://127.0.0.1:") + QString::number(server.serverPort()));
    // The test relies on the default time-out, so that it is the held service and not a shortened
    // limit that keeps the requests open.
    ASSERT_EQ(http.Timeout(), http::kDefaultTimeoutMs);
    TMainStartup startup;
    startup.ServiceRequests = Counted(ServiceRequestsOf([&] { return &http; }));
    {
        // The inner block destroys the window while one request is still pending, with http and
        // the server outliving it.
        TTestDir dir;
        TfMain main(nullptr, dir.File(QStringLiteral("settings")), startup);
        main.PostDelayed = [](uint32_t, uintptr_t, int) { return true; };
        main.UnixClock = [] { return kInstalled + kDay; };
        main.ShowNewVersion = [this](const QString& version) { Shown << version; };
        QCheckBox* box = main.Pages().cbCheckNewVersion;
        box->setChecked(true);
        settings::NumStarts = 3;

        main.show();
        main.FormActivate();
        // No events have been processed since FormActivate returned, so two pending requests mean
        // that it did not wait for an answer.
        EXPECT_EQ(http.Pending(), 2) << "the first activation waited for the service";
        ASSERT_TRUE(WaitWithEvents([&] { return heads() == 2; }, kHangMs));

        // A click as the user's, through the event loop, on the box's page brought to the front.
        for (QWidget* page = box; page->parentWidget(); page = page->parentWidget())
            if (auto* pages = qobject_cast<QStackedWidget*>(page->parentWidget())) pages->setCurrentWidget(page);
        ASSERT_TRUE(box->isVisible());
        QStyleOptionButton option;
        option.initFrom(box);
        // Aims at the middle of the indicator, because the box may be wider than the part that
        // reacts to a click.
        const QPointF at = QRectF(box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box)).center();
        const QPointF global = box->mapToGlobal(at);
        // Posted and not delivered directly, so the click takes effect only if the event loop is
        // running while the requests wait.
        QCoreApplication::postEvent(box, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton,
                                                         Qt::LeftButton, Qt::NoModifier));
        // On a release the set of buttons still held is empty, hence NoButton as the second button
        // argument.
        QCoreApplication::postEvent(box, new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton,
                                                         Qt::NoButton, Qt::NoModifier));
        ASSERT_TRUE(WaitWithEvents([&] { return !box->isChecked(); }, kHangMs));
        // The click was handled with both requests still open, and nothing has been shown yet.
        EXPECT_EQ(http.Pending(), 2);
        EXPECT_TRUE(Shown.isEmpty());

        // The update check's answer, late.
        const QByteArray update = UnicodeToAnsi(http::ServicePath() + updatecheck::UpdatePath());
        const QString answer = EncloseInTags(QStringLiteral("1"), updatecheck::StateField()) +
                               EncloseInTags(QStringLiteral("8.2"), updatecheck::VersionField());
        // The request line has a space on each side of its target, so the match takes the exact
        // update path and leaves the installation report unanswered.
        for (const auto& [socket, bytes] : received)
            if (bytes.contains(" " + update + " ")) socket->write(HttpAnswer(ValidBody(answer, QByteArray())));
        ASSERT_TRUE(WaitWithEvents([&] { return !Shown.isEmpty(); }, kHangMs));
        EXPECT_EQ(Shown, QStringList{QStringLiteral("8.2")});
        EXPECT_EQ(http.Pending(), 1) << "the installation report is still held";
    }
    // The counter is global, so without this reset a later test's WaitForAnswers would wait for an
    // answer that cannot arrive.
    gUnanswered = 0; // the held report's answer never comes
}
