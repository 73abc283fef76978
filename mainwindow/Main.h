#pragma once
// The main form.
#include "mainwindow/MainDispatch.h"

#include <QMainWindow>

class TfMain : public QMainWindow {
public:
    explicit TfMain(QWidget* parent = nullptr);
    ~TfMain() override;

    HWND Handle() const { return mDispatch.Handle(); }

private:
    TMainDispatch mDispatch;
};
