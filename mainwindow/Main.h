#pragma once
// The main form.
#include "mainwindow/MainDispatch.h"

#include <QMainWindow>

// Creates the main form and runs the message loop until the form closes or SIGTERM, SIGINT or
// SIGHUP ends the run the same way. The program's main file hands it to the program entry.
void RunMainWindowLoop();

class TfMain : public QMainWindow {
public:
    explicit TfMain(QWidget* parent = nullptr);
    ~TfMain() override;

    HWND Handle() const { return mDispatch.Handle(); }

private:
    TMainDispatch mDispatch;
};
