#include "startup/forms/ModalWait.h"

#include <QCoreApplication>
#include <QThread>

#include <vector>

namespace {

int gDepth = 0;
std::vector<std::function<void()>> gHeld;

bool OnMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace

TModalWait::TModalWait()
{
    Q_ASSERT(OnMainThread());
    ++gDepth;
}

TModalWait::~TModalWait()
{
    if (--gDepth > 0) return;
    std::vector<std::function<void()>> held;
    held.swap(gHeld);
    // From the event loop, not here: the code that waited must first be done with its windows.
    for (std::function<void()>& replay : held)
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(replay), Qt::QueuedConnection);
}

bool TModalWait::Active() { return gDepth > 0 && OnMainThread(); }

void TModalWait::Hold(std::function<void()> replay) { gHeld.push_back(std::move(replay)); }
