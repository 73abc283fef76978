/*
 * Shows a fixed-size modal box with one path to edit and hands the edited path back through a
 * string the caller lends it. The constructor copies that string into the edit and keeps a
 * reference to it, so the string must outlive the box. Locate writes the trimmed text through the
 * reference before it accepts; Cancel rejects and leaves the string as it came.
 */
#include "actions/forms/LocateItem.h"

#include "foundation/Lang.h"
#include "foundation/TextIds.h"
#include "foundation/forms/LibGenWindow.h"
#include "foundation/forms/PlainText.h"

#include <QFileDialog>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// The space and the controls below it pass the first test; the category adds U+007F to U+009F. A
// no-break space, U+00A0, passes neither and stays.
bool IsBlankOrControl(QChar c) { return c.unicode() <= 0x20 || c.category() == QChar::Other_Control; }

} // namespace

QString LocateText(const QString& typed)
{
    // The span [from, to) shrinks from both ends. Text of blanks alone ends with from == to and
    // gives an empty string; " a b " ends with 1 and 4 and gives "a b".
    qsizetype from = 0, to = typed.size();
    while (from < to && IsBlankOrControl(typed[from])) ++from;
    while (to > from && IsBlankOrControl(typed[to - 1])) --to;
    return typed.mid(from, to - from);
}

TfLocateItem::TfLocateItem(QWidget* owner, [[maybe_unused]] bool showHints, QString& text)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), mText(text)
{
    setFixedSize(599, 125);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    setFont(font);
    pTop = new QWidget(this);
    pTop->setGeometry(0, 0, 599, 65);
    lPathFilename = NewPlainLabel(pTop);
    lPathFilename->setGeometry(16, 8, 521, 15);
    lePathFilename = new QLineEdit(pTop);
    lePathFilename->setGeometry(16, 26, 521, 24);
    QFont editFont(QStringLiteral("Tahoma"));
    editFont.setPixelSize(12);
    lePathFilename->setFont(editFont);
    lPathFilename->setBuddy(lePathFilename);
    bSelectDir = new QPushButton(QStringLiteral("..."), pTop);
    bSelectDir->setGeometry(545, 26, 24, 24);
    bSearch = new QPushButton(this);
    bSearch->setGeometry(418, 84, 80, 27);
    bSearch->setDefault(true);
    bCancel = new QPushButton(this);
    bCancel->setGeometry(506, 84, 80, 27);
    od = new QFileDialog(this);
    od->setFileMode(QFileDialog::ExistingFile);
    od->setOption(QFileDialog::DontUseNativeDialog);
    connect(bSelectDir, &QPushButton::clicked, this, &TfLocateItem::bSelectDirClick);
    connect(bSearch, &QPushButton::clicked, this, [this] {
        bSearchClick();
        accept();
    });
    connect(bCancel, &QPushButton::clicked, this, &QDialog::reject);

    lePathFilename->setText(mText);
    setWindowTitle(TLang::GetText(textid::kLocateDuplicate).remove(QChar(0x2026)));
    lPathFilename->setText(TLang::GetText(textid::kFileToLocate));
    bSearch->setText(TLang::GetText(textid::kLocate));
    bCancel->setText(TLang::GetText(textid::kCancel));
    SetDialogColours(this, pTop);
}

void TfLocateItem::bSearchClick() { mText = LocateText(lePathFilename->text()); }

void TfLocateItem::bSelectDirClick()
{
    const QString typed = lePathFilename->text();
    const qsizetype slash = typed.lastIndexOf(QLatin1Char('/'));
    // The directory keeps its slash: "/b.jpg" starts in "/" with "b.jpg" selected, where cutting
    // before the slash would leave an empty directory.
    od->setDirectory(slash < 0 ? typed : typed.left(slash + 1));
    od->selectFile(typed.mid(slash + 1));
    if (od->exec() != QDialog::Accepted) return;
    const QStringList picked = od->selectedFiles();
    if (!picked.isEmpty()) lePathFilename->setText(picked.front());
}

bool ShowLocateItem(QWidget* owner, bool showHints, QString& text)
{
    TfLocateItem box(owner, showHints, text);
    return box.exec() == QDialog::Accepted;
}
