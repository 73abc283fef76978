#pragma once
// The application object. An exception escaping an event handler would unwind through
// Qt's event loop, which Qt does not allow: it is caught here, the loop ends, and
// RethrowPending hands it to the program entry's handlers.
#include <QApplication>

#include <exception>

class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
    // Re-throws the exception that ended the event loop, if any.
    void RethrowPending();

private:
    std::exception_ptr mPending;
};
