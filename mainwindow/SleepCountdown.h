#pragma once
// The sleep count-down: a small window, always on top and not modal, that counts 60 seconds
// down in its message once a second and then puts the system to sleep through the power
// actions (logind's Suspend); Cancel closes it and nothing is suspended. It frees itself in
// both cases. Main thread only.
#include <QDialog>
#include <QString>

#include <cstdint>

class QLabel;
class QPushButton;
class QTimer;
class QWidget;

class TfSleepMode : public QDialog {
public:
    // The templates hold "%0%" for the seconds left; the second one, when given, reads for one
    // second.
    TfSleepMode(QWidget* owner, const QString& messageTemplate, const QString& oneSecondTemplate = QString());

    void UpdateSleepMessage();
    // One second has passed.
    void tTimerTimer();
    void bCancelClick();
    int32_t SecondsLeft() const { return mSecondsLeft; }

    QPushButton* bCancel = nullptr;
    QWidget* pTop = nullptr;
    QLabel* iIcon = nullptr;
    QLabel* lMessage = nullptr;
    QTimer* tTimer = nullptr;

private:
    QString mTemplate;
    QString mOneSecondTemplate;
    int32_t mSecondsLeft = 60;
};
