#pragma once
// Qt's accessibility switched on as a platform's screen reader switches it on, with every event
// Qt hands a reader heard here in its place: those Qt's own views send (a tree view's focus and
// selection) as well as the program's. Each is read at once, as a reader reads it: the line its
// number names through the control's reader interface. Main thread only; one at a time.
#include <QAccessible>
#include <QPointer>
#include <QString>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <utility>
#include <vector>

class TQtReaderEvents {
public:
    struct THeard {
        QAccessible::Event Type;
        QPointer<QObject> Object;
        int Child;             // the number the event gives the child; -1: the control itself
        QAccessible::Role Role; // of what the number names
        QString Name;
    };

    TQtReaderEvents()
    {
        sHeard.clear();
        mPrevious = QAccessible::installUpdateHandler(&Hear);
        QPlatformIntegration* platform = QGuiApplicationPrivate::platformIntegration();
        mPlatform = platform ? platform->accessibility() : nullptr;
        if (mPlatform) {
            mWasActive = mPlatform->isActive();
            mPlatform->setActive(true);
        }
    }
    ~TQtReaderEvents()
    {
        if (mPlatform) mPlatform->setActive(mWasActive);
        QAccessible::installUpdateHandler(mPrevious);
        sHeard.clear();
    }
    TQtReaderEvents(const TQtReaderEvents&) = delete;
    TQtReaderEvents& operator=(const TQtReaderEvents&) = delete;

    // Whether Qt now tells a reader anything (false where the platform has no accessibility).
    static bool Listening() { return QAccessible::isActive(); }
    static std::vector<THeard> Take() { return std::exchange(sHeard, {}); }

private:
    static void Hear(QAccessibleEvent* event)
    {
        THeard heard{event->type(), event->object(), event->child(), QAccessible::NoRole, {}};
        if (QAccessibleInterface* named = event->accessibleInterface()) {
            heard.Role = named->role();
            heard.Name = named->text(QAccessible::Name);
        }
        sHeard.push_back(std::move(heard));
    }
    static inline std::vector<THeard> sHeard;
    QAccessible::UpdateHandler mPrevious = nullptr;
    QPlatformAccessibility* mPlatform = nullptr;
    bool mWasActive = false;
};
