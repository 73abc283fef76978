// The help page's tutorial links as a language gives them, what a click opens, and the
// window's texts rewritten by a change of language.
#include "foundation/Lang.h"
#include "foundation/LangFile.h"
#include "foundation/Logs.h"
#include "mainwindow/Main.h"
#include "mainwindow/MainHelp.h"
#include "support/LanguageWith.h"
#include "support/OwnLanguage.h"
#include "support/TempDir.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QScrollArea>
#include <QTabWidget>
#include <QUrl>
#include <gtest/gtest.h>

#include <map>

namespace {

// Records what the desktop is asked to open, by scheme.
class TOpened : public QObject {
    Q_OBJECT
public:
    // Qt finds the slot by the name given as a string, so Open must stay a slot taking a QUrl; a
    // rename would still compile and record nothing. The handlers hold for the whole process, and
    // an address of a listed scheme lands in Urls instead of starting a program.
    TOpened()
    {
        for (const char* scheme : {"http", "https", "file", "ftp", "javascript", "mailto"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "Open");
    }
    // Without this, a later test that opens an address would still be routed to an object that is
    // gone.
    ~TOpened() override
    {
        for (const char* scheme : {"http", "https", "file", "ftp", "javascript", "mailto"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }
    QStringList Urls;

public Q_SLOTS:
    void Open(const QUrl& url) { Urls << url.toString(); }
};

// Each test gets its own window on its own settings directory. The window is built in SetUp, after
// the directory and the language, because it reads its settings path from the one and is made
// while the other is in force.
class MainHelp : public ::testing::Test {
protected:
    void SetUp() override { main = std::make_unique<TfMain>(nullptr, mDir.File(QStringLiteral("settings"))); }
    void ShowHelp()
    {
        main->pcMain->setCurrentWidget(main->tsHelp);
        main->show();
    }
    // Gives an empty list both when the page holds no link list (null, as when it is hidden) and
    // when the list has no entries; tests that care about the difference ask HelpLinks() itself.
    QStringList LinkTexts() const
    {
        QStringList texts;
        if (main->HelpLinks())
            for (const auto& entry : *main->HelpLinks()) texts << entry.Link->text();
        return texts;
    }

    // Members are destroyed in reverse order, so the window goes first, then the language, then
    // the directory. Keep main last.
    TTestDir mDir;
    TOwnLanguage english;
    std::unique_ptr<TfMain> main;
};

} // namespace

TEST(HelpLinks, OnlyWebAddressesBecomeLinksAndEveryTextIsEscaped)
{
    // Markup is what LinkMarkup must return: an anchor for a web address, otherwise the bare
    // title. Both title and address are escaped, so the & in a?b=1&c=2 becomes &amp; inside the
    // href.
    const struct {
        const char* Title;
        const char* Address;
        const char* Markup;
    } cases[] = {
        {"Tour", "https://example.org/tour", "<a href=\"https://example.org/tour\">Tour</a>"},
        {"Plain", "http://example.org/a?b=1&c=2", "<a href=\"http://example.org/a?b=1&amp;c=2\">Plain</a>"},
        {"<b>Bold</b> & co", "https://example.org/", "<a href=\"https://example.org/\">&lt;b&gt;Bold&lt;/b&gt; &amp; co</a>"},
        {"Quote", "https://example.org/\"onclick=\"x", "Quote"}, // not a strict address
        {"Shell", "/bin/sh", "Shell"},
        {"File", "file:///etc/passwd", "File"},
        {"Script", "javascript:alert(1)", "Script"},
        {"Mail", "mailto:someone@example.org", "Mail"},
        {"No host", "https:///path", "No host"},
        {"Program", "xterm", "Program"},
    };
    // Must exist before the first OpenWebLink, or the addresses would go to the real desktop.
    TOpened opened;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Address);
        EXPECT_EQ(LinkMarkup(QString::fromUtf8(c.Title), QString::fromUtf8(c.Address)), QString::fromUtf8(c.Markup));
        // Emptied for each case, so that the count below belongs to this address alone.
        opened.Urls.clear();
        OpenWebLink(QString::fromUtf8(c.Address));
        // The expected markup also decides whether opening may do anything: "Shell" has no anchor,
        // so OpenWebLink("/bin/sh") must open nothing, while "Tour" must open exactly one address.
        // Showing a link and opening it thus follow the same rule.
        const bool link = QString::fromUtf8(c.Markup).startsWith(QStringLiteral("<a "));
        EXPECT_EQ(opened.Urls.size(), link ? 1 : 0) << opened.Urls.join(QLatin1Char(' ')).toStdString();
    }
}

// Addresses kept for examples and tests lead nowhere: the help page leaves them out.
TEST(HelpLinks, AddressesKeptForExamplesAreNoRealAddresses)
{
    const std::pair<const char*, bool> cases[] = {
        {"https://www.7-zip.org/", true},
        {"https://help.sorvane.net/tour", true},
        {"https://sorvane.example/tutorials/tour", false},
        {"https://example.org/1", false},
        {"http://www.example.com/", false},
        {"https://a.test/", false},
        {"https://localhost/", false},
        {"https://x.invalid/", false},
        {"https://examples.org/", true},
        {"/usr/bin/xterm", false},
    };
    for (const auto& [address, real] : cases) EXPECT_EQ(IsRealWebAddress(QString::fromLatin1(address)), real) << address;
}

// The program's own texts hold no tutorial addresses: no heading, no links, and the page says
// where the guide and the log of this run are.
TEST_F(MainHelp, TheProgramsOwnTextsShowNoPlaceholderLinksButWhereTheGuideAndTheLogAre)
{
    ShowHelp();
    // On the shown page the list exists but is empty; null would mean that the page is not shown.
    ASSERT_NE(main->HelpLinks(), nullptr);
    EXPECT_TRUE(main->HelpLinks()->empty());
    EXPECT_TRUE(main->lHelpVideo->isHidden());
    const QString where = main->lHelpFiles->text();
    EXPECT_TRUE(where.contains(QCoreApplication::applicationDirPath() + QStringLiteral("/README.md")) ||
                where.contains(QStringLiteral("/README.md")))
        << where.toStdString();
    // The log's line names its file whenever the run has a log, as the program always has.
    const auto logs = GetLogs();
    EXPECT_EQ(where.contains(QStringLiteral("Logs.dat")), logs != nullptr) << where.toStdString();
    EXPECT_FALSE(where.contains(QStringLiteral("%0%")));
    EXPECT_FALSE(main->lHelpFiles->isHidden());

    // A fixed size keeps the picture comparable between runs. It is written next to the test
    // program for a person to look at; the test checks only that it could be saved.
    main->resize(1100, 600);
    const QString shot = QCoreApplication::applicationDirPath() + QStringLiteral("/help-page.png");
    EXPECT_TRUE(main->grab().save(shot)) << shot.toStdString();
}

// Links fifty pixels apart, each after its picture; a click opens the address.
TEST_F(MainHelp, ALanguageFillsFiveLinksAndPairsWithoutARealAddressLeaveNoGap)
{
    // 17000 is the heading, then each title is followed by its address, from 17001/17002 to
    // 17009/17010. Pair two lacks 17004, pair four names a program and pair five a reserved
    // domain, which leaves pairs one and three.
    TLanguageWith language({{17000, "Tutorials"},
                            {17001, "One"},
                            {17002, "https://help.sorvane.net/1"},
                            {17003, "Two without address"},
                            {17005, "Three <i>"},
                            {17006, "https://help.sorvane.net/3"},
                            {17007, "Four runs a program"},
                            {17008, "/usr/bin/xterm"},
                            {17009, "Five kept for examples"},
                            {17010, "https://example.org/5"}});
    ShowHelp();
    const QStringList texts = LinkTexts();
    // Has to stop the test on a wrong count, as texts and links are indexed below.
    ASSERT_EQ(texts.size(), 2) << texts.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(texts[0], QStringLiteral("<a href=\"https://help.sorvane.net/1\">One</a>"));
    EXPECT_EQ(texts[1], QStringLiteral("<a href=\"https://help.sorvane.net/3\">Three &lt;i&gt;</a>"));
    EXPECT_EQ(main->lHelpVideo->text(), QStringLiteral("Tutorials"));
    EXPECT_FALSE(main->lHelpVideo->isHidden());
    const auto& links = *main->HelpLinks();
    EXPECT_EQ(links[0].Link->y(), main->lHelpVideo->y() + main->lHelpVideo->height() + 20);
    // Places follow the position in the list, not the number of the pair: pair three is entry 1
    // and stands 50 pixels below the first link, not 100. Its picture is 27 pixels square, and the
    // link starts 10 pixels to the right of it, which is 52 from the heading's left edge.
    for (size_t i = 0; i < links.size(); ++i) {
        EXPECT_EQ(links[i].Link->y() - links[0].Link->y(), 50 * static_cast<int>(i));
        EXPECT_EQ(links[i].Icon->geometry(), QRect(main->lHelpVideo->x() + 15, links[i].Link->y() - 3, 27, 27));
        EXPECT_EQ(links[i].Link->x(), links[i].Icon->x() + 27 + 10);
    }
    // The text about the guide and the log moves down with the links, so it must lie below the
    // last one.
    EXPECT_GT(main->lHelpFiles->y(), links[1].Link->y());

    // Away and back: the same links once; hidden, none.
    main->pcMain->setCurrentWidget(main->tsAbout);
    // Leaving the page takes the list away. The reference links was taken from the earlier one, so
    // the code from here on asks HelpLinks() again.
    EXPECT_EQ(main->HelpLinks(), nullptr);
    main->pcMain->setCurrentWidget(main->tsHelp);
    EXPECT_EQ(LinkTexts().size(), 2);
    // Six labels: the heading and the files text, plus a picture and a link for each of two
    // entries. Labels left over from the first visit would raise the count.
    EXPECT_EQ(main->sbHelp->widget()->findChildren<QLabel*>().size(), 2 + 2 * 2);

    // A click opens the address.
    TOpened opened;
    // The signal is sent directly, so this tests what is connected to the link and needs no mouse
    // position inside the text.
    Q_EMIT main->HelpLinks()->at(1).Link->linkActivated(QStringLiteral("https://help.sorvane.net/3"));
    EXPECT_EQ(opened.Urls, QStringList{QStringLiteral("https://help.sorvane.net/3")});

    // Every pair filled with a real address: five links.
    main->pcMain->setCurrentWidget(main->tsAbout);
    // Put in force while the help page is hidden, so that coming back to the page builds the links
    // from the new texts.
    TLanguageWith full({{17001, "One"}, {17002, "https://help.sorvane.net/1"}, {17003, "Two"},
                        {17004, "https://help.sorvane.net/2"}, {17005, "Three"}, {17006, "https://help.sorvane.net/3"},
                        {17007, "Four"}, {17008, "https://help.sorvane.net/4"}, {17009, "Five"},
                        {17010, "https://help.sorvane.net/5"}});
    main->pcMain->setCurrentWidget(main->tsHelp);
    EXPECT_EQ(LinkTexts().size(), 5);
}

TEST_F(MainHelp, TheAboutPageCreditsTheArchiverWithALink)
{
    TOpened opened;
    EXPECT_TRUE(main->ll7ZipLink->text().contains(QStringLiteral(">7-Zip</a>")));
    Q_EMIT main->ll7ZipLink->linkActivated(QStringLiteral("https://www.7-zip.org/"));
    EXPECT_EQ(opened.Urls, QStringList{QStringLiteral("https://www.7-zip.org/")});
}

TEST_F(MainHelp, ALanguageChangeRewritesCaptionsWithTheirBlanksAndHintsWithTheirLineBreaks)
{
    // Reads the controls anew at each call, so the same list can be compared before and after the
    // change.
    const auto texts = [this] {
        return QStringList{main->pcMain->tabText(main->pcMain->indexOf(main->tsScanConfig)),
                           main->Pages().pcParams->tabText(0), main->lHelpLeft->text(), main->lParamsLeft->text(),
                           main->lAboutLeft->text(),
                           main->Pages().cbScanHiddenFolders->toolTip()};
    };
    EXPECT_EQ(texts(), (QStringList{QStringLiteral(" Search "), QStringLiteral(" General    "), QStringLiteral("Help"),
                                    QStringLiteral("Configuration"), QStringLiteral(" About "), QStringLiteral("Search for duplicates\r\nby also analyzing the hidden folders")}));
    {
        // The translations come without the padding blanks: "Allgemein" must still show as "
        // Allgemein    ", with the blanks the English caption had around "General". The hint has
        // two line breaks where the English one has one, and both must arrive unchanged.
        TLanguageWith other({{10000, "Suche"}, {10200, "Allgemein"}, {10004, "Hilfe"}, {10002, "Einstellungen"}, {10013, "Info"}, {10887, "Auch in\r\nversteckten\r\nOrdnern"}});
        // Rewrites the texts of the window that already exists; it must run while other is still
        // in scope.
        main->LoadFormTexts();
        EXPECT_EQ(texts(), (QStringList{QStringLiteral(" Suche "), QStringLiteral(" Allgemein    "), QStringLiteral("Hilfe"),
                                        QStringLiteral("Einstellungen"), QStringLiteral(" Info "), QStringLiteral("Auch in\r\nversteckten\r\nOrdnern")}));
    }
}

#include "MainHelpTest.moc"
