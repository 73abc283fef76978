// Names, tags and language texts are shown as typed: no window lays a text from outside out as
// markup, where a name holding an <img src> would have the picture read from disk.
#include "../../sources/IdentificationFixtures.h"
#include "grid/SelectRig.h"

#include "actions/FullScreenPicture.h"
#include "actions/forms/LocateItem.h"
#include "actions/forms/OpenFullScreen.h"
#include "actions/forms/Rename1Item.h"
#include "foundation/BitmapEx.h"
#include "foundation/forms/MsgDlgForm.h"
#include "foundation/forms/PlainText.h"
#include "mainwindow/Main.h"
#include "mainwindow/MainScanConfig.h"
#include "sources/forms/PrepareGroupPoolForm.h"
#include "support/LanguageWith.h"
#include "support/MarkupShown.h"
#include "support/OwnLanguage.h"
#include "support/SourceDir.h"
#include "support/TempDir.h"
#include "support/WaitWithEvents.h"

#include <QFile>
#include <QRegularExpression>
#include <QSlider>
#include <QTest>
#include <QTextDocument>
#include <QUrl>

#include <functional>
#include <map>

namespace {

// A file as the windows get it; the folder may spell the start of a tag that the name ends.
struct THostileName {
    QString Folder, Name;
    QString Path() const { return Folder + QLatin1Char('/') + Name; }
};

std::vector<THostileName> HostileNames(const QString& bait)
{
    const QString baitFolder = bait.section(QLatin1Char('/'), 0, -2);
    const QString baitName = bait.section(QLatin1Char('/'), -1);
    return {
        {QStringLiteral("/data/<img src=\"") + baitFolder, baitName + QStringLiteral("\">_1.jpg")},
        {QStringLiteral("/data"), QStringLiteral("<img src=bait.png width=9>.jpg")},
        {QStringLiteral("/data"), QStringLiteral("<b>bold.jpg")},
        {QStringLiteral("/data"), QStringLiteral("Tom &amp; Jerry.jpg")},
        {QStringLiteral("/data"), QStringLiteral("two\nlines.jpg")},
    };
}

class TNoPicture final : public IFullScreenLoader {
public:
    std::unique_ptr<TBitmapEx> LoadImageW(const TScreenPictureSource&) override { return nullptr; }
};

// The windows that show a file's name, each given one name; what it returns lives while the
// walk looks at the windows.
struct TWindowCase {
    const char* Window;
    std::function<std::shared_ptr<void>(const THostileName&, TTestDir&)> Open;
};

std::shared_ptr<void> Shown(std::shared_ptr<QWidget> window)
{
    window->show();
    QCoreApplication::processEvents(); // what showing it posted: no wait on the clock
    return window;
}

// The grid's page with the file and a copy, the first one clicked (status line and hint), and
// the full-screen view opened on it.
std::shared_ptr<void> GridAndFullScreen(const THostileName& name, TTestDir&)
{
    struct TOpen {
        TSelectRig Rig;
        std::unique_ptr<TfOpenFullScreen> View;
    };
    auto open = std::make_shared<TOpen>();
    TScanItem* item = open->Rig.Item(name.Name, 1000, fsPresent, name.Folder);
    TScanItem* copy = open->Rig.Item(QStringLiteral("copy.jpg"), 1000);
    for (TScanItem* i : {item, copy}) {
        i->MediaType = 1;
        i->Width = 300;
        i->Height = 200;
    }
    open->Rig.Push({open->Rig.Group({item, copy})});
    open->Rig.Click({1, 1});
    open->View = std::make_unique<TfOpenFullScreen>(nullptr, QPoint(1, 1), *open->Rig.Grid, std::make_unique<TNoPicture>());
    open->View->show();
    EXPECT_TRUE(WaitWithEvents([&] { return !open->View->Loading(); }, kHangMs));
    EXPECT_EQ(open->View->lPathFilename->text(), name.Path());
    return open;
}

std::shared_ptr<void> RenameBox(const THostileName& name, TTestDir&)
{
    auto rig = std::make_shared<TSelectRig>();
    TScanItem* item = rig->Item(name.Name, 1000, fsPresent, name.Folder);
    auto box = std::make_shared<TfRename1Item>(nullptr, item);
    return std::make_shared<std::pair<std::shared_ptr<void>, std::shared_ptr<void>>>(rig, Shown(box));
}

std::shared_ptr<void> LocateBox(const THostileName& name, TTestDir&)
{
    struct TOpen {
        TOwnLanguage English;
        QString Text;
        std::unique_ptr<TfLocateItem> Box;
    };
    auto open = std::make_shared<TOpen>();
    open->Text = name.Path();
    open->Box = std::make_unique<TfLocateItem>(nullptr, true, open->Text);
    open->Box->show();
    return open;
}

std::shared_ptr<void> MessageBox(const THostileName& name, TTestDir&)
{
    struct TOpen {
        explicit TOpen(const QString& text) : Box(nullptr, nullptr, -1, mbOk, MsgDlgKind::Error, text) { Box.show(); }
        TOwnLanguage English;
        TfMsgDlg Box;
    };
    return std::make_shared<TOpen>(QStringLiteral("The file could not be renamed.\r\n\r\n") + name.Path());
}

// The window of the first step of a search, told of the file being looked at.
std::shared_ptr<void> PrepareWindow(const THostileName& name, TTestDir& dir)
{
    struct TOpen {
        TOwnLanguage English;
        TRecordingSink Sink;
        TMessageReceiver Receiver;
        TPauseClock Clock;
        TPrepareSetup Setup;
        std::unique_ptr<TfPrepareGroopPool> Window;
    };
    auto open = std::make_shared<TOpen>();
    open->Setup.Job.Sink = &open->Sink;
    open->Setup.DiskGroupCount = 1;
    open->Setup.DiskGroupOfPath = [](const QString&) { return 0; };
    open->Setup.MainWindow = open->Receiver.Handle;
    open->Setup.DeleteSearch = [] {};
    open->Setup.PauseClock = &open->Clock;
    open->Setup.Paths = {dir.Path()};
    open->Window.reset(CreatePrepareGroopPool(open->Setup));
    open->Window->setAttribute(Qt::WA_DeleteOnClose, false);
    open->Window->show();
    open->Window->Identification().UpdateProgress(1, 1, name.Folder, name.Name);
    return open;
}

TEST(PlainTexts, WindowsShowHostileNamesAsTyped)
{
    const TWindowCase windows[] = {
        {"grid and full screen", GridAndFullScreen}, {"rename box", RenameBox},   {"locate box", LocateBox},
        {"message box", MessageBox},                 {"search step", PrepareWindow},
    };
    TTestDir dir;
    for (const TWindowCase& window : windows) {
        for (const THostileName& name : HostileNames(dir.File(QStringLiteral("bait.png")))) {
            const std::string what = std::string(window.Window) + " with " + name.Path().toStdString();
            const std::shared_ptr<void> open = window.Open(name, dir);
            EXPECT_EQ(MarkupShown(), QStringList()) << what;
            EXPECT_TRUE(ShownAsTyped(name.Name)) << what;
        }
    }
}

// Every text of the language file given a picture tag: the main window and the search page
// lay none out as markup, hints included.
TEST(PlainTexts, LanguageTextsAreNeverMarkup)
{
    TTestDir dir;
    // The picture as a URL: the texts are of one code page, the temporary folder's path of any.
    const QString tag = QStringLiteral("<img src=\"") +
                        QUrl::fromLocalFile(dir.File(QStringLiteral("bait.png"))).toString(QUrl::FullyEncoded) +
                        QStringLiteral("\">");
    QFile english(TestSourceDir() + QStringLiteral("/resources/lang/English.txt"));
    ASSERT_TRUE(english.open(QIODevice::ReadOnly));
    std::map<uint32_t, QByteArray> texts;
    static const QRegularExpression line(QStringLiteral("^(\\d+)[^\\t]*\\t(.*)$"));
    for (const QString& row : QString::fromUtf8(english.readAll()).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = line.match(row);
        const uint32_t id = m.hasMatch() ? m.captured(1).toUInt() : 0;
        // The fixed entries stay; a text beyond ASCII keeps the built-in one.
        if (id <= 10 || !QString(m.captured(2)).contains(QRegularExpression(QStringLiteral("^[\\x20-\\x7e]*$"))))
            continue;
        QString text = m.captured(2);
        text.replace(QStringLiteral("\\r"), QStringLiteral("\r")).replace(QStringLiteral("\\n"), QStringLiteral("\n"));
        texts[id] = (tag + text).toLatin1();
    }
    ASSERT_GT(texts.size(), 300u);
    const TLanguageWith language(texts);
    ASSERT_TRUE(TLang::GetText(17200).startsWith(tag));

    // The note that the build compares no videos nor sounds.
    QWidget window;
    TScanConfig config(&window);
    config.miScanConfigDefaultClick(0, nullptr);
    config.SimilarVideoAvailable = false;
    config.SimilarAudioAvailable = false;
    config.tbSensibility->setValue(3);
    config.SetScanMode(1);
    config.UpdateScanConfig();
    window.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(config.lContentNotCompared->text().startsWith(tag));
    EXPECT_EQ(MarkupShown(), QStringList());

    TTestDir settings;
    auto main = std::make_unique<TfMain>(nullptr, settings.File(QStringLiteral("settings")));
    main->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(MarkupShown(), QStringList());
}

// A hint that looks like markup is escaped, its lines kept; any other is left as it is.
TEST(PlainTexts, HintsShowAsTyped)
{
    const struct {
        QString Text;
        bool Escaped;
    } cases[] = {
        {QStringLiteral("Start a new\nduplicate search"), false},
        {QStringLiteral("Tom &amp; Jerry"), false},
        {QStringLiteral("<img src=\"/dev/zero\">\nsecond line"), true},
        {QStringLiteral("<b>bold</b>"), true},
    };
    for (const auto& c : cases) {
        const QString hint = PlainHint(c.Text);
        if (!c.Escaped) {
            EXPECT_EQ(hint, c.Text);
            continue;
        }
        QTextDocument shown;
        shown.setHtml(hint);
        EXPECT_EQ(shown.toPlainText(), c.Text) << c.Text.toStdString();
        EXPECT_FALSE(HoldsHostileTag(hint)) << hint.toStdString();
    }
}

} // namespace
