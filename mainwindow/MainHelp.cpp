// The help page with its tutorial links, built each time it shows and freed when it hides so
// that it follows the current language, and the about page's credit line.
#include "mainwindow/MainHelp.h"

#include "foundation/Lang.h"
#include "foundation/LibSpec.h"
#include "foundation/Logs.h"
#include "foundation/TextIds.h"
#include "foundation/forms/PlainText.h"
#include "mainwindow/FormBuild.h"
#include "mainwindow/Main.h"
#include "mainwindow/MainPictures.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDesktopServices>
#include <QLabel>
#include <QScrollArea>
#include <QStyle>
#include <QUrl>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

constexpr int kHelpLinkPairs = 5;
constexpr int kHelpIconSize = 27;
constexpr int kHelpLinkStep = 50;
const QString kSevenZipAddress = QStringLiteral("https://www.7-zip.org/");

QLabel* NewLinkLabel(QWidget* parent, const QString& markup)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::RichText);
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    label->setText(markup);
    QObject::connect(label, &QLabel::linkActivated, label, [](const QString& target) { OpenWebLink(target); });
    return label;
}

} // namespace

bool IsWebAddress(const QString& address)
{
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

bool IsRealWebAddress(const QString& address)
{
    if (!IsWebAddress(address)) return false;
    const QString host = QUrl(address, QUrl::StrictMode).host().toLower();
    for (const char* kept : {"example.com", "example.net", "example.org"})
        if (host == QLatin1String(kept) || host.endsWith(QLatin1Char('.') + QLatin1String(kept))) return false;
    for (const char* top : {"example", "test", "invalid", "localhost"})
        if (host == QLatin1String(top) || host.endsWith(QLatin1Char('.') + QLatin1String(top))) return false;
    return true;
}

QString LinkMarkup(const QString& title, const QString& address)
{
    if (!IsWebAddress(address)) return title.toHtmlEscaped();
    return QStringLiteral("<a href=\"") + address.toHtmlEscaped() + QStringLiteral("\">") + title.toHtmlEscaped() +
           QStringLiteral("</a>");
}

void OpenWebLink(const QString& target)
{
    // Whatever the user's system does with the address; a failure says nothing.
    if (IsWebAddress(target)) QDesktopServices::openUrl(QUrl(target, QUrl::StrictMode));
}

void TfMain::BuildHelpPage()
{
    auto* page = new QHBoxLayout(tsHelp);
    page->setContentsMargins(0, 0, 0, 0);
    pHelpLeft = form::AddLeftPanel(page, tsHelp, QStringLiteral("pHelpLeft"), QStringLiteral("lHelpLeft"), lHelpLeft);
    imHelpLeft = new TBackdrop(pHelpLeft, QStringLiteral("imHelpLeft"), false);
    sbHelp = new QScrollArea(tsHelp);
    sbHelp->setObjectName(QStringLiteral("sbHelp"));
    sbHelp->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(sbHelp);
    content->setObjectName(QStringLiteral("pHelp"));
    lHelpVideo = NewPlainLabel(content);
    lHelpVideo->setObjectName(QStringLiteral("lHelpVideo"));
    lHelpVideo->move(20, 20);
    lHelpFiles = NewPlainLabel(content);
    lHelpFiles->setObjectName(QStringLiteral("lHelpFiles"));
    lHelpFiles->setTextInteractionFlags(Qt::TextSelectableByMouse);
    sbHelp->setWidget(content);
    sbHelp->setWidgetResizable(true);
    page->addWidget(sbHelp, 1);

    ll7ZipLink = NewLinkLabel(pAbout, QStringLiteral("This program uses parts of the ") +
                                           LinkMarkup(QStringLiteral("7-Zip"), kSevenZipAddress) +
                                           QStringLiteral(" program."));
    ll7ZipLink->setObjectName(QStringLiteral("ll7ZipLink"));
    pAbout->layout()->addWidget(ll7ZipLink);
}

void TfMain::tsHelpShow()
{
    // A second showing without a hiding between builds the links once.
    tsHelpHide();
    mHelpLinks = std::make_unique<std::vector<THelpLinkEntry>>();
    // Only the links that lead somewhere; without any, no heading either.
    std::vector<std::pair<QString, QString>> shown;
    for (int k = 0; k < kHelpLinkPairs; ++k) {
        const QString title = TLang::GetText(textid::kFirstHelpTitle + 2 * k);
        const QString address = TLang::GetText(textid::kFirstHelpTitle + 1 + 2 * k);
        if (!title.isEmpty() && IsRealWebAddress(address)) shown.emplace_back(title, address);
    }
    lHelpVideo->setText(TLang::GetText(textid::kHelpHeading));
    lHelpVideo->adjustSize();
    lHelpVideo->setVisible(!shown.empty());
    QWidget* content = sbHelp->widget();
    const QPixmap icon = QApplication::style()->standardIcon(QStyle::SP_MediaPlay).pixmap(kHelpIconSize, kHelpIconSize);
    int y = shown.empty() ? lHelpVideo->y() : lHelpVideo->y() + lHelpVideo->height() + 20;
    int right = shown.empty() ? 0 : lHelpVideo->geometry().right();
    for (const auto& [title, address] : shown) {
        THelpLinkEntry entry;
        entry.Icon = NewPlainLabel(content);
        entry.Icon->setGeometry(lHelpVideo->x() + 15, y - 3, kHelpIconSize, kHelpIconSize);
        entry.Icon->setPixmap(icon);
        entry.Link = NewLinkLabel(content, LinkMarkup(title, address));
        QFont font = entry.Link->font();
        font.setPointSize(11);
        entry.Link->setFont(font);
        entry.Link->move(entry.Icon->x() + entry.Icon->width() + 10, y);
        entry.Link->adjustSize();
        right = std::max(right, entry.Link->geometry().right());
        entry.Icon->show();
        entry.Link->show();
        mHelpLinks->push_back(entry);
        y += kHelpLinkStep;
    }
    // Where the guide and the log of this run are.
    const auto logs = GetLogs();
    QString where = TLang::GetTextFmt(textid::kHelpReadme, GetExeDir() + QStringLiteral("/README.md"));
    if (logs) where += QStringLiteral("\n\n") + TLang::GetTextFmt(textid::kHelpLog, logs->GetFileName(false));
    lHelpFiles->setText(QString(where).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    lHelpFiles->move(lHelpVideo->x(), y + (shown.empty() ? 0 : 10));
    lHelpFiles->adjustSize();
    lHelpFiles->show();
    right = std::max(right, lHelpFiles->geometry().right());
    content->setMinimumSize(right + 20, lHelpFiles->geometry().bottom() + 20);
}

void TfMain::tsHelpHide()
{
    if (!mHelpLinks) return;
    for (const THelpLinkEntry& entry : *mHelpLinks) {
        delete entry.Link;
        delete entry.Icon;
    }
    mHelpLinks.reset();
}
