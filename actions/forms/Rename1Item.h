#pragma once
// The box that gives one duplicate a new name in its own folder. The grid shows it modally for
// the item of its clicked cell and repaints itself when it closes with Accepted, which Rename
// always gives, a failed rename included (the box has said why).
#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class TScanItem;

class TfRename1Item : public QDialog {
public:
    TfRename1Item(QWidget* owner, TScanItem* item);

    void bRenameClick();

    QWidget* pTop = nullptr;
    QLabel* lFilename = nullptr;
    QLineEdit* eFilename = nullptr;
    QPushButton* bRename = nullptr;
    QPushButton* bCancel = nullptr;

private:
    TScanItem* mItem;
};
