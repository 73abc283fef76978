#pragma once
// Takes the file URLs the desktop is asked to open while it lives, in order.
#include <QObject>
#include <QStringList>
#include <QUrl>

class TUrlCatcher : public QObject {
    Q_OBJECT
public:
    TUrlCatcher();
    ~TUrlCatcher() override;
    QStringList Opened;
public Q_SLOTS:
    void Open(const QUrl& url);
};
