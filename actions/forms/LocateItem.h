#pragma once
// The box that asks for the full path of a duplicate to find among a grid's results. The grid
// shows it modally with the path of its clicked cell's file, and looks for the text it gives
// back when it closes with Accepted (Locate).
#include <QDialog>
#include <QString>

class QFileDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

class TfLocateItem : public QDialog {
public:
    // text: read now, and given the path to look for by Locate. None of the box's controls
    // carries a hint, so the main window's hint switch changes nothing here.
    TfLocateItem(QWidget* owner, bool showHints, QString& text);

    void bSearchClick();
    // The file picker, starting at the typed path; picked, its path replaces the text.
    void bSelectDirClick();

    QWidget* pTop = nullptr;
    QLabel* lPathFilename = nullptr;
    QLineEdit* lePathFilename = nullptr;
    QPushButton* bSelectDir = nullptr;
    QPushButton* bSearch = nullptr;
    QPushButton* bCancel = nullptr;
    QFileDialog* od = nullptr;

private:
    QString& mText;
};

// The text with the blanks and control characters at both ends taken off; inside, and the
// letter case, as typed: two names that differ in case are two files.
QString LocateText(const QString& typed);

// Shows the box modally; true, with the path to look for in text, when the user chose Locate.
bool ShowLocateItem(QWidget* owner, bool showHints, QString& text);
