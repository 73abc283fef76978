// The new-version notice: its texts, its two links and what a click on them opens.
#include "foundation/LibSpecMisc.h"
#include "mainwindow/Newversion.h"
#include "support/OwnLanguage.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

// Records what the desktop is asked to open.
class TOpened : public QObject {
    Q_OBJECT
public:
    // While this object lives, QDesktopServices::openUrl hands addresses of these schemes to Open
    // instead of starting a program. Open is found by its name at run time, so it must stay a slot
    // of a class with Q_OBJECT.
    TOpened()
    {
        for (const char* scheme : kSchemes) QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "Open");
    }
    ~TOpened() override
    {
        // The handlers are global to the process and would otherwise go on pointing to a destroyed
        // object.
        for (const char* scheme : kSchemes) QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }
    QStringList Urls;

public Q_SLOTS:
    void Open(const QUrl& url) { Urls << url.toString(); }

private:
    // Besides https these are the schemes the notice has to refuse, so one opened by mistake is
    // recorded rather than launched.
    static constexpr const char* kSchemes[] = {"http", "https", "file", "ftp", "javascript", "mailto"};
};

QString Href(const QString& markup)
{
    // Without a link the result is empty.
    static const QRegularExpression href(QStringLiteral("href=\"([^\"]*)\""));
    return href.match(markup).captured(1);
}

} // namespace

TEST(NewVersionNotice, NamesTheProductAndTheNewVersion)
{
    TOwnLanguage language;
    TfNewVersion notice(nullptr, QStringLiteral("8.2"));
    const QString product = ProductText();
    EXPECT_TRUE(product.startsWith(QStringLiteral("Sorvane ")));
    // Exactly one blank means a name and one more word, with nothing after it.
    EXPECT_EQ(product.count(QLatin1Char(' ')), 1);
    EXPECT_EQ(notice.windowTitle(), QStringLiteral("New version of ") + product);
    const QStringList lines = notice.lNewVersion->text().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].startsWith(product));
    EXPECT_EQ(notice.bOk->text(), QStringLiteral("OK"));
    EXPECT_TRUE(notice.bOk->isDefault());
    EXPECT_TRUE(notice.llURL->text().startsWith(QStringLiteral("Please download a new version directly from our site")));
    EXPECT_TRUE(notice.llReleaseNote->text().endsWith(QStringLiteral(">Release Note</a>")));
}

TEST(NewVersionNotice, EachLinkOpensItsOwnAddressAndTheNoticeStays)
{
    TOwnLanguage language;
    TOpened opened;
    TfNewVersion notice(nullptr, QStringLiteral("8.2"));
    notice.show();
    const QString download = Href(notice.llURL->text());
    const QString notes = Href(notice.llReleaseNote->text());
    EXPECT_EQ(download, GetVersionPageUrl());
    EXPECT_EQ(notes, ReleaseNoteUrl());
    EXPECT_NE(download, notes);
    // Emitting the signal stands for the click. Each label sends its own address, and the list
    // compared below also fixes their order.
    Q_EMIT notice.llURL->linkActivated(download);
    Q_EMIT notice.llReleaseNote->linkActivated(notes);
    EXPECT_EQ(opened.Urls, (QStringList{download, notes}));
    EXPECT_TRUE(notice.isVisible());
}

TEST(NewVersionNotice, OnlyHttpsAddressesAreOpened)
{
    TOwnLanguage language;
    TOpened opened;
    TfNewVersion notice(nullptr, QStringLiteral("8.2"));
    // The https address without a host shows that the scheme alone is not enough. The path without
    // a scheme and the empty text must be refused too.
    const struct {
        const char* link;
        bool opened;
    } cases[] = {
        {"https://www.sorvane.example/download/", true},
        {"http://www.sorvane.example/download/", false},
        {"file:///etc/passwd", false},
        {"ftp://www.sorvane.example/", false},
        {"javascript:alert(1)", false},
        {"mailto:someone@sorvane.example", false},
        {"https:///no-host", false},
        {"/usr/bin/xterm", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // The list is emptied for each case, so its size is 1 or 0 for this link alone.
        opened.Urls.clear();
        notice.llURLLinkClick(QLatin1String(c.link));
        EXPECT_EQ(opened.Urls.size(), c.opened ? 1 : 0) << c.link;
    }
}

#include "NewversionTest.moc"
