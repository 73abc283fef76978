#pragma once
// The box that gives one duplicate a new name in its own folder. The grid shows it modally for
// the item of its clicked cell and repaints itself when it closes with Accepted, which a done
// rename gives; a refused one says why and leaves the box open with the typed name.
#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class TScanItem;

class TfRename1Item : public QDialog {
public:
    TfRename1Item(QWidget* owner, TScanItem* item);

    // True when the file was renamed.
    bool bRenameClick();

    QWidget* pTop = nullptr;
    QLabel* lFilename = nullptr;
    QLineEdit* eFilename = nullptr;
    QPushButton* bRename = nullptr;
    QPushButton* bCancel = nullptr;

private:
    TScanItem* mItem;
};
