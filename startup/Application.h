#pragma once
// The application object. An exception escaping an event handler is reported (one log entry,
// one error box) and the program goes on, as the user can still save their work. Should the
// report itself fail, the event loop ends and RethrowPending hands the exception to the
// program entry's handlers.
//
// While the main thread waits in a local event loop (TModalWait), closes and deferred deletes
// of windows are held back and replayed when the wait ends.
#include <QApplication>

#include <exception>

class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
    // Re-throws the exception that ended the event loop, if any.
    void RethrowPending();
    // True while an exception that escaped an event handler is being reported (its box shown).
    bool Reporting() const { return mReporting; }

private:
    void Report(std::exception_ptr error);

    std::exception_ptr mPending;
    bool mReporting = false;
};
