#include "actions/forms/Rename1Item.h"

#include "actions/RenameItem.h"
#include "foundation/DialogColors.h"
#include "foundation/Lang.h"
#include "foundation/TextIds.h"
#include "foundation/forms/LibGenWindow.h"
#include "foundation/MsgDlg.h"
#include "foundation/forms/PlainText.h"
#include "platform/SysError.h"
#include "scan/ScanItem.h"

#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

TfRename1Item::TfRename1Item(QWidget* owner, TScanItem* item)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint),
      mItem(item)
{
    setFixedSize(537, 120);
    pTop = new QWidget(this);
    pTop->setGeometry(0, 0, 537, 65);
    lFilename = NewPlainLabel(pTop);
    lFilename->setGeometry(8, 24, 114, 17);
    lFilename->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    eFilename = new QLineEdit(pTop);
    eFilename->setGeometry(130, 20, 394, 24);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(12);
    eFilename->setFont(font);
    bRename = new QPushButton(this);
    bRename->setGeometry(356, 80, 80, 27);
    bRename->setDefault(true);
    bCancel = new QPushButton(this);
    bCancel->setGeometry(444, 80, 80, 27);
    // A refused name keeps the box open with what was typed, to be corrected or cancelled.
    connect(bRename, &QPushButton::clicked, this, [this] {
        if (bRenameClick()) accept();
    });
    connect(bCancel, &QPushButton::clicked, this, &QDialog::reject);

    setWindowTitle(TLang::GetText(textid::kRenameCaption));
    lFilename->setText(TLang::GetText(textid::kFileName));
    bRename->setText(TLang::GetText(textid::kRename));
    bCancel->setText(TLang::GetText(textid::kCancel));
    SetBackgroundColour(pTop, ColorMsgBoxTopBack);
    SetBackgroundColour(this, ColorMsgBoxBottomBack);

    // The base name selected: all before the last dot, the whole name without one.
    const QString& name = *item->FileName;
    eFilename->setText(name);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    eFilename->setSelection(0, int(dot < 0 ? name.size() : dot));
}

bool TfRename1Item::bRenameClick()
{
    const int32_t code = RenameScannedItem(mItem, eFilename->text());
    if (code == syserr::kSuccess) return true;
    // Why, where the name was not the reason: the file is another one or gone since the search.
    QString text = TLang::GetText(textid::kNotRenamed);
    if (code != syserr::kInvalidName) text += QStringLiteral("\r\n\r\n") + syserr::ErrorText(code);
    ShowMsgDlg(text, MsgDlgKind::Error);
    eFilename->setFocus();
    return false;
}
