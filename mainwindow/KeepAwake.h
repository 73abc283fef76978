#pragma once
// Keeping the system awake while files are identified or compared: each request takes, or
// renews, a systemd-logind "idle" inhibitor lock, which lapses when no request follows within
// its lifetime. Without a system bus nothing happens. Requests come from any thread.
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <mutex>

class IKeepAwake {
public:
    virtual ~IKeepAwake() = default;
    virtual void Request() = 0;
};

class TLogindKeepAwake final : public QObject, public IKeepAwake {
public:
    // Built on the main thread, whose loop lets the lock lapse.
    explicit TLogindKeepAwake(int lifetimeMs = 30000);
    ~TLogindKeepAwake() override;
    void Request() override;
    bool Held() const;

private:
    void Release();

    mutable std::mutex mLock; // guards mFd
    int mFd = -1;
    QTimer mLapse;
};
