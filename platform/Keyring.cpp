/*
 * Turns QtKeychain's asynchronous jobs into blocking calls behind a replaceable interface. Each
 * operation builds a job on the stack and passes it to one shared runner, which waits in a local
 * event loop for the job or a timer and reduces the outcome to three results. Callers get the
 * installed keyring if there is one, else the built-in one.
 */
#include "platform/Keyring.h"

#include <QDBusConnection>
#include <QEventLoop>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <atomic>

namespace {

// A keyring that does not answer within this time counts as absent.
constexpr int kTimeoutMs = 10000;

class TSecretServiceKeyring final : public IKeyring {
public:
    explicit TSecretServiceKeyring(const QString& service) : mService(service) {}

    TKeyringResult Read(const QString& key, QString& secret) override
    {
        QKeychain::ReadPasswordJob job(mService);
        job.setKey(key);
        const TKeyringResult result = Run(job);
        // On any other result the caller's string is left as it was.
        if (result == TKeyringResult::Ok) secret = job.textData();
        return result;
    }

    TKeyringResult Write(const QString& key, const QString& secret) override
    {
        QKeychain::WritePasswordJob job(mService);
        job.setKey(key);
        job.setTextData(secret);
        return Run(job);
    }

    TKeyringResult Remove(const QString& key) override
    {
        QKeychain::DeletePasswordJob job(mService);
        job.setKey(key);
        const TKeyringResult result = Run(job);
        return result == TKeyringResult::NotFound ? TKeyringResult::Ok : result;
    }

private:
    static TKeyringResult Run(QKeychain::Job& job)
    {
        // No session bus (a console login, CI): nothing could answer, so do not wait for it.
        if (!QDBusConnection::sessionBus().isConnected()) return TKeyringResult::Unavailable;
        // The job lives on the caller's stack, so it must not delete itself when it finishes.
        job.setAutoDelete(false);
        job.setInsecureFallback(false); // never a clear-text copy in a settings file
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        // Tells a finished job from a timeout, since both end the loop through quit.
        bool finished = false;
        QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
            finished = true;
            loop.quit();
        });
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(kTimeoutMs);
        job.start();
        // A job may finish inside start(); its quit then comes before the loop runs and has no
        // effect, so entering the loop would wait out the whole timeout.
        if (!finished) loop.exec(QEventLoop::ExcludeUserInputEvents);
        if (!finished) return TKeyringResult::Unavailable;
        switch (job.error()) {
        case QKeychain::NoError: return TKeyringResult::Ok;
        case QKeychain::EntryNotFound: return TKeyringResult::NotFound;
        // A refusal or any other error looks the same to the caller as a missing keyring.
        default: return TKeyringResult::Unavailable;
        }
    }

    QString mService;
};

// Not owned: whoever installs a keyring keeps it alive until it is replaced. The atomic covers the
// pointer, not the calls made through it.
std::atomic<IKeyring*> gInstalled{nullptr};

} // namespace

IKeyring& GetKeyring()
{
    if (IKeyring* installed = gInstalled.load()) return *installed;
    // Built on the first call that finds nothing installed, then kept for the rest of the run.
    static TSecretServiceKeyring users(QStringLiteral("Sorvane"));
    return users;
}

// Passing the returned pointer back in restores the earlier state, also when it is null.
IKeyring* SetKeyring(IKeyring* keyring) { return gInstalled.exchange(keyring); }
