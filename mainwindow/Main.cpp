#include "mainwindow/Main.h"

#include "foundation/Logs.h"

TfMain::TfMain(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Sorvane"));
    resize(1024, 700);
    if (auto logs = GetLogs()) logs->SetWindow(mDispatch.Handle());
}

TfMain::~TfMain()
{
    if (auto logs = GetLogs()) logs->SetWindow(0);
}
