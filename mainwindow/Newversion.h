#pragma once
// The notice of a newer published version: the logo, a sentence naming the product, a link to
// the download page and one to the release notes. The links open in the user's browser and the
// notice stays open; only https addresses are ever opened, since the download page's address
// comes from the language file. Nothing is stored. Main thread only.
#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

// "Sorvane" and the build's word.
QString ProductText();
// The release notes' address.
QString ReleaseNoteUrl();

class TfNewVersion : public QDialog {
public:
    TfNewVersion(QWidget* owner, const QString& newVersionText);

    // Either link: opens its address when it is an https one.
    void llURLLinkClick(const QString& link);

    QWidget* pTop = nullptr;
    QLabel* imLogo = nullptr;
    QLabel* lNewVersion = nullptr;
    QLabel* llURL = nullptr;
    QLabel* llReleaseNote = nullptr;
    QPushButton* bOk = nullptr;

private:
    QString mNewVersionText;
};
