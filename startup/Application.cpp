#include "startup/Application.h"

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        if (!mPending) mPending = std::current_exception();
        exit(1);
        return false;
    }
}

void TApplication::RethrowPending()
{
    if (mPending) {
        std::exception_ptr p = mPending;
        mPending = nullptr;
        std::rethrow_exception(p);
    }
}
