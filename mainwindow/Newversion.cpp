/*
 * Fills a small dialog from top to bottom: the logo and three labels in a coloured panel, the OK
 * button under it, then the texts in the current language. ProductText gives the product's name to
 * the sentence, the download link and the title alike. Both link labels hand their clicks to one
 * method of the form, which is the only place here that calls the browser, so a change to what may
 * be opened belongs there.
 */
#include "mainwindow/Newversion.h"

#include "foundation/BuildInfo.h"
#include "foundation/Charcrypt.h"
#include "foundation/Lang.h"
#include "foundation/LibSpecMisc.h"
#include "foundation/TextIds.h"
#include "foundation/forms/LibGenWindow.h"
#include "foundation/forms/PlainText.h"
#include "mainwindow/Main.h"
#include "mainwindow/MainHelp.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr auto kReleaseNoteUrl = charcrypt::Stored8("https://www.sorvane.example/releasenotes/", 0x6E);

constexpr int kLogoSize = 96;

QLabel* NewLinkLabel(QWidget* parent, const QString& name, TfNewVersion* form)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // With this on, the label would open a link itself and not emit linkActivated, and the test in
    // llURLLinkClick would be passed by.
    label->setOpenExternalLinks(false);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    QObject::connect(label, &QLabel::linkActivated, form, [form](const QString& link) { form->llURLLinkClick(link); });
    return label;
}

} // namespace

// Cuts the four characters of the prefix: a key "ZQM-Home" gives the product's name, a blank and
// "Home". A key of four characters or fewer leaves the name with the blank at its end.
QString ProductText()
{
    // The build key is "ZQM-" and the build's word.
    return ProductName() + QLatin1Char(' ') + QString::fromLatin1(CurrentBuild().BuildKey).mid(4);
}

QString ReleaseNoteUrl() { return QString::fromLatin1(CharCryptDecode(kReleaseNoteUrl.Bytes.data())); }

TfNewVersion::TfNewVersion(QWidget* owner, const QString& newVersionText)
    : QDialog(owner, Qt::Dialog), mNewVersionText(newVersionText)
{
    setObjectName(QStringLiteral("fNewVersion"));
    const QString product = ProductText();

    auto* layout = new QVBoxLayout(this);
    pTop = new QWidget(this);
    pTop->setObjectName(QStringLiteral("pTop"));
    pTop->setAutoFillBackground(true);
    auto* top = new QHBoxLayout(pTop);
    imLogo = NewPlainLabel(pTop);
    imLogo->setObjectName(QStringLiteral("imLogo"));
    imLogo->setFixedSize(kLogoSize, kLogoSize);
    // The longer side becomes 96 and the other follows: a picture of 200 by 100 is drawn 96 by 48.
    imLogo->setPixmap(QPixmap(QStringLiteral(":/icons/Sorvane.png"))
                          .scaled(kLogoSize, kLogoSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    top->addWidget(imLogo, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    lNewVersion = NewPlainLabel(pTop);
    lNewVersion->setObjectName(QStringLiteral("lNewVersion"));
    lNewVersion->setWordWrap(true);
    lNewVersion->setAlignment(Qt::AlignCenter);
    lNewVersion->setMinimumWidth(320);
    llURL = NewLinkLabel(pTop, QStringLiteral("llURL"), this);
    llReleaseNote = NewLinkLabel(pTop, QStringLiteral("llReleaseNote"), this);
    texts->addWidget(lNewVersion);
    texts->addWidget(llURL);
    texts->addWidget(llReleaseNote);
    top->addLayout(texts, 1);
    layout->addWidget(pTop);
    bOk = new QPushButton(this);
    bOk->setObjectName(QStringLiteral("bOk"));
    bOk->setDefault(true);
    QObject::connect(bOk, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(bOk, 0, Qt::AlignCenter);

    // The language's text breaks its lines with CR LF; the label wants line feeds.
    QString sentence = TLang::GetTextFmt2(textid::kOldVersion, product, mNewVersionText);
    lNewVersion->setText(sentence.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    // Escaped before the links go in: a "<" in the language's text shows as itself, while the
    // markup LinkMarkup makes is added afterwards and still works as a link.
    const QString download = TLang::GetText(textid::kDownload).toHtmlEscaped();
    llURL->setText(TLang::ReplacePlaceholders(download, {LinkMarkup(product, GetVersionPageUrl()),
                                                         QStringLiteral("Sorvane")}));
    llReleaseNote->setText(LinkMarkup(QStringLiteral("Release Note"), ReleaseNoteUrl()));
    SetDialogColours(this, pTop);
    setWindowTitle(TLang::GetTextFmt(textid::kNewVersionCaption, product));
    bOk->setText(TLang::GetText(textid::kOk));
}

void TfNewVersion::llURLLinkClick(const QString& link)
{
    // The addresses come from data anyone may edit: only a web page over https is opened.
    const QUrl url(link, QUrl::StrictMode);
    // Qt gives the scheme in lower case, so "HTTPS:" passes as well. An address that is malformed,
    // of another scheme or without a host is dropped without a message.
    if (url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty())
        QDesktopServices::openUrl(url);
}
