#pragma once
// The search's progress on the program's launcher entry: the desktop's dock or task bar reads
// the com.canonical.Unity.LauncherEntry "Update" signal from the session bus. Without a session
// bus (or when not asked for) the object holds no connection and every call does nothing; the
// signals' delivery is never checked. Main thread only.
#include "platform/Messages.h"

#include <QDBusConnection>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

// Where the launcher properties go: one "Update" signal per call.
class ILauncherEntry {
public:
    virtual ~ILauncherEntry() = default;
    virtual void Update(const QVariantMap& properties) = 0;
};

// The program's entry on the session bus; null when there is no session bus.
std::unique_ptr<ILauncherEntry> ConnectLauncherEntry(const QString& appUri);
// The entry on a given bus; null when that bus is not connected.
std::unique_ptr<ILauncherEntry> LauncherEntryOn(const QDBusConnection& bus, const QString& appUri);
// "application://<program file name>.desktop", the id the desktop knows the program by.
QString LauncherAppUri();

using TLauncherConnect = std::function<std::unique_ptr<ILauncherEntry>()>;

class TTaskbarProgress {
public:
    // With enabled set the entry is connected and its bar cleared until a value comes.
    TTaskbarProgress(HWND window, bool enabled,
                     TLauncherConnect connect = [] { return ConnectLauncherEntry(LauncherAppUri()); });
    ~TTaskbarProgress();
    TTaskbarProgress(const TTaskbarProgress&) = delete;
    TTaskbarProgress& operator=(const TTaskbarProgress&) = delete;

    // A percentage; values outside 0..100 are held to that range.
    void SetProgress(int32_t value);
    // Hides the bar and drops the connection; later calls do nothing.
    void Release();

    HWND Window() const { return mWindow; }
    bool IsConnected() const { return mEntry != nullptr; }
    // The last value asked for (held to 0..100), connected or not; -1 before any.
    int32_t Last() const { return mLast; }

private:
    HWND mWindow;
    std::unique_ptr<ILauncherEntry> mEntry;
    int32_t mLast = -1;
};
