#pragma once
// The proxy dialog: the switch, host, port, user name and password that the update check's
// requests use. OK stores them in memory (the settings reach the store at exit); a port that
// is not a number from 1 to 65535 is refused before anything is stored. The password edit is
// masked and its text is never logged. Main thread only.
#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;

class TfProxy : public QDialog {
public:
    explicit TfProxy(QWidget* owner = nullptr);

    QWidget* pTop;
    QCheckBox* cbUseProxy;
    QLineEdit* leHost;
    QLineEdit* lePort;
    QLineEdit* leUsername;
    QLineEdit* lePassword;
    QPushButton* bOk;
    QPushButton* bCancel;

    void cbUseProxyClick();
    // Stores the five settings and closes with OK, or shows why the port is refused and stays.
    void bOkClick();
};
