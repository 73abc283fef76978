// What a new user meets, as the program shows it on a real X server with its shipped themes, at
// 1366 x 768: the Filters and Criteria tabs, the sensitivity scale active and inactive, a search
// at 0 % and 50 %, a grid of copies deep below the same folders and the messages of a job's end.
// Each picture is checked for what it must show, then kept beside the test's results.
#include "EndToEndSupport.h"
#include "scan/ScanPageTemplates.h"
#include "scan/forms/ScanPage.h"
#include "support/FsFixtures.h"
#include "support/OwnLanguage.h"
#include "support/ProgressSearch.h"
#include "foundation/DialogColors.h"
#include "themes/Themes.h"

#include "mainwindow/MainPictures.h"
#include "mainwindow/MainSettingsPages.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QWheelEvent>

using namespace endtoend;

namespace {

void Save(QWidget& window, const char* name)
{
    const QString shot = ShotPath(QLatin1String(name));
    EXPECT_TRUE(window.grab().save(shot, "PNG")) << shot.toStdString();
}

// A caption shown inside the window with its text.
void ExpectCaption(const QWidget& window, const QWidget* widget, const QString& text, const char* what)
{
    ASSERT_NE(widget, nullptr) << what;
    EXPECT_TRUE(widget->isVisible()) << what;
    const QRect place(widget->mapTo(&window, QPoint(0, 0)), widget->size());
    EXPECT_TRUE(window.rect().contains(place)) << what;
    QString shown;
    if (auto* label = qobject_cast<const QLabel*>(widget)) shown = label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(widget)) shown = button->text();
    EXPECT_EQ(shown, text) << what;
}

// Every text label and button of a page that is shown has a caption, inside the window.
void ExpectEveryCaptionShown(const QWidget& window, const QWidget& page, const char* what)
{
    int captions = 0;
    const auto check = [&](const QWidget* widget, const QString& text) {
        if (!widget->isVisibleTo(&page) || widget->width() < 8) return;
        const QRect place(widget->mapTo(&window, QPoint(0, 0)), widget->size());
        EXPECT_FALSE(text.trimmed().isEmpty()) << what << ": " << widget->objectName().toStdString();
        EXPECT_TRUE(window.rect().contains(place)) << what << ": " << widget->objectName().toStdString();
        ++captions;
    };
    for (const QLabel* label : page.findChildren<QLabel*>())
        if (label->pixmap().isNull() && !label->text().isNull()) check(label, label->text());
    for (const QAbstractButton* button : page.findChildren<QAbstractButton*>())
        if (button->icon().isNull() && !qobject_cast<const QAbstractButton*>(button)->text().isNull())
            check(button, button->text());
    EXPECT_GT(captions, 0) << what;
}

// Every control of a settings page that is shown has its caption inside the window, once the
// page's scroll box brings it into view: a button its own, a list or a field a label naming it
// (or naming the field it stands beside, as a unit beside its number); a tab its name.
void ExpectEveryControlCaptioned(QWidget& window, QWidget& page, QScrollArea& scroll, const char* what)
{
    const auto shown = [&](QWidget* widget) {
        scroll.ensureWidgetVisible(widget, 0, 0);
        QCoreApplication::processEvents();
        return window.rect().contains(QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size()));
    };
    const QList<QLabel*> labels = page.findChildren<QLabel*>();
    const auto captionOf = [&](const QWidget* input) -> QLabel* {
        for (QLabel* label : labels) {
            const QWidget* named = label->buddy();
            if (!named || !label->isVisibleTo(&page) || label->text().trimmed().isEmpty()) continue;
            const bool beside = named->parentWidget() == input->parentWidget() && input->parentWidget() != &page &&
                                named->objectName().startsWith(QLatin1String("le"));
            if (named == input || beside) return label;
        }
        // A field alone in a titled box has the title for its caption.
        if (auto* box = qobject_cast<const QGroupBox*>(input->parentWidget()); box && !box->title().trimmed().isEmpty())
            return box->findChild<QLabel*>(); // none: the title itself is checked below
        return nullptr;
    };
    int controls = 0;
    for (QWidget* widget : page.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&page) || qobject_cast<QTabBar*>(widget->parentWidget())) continue;
        const std::string name = widget->objectName().toStdString();
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            ++controls;
            EXPECT_FALSE(button->text().trimmed().isEmpty()) << what << ": " << name;
            EXPECT_TRUE(shown(button)) << what << ": " << name;
        } else if (qobject_cast<QComboBox*>(widget) || qobject_cast<QPlainTextEdit*>(widget) ||
                   (qobject_cast<QLineEdit*>(widget) && !qobject_cast<QComboBox*>(widget->parentWidget()))) {
            ++controls;
            QLabel* caption = captionOf(widget);
            const auto* box = qobject_cast<const QGroupBox*>(widget->parentWidget());
            const bool titled = box && !box->title().trimmed().isEmpty();
            EXPECT_TRUE(caption != nullptr || titled) << what << ": " << name;
            EXPECT_TRUE(shown(widget)) << what << ": " << name;
            if (caption) {
                EXPECT_TRUE(shown(caption)) << what << ": " << name << " caption";
            }
        } else if (auto* tabs = qobject_cast<QTabWidget*>(widget)) {
            for (int i = 0; i < tabs->count(); ++i) {
                bool number = false;
                tabs->tabText(i).trimmed().toInt(&number);
                EXPECT_FALSE(tabs->tabText(i).trimmed().isEmpty() || number) << what << ": tab " << i;
            }
        }
    }
    EXPECT_GT(controls, 0) << what;
}

} // namespace

TEST(EndToEndShots, WhatANewUserMeetsAtTheScreensSize)
{
    const QString root = RunRoot(0);
    ASSERT_FALSE(root.isEmpty());

    // Two copies of a picture deep below the same folders, the last folder telling them apart.
    const QString fixture = root + QStringLiteral("/fixture");
    const QString deep = fixture + QStringLiteral("/pictures/holidays/2019/summer/by the sea/sorted/again/once more");
    const QString name = QStringLiteral("IMG_0042.jpg");
    for (const char* last : {"/camera-a/", "/camera-b/"}) {
        QDir().mkpath(deep + QLatin1String(last));
        fixtures::Write(deep + QLatin1String(last) + name, QByteArray(5000, 'p'));
    }
    // One empty folder, which the job of the end removes.
    const QString emptyFolder = fixture + QStringLiteral("/empty");
    QDir().mkpath(emptyFolder);

    const TOwnLanguage english;
    std::unique_ptr<TfMain> main = OpenMainWindow(root, fixture);
    ASSERT_NE(main, nullptr);
    main->showNormal();
    main->resize(1366, 768);
    ASSERT_TRUE(Pump([&] { return main->size() == QSize(1366, 768); }));
    TScanConfig& config = main->ScanConfig();
    main->pcMain->setCurrentWidget(main->tsScanConfig);

    config.pcConfig->setCurrentWidget(config.tsFilters);
    QCoreApplication::processEvents();
    ExpectCaption(*main, main->findChild<QLabel*>(QStringLiteral("gbFilters")), QStringLiteral("Analyze files:"), "group");
    ExpectCaption(*main, config.tsFilenameWildcards, QStringLiteral("having the file name:"), "names");
    ExpectCaption(*main, config.tsMinMaxFileDate, QStringLiteral("having a date between:"), "dates");
    ExpectCaption(*main, config.tsMinMaxFileSize, QStringLiteral("having a size between:"), "sizes");
    ExpectEveryCaptionShown(*main, *config.tsFilters, "Filters");
    Save(*main, "filters-tab.png");

    // The similar-content mode of this build: Video and Audio are off, and the page says why
    // before any search.
    config.pcConfig->setCurrentWidget(config.tsMode);
    QTest::mouseClick(main->findChild<QLabel*>(QStringLiteral("lModeMediaSimilarContent")), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(config.sbImages->isEnabled());
    EXPECT_FALSE(config.sbVideos->isEnabled());
    EXPECT_FALSE(config.sbAudios->isEnabled());
    ExpectCaption(*main, config.lContentNotCompared,
                  QStringLiteral("This build does not compare the content of videos and sounds. To find similar "
                                 "videos and sounds, start the first build: SORVANE_BUILD=1 scripts/run"),
                  "videos and sounds not compared");
    Save(*main, "similar-mode-second-build.png");

    config.SetScanMode(1);
    config.UpdateScanConfig();
    config.pcConfig->setCurrentWidget(config.tsCriteria);
    const std::pair<QWidget*, const char*> criteria[] = {
        {config.tsImage, "criteria-image-tab.png"},
        {config.tsVideo, "criteria-video-tab.png"},
        {config.tsAudio, "criteria-audio-tab.png"},
    };
    for (const auto& [page, shot] : criteria) {
        config.pcCriteria->setCurrentWidget(page);
        QCoreApplication::processEvents();
        ExpectEveryCaptionShown(*main, *page, shot);
        Save(*main, shot);
    }
    config.pcCriteria->setCurrentWidget(config.tsImage);
    ExpectCaption(*main, config.imImageMetadataSameTime, QStringLiteral("Time interval: 1 h"), "time scale");

    // The Start button's caption beside the theme's play mark, whole.
    config.pcConfig->setCurrentWidget(config.tsMode);
    QCoreApplication::processEvents();
    {
        const QRect sign = config.bStart->SignRect();
        const QRect caption = config.bStart->CaptionRect();
        EXPECT_FALSE(sign.isEmpty()) << "the theme's Start picture has its mark";
        EXPECT_FALSE(caption.intersects(sign));
        EXPECT_TRUE(config.bStart->rect().contains(caption));
        EXPECT_EQ(config.bStart->text().trimmed(), QStringLiteral("Start"));
        Save(*main, "mode-tab.png");
    }

    // The sensitivity scale: its seven captions in the theme's colour while the similar mode
    // makes it active, greyed in the identical mode.
    {
        const QColor levels = ColorToQColor(ColorSensibilityLevelsFont);
        const struct {
            const char* Mode;
            bool Active;
            const char* Shot;
        } scales[] = {
            {"lModeMediaSimilarContent", true, "search-page-scale-active.png"},
            {"lModeFileX", false, "search-page-scale-inactive.png"},
        };
        for (const auto& scale : scales) {
            QTest::mouseClick(main->findChild<QLabel*>(QLatin1String(scale.Mode)), Qt::LeftButton);
            QCoreApplication::processEvents();
            EXPECT_EQ(config.tbSensibility->isEnabled(), scale.Active) << scale.Shot;
            const QImage shot = main->grab().toImage();
            ASSERT_EQ(config.SensibilityLabels.size(), 7);
            for (const QWidget* label : config.SensibilityLabels) {
                const QRect place(label->mapTo(main.get(), QPoint(0, 0)), label->size());
                ASSERT_TRUE(shot.rect().contains(place)) << label->objectName().toStdString();
                bool themed = false;
                for (int y = place.top(); y <= place.bottom() && !themed; ++y)
                    for (int x = place.left(); x <= place.right() && !themed; ++x)
                        themed = shot.pixelColor(x, y).rgb() == levels.rgb();
                EXPECT_EQ(themed, scale.Active) << scale.Shot << " " << label->objectName().toStdString();
            }
            EXPECT_TRUE(shot.save(ShotPath(QLatin1String(scale.Shot)), "PNG")) << scale.Shot;
        }
    }

    // Every tab of the configuration, the expert one shown: each control named, the page
    // scrolling with the wheel where it is taller than the window.
    main->pcMain->setCurrentWidget(main->tsParams);
    TSettingsPages& pages = main->Pages();
    pages.cbShowParamsExpert->setChecked(true);
    QCoreApplication::processEvents();
    const struct {
        QWidget* Page;
        QWidget* Sub;
        const char* Shot;
    } settingsTabs[] = {
        {pages.tsParamsGeneral, nullptr, "settings-general-tab.png"},
        {pages.tsParamsSearch, nullptr, "settings-search-tab.png"},
        {pages.tsParamsAdvanced, nullptr, "settings-advanced-tab.png"},
        {pages.tsParamsExpert, pages.tsParamsExpert0, "settings-expert-search-tab.png"},
        {pages.tsParamsExpert, pages.tsParamsExpert3, "settings-expert-network-tab.png"},
    };
    for (const auto& tab : settingsTabs) {
        ASSERT_TRUE(pages.pcParams->isTabVisible(pages.pcParams->indexOf(tab.Page))) << tab.Shot;
        pages.pcParams->setCurrentWidget(tab.Page);
        if (tab.Sub) pages.pcParamsExpert->setCurrentWidget(tab.Sub);
        QCoreApplication::processEvents();
        main->sbParams->verticalScrollBar()->setValue(0);
        Save(*main, tab.Shot);
        ExpectEveryControlCaptioned(*main, tab.Sub ? *tab.Sub : *tab.Page, *main->sbParams, tab.Shot);
    }
    {
        // On a lower window the wheel over a caption of the tallest page moves the page.
        main->resize(1366, 400);
        ASSERT_TRUE(Pump([&] { return main->height() < 768; })) << main->minimumSizeHint().height();
        pages.pcParamsExpert->setCurrentWidget(pages.tsParamsExpert0);
        QCoreApplication::processEvents();
        QScrollBar* bar = main->sbParams->verticalScrollBar();
        bar->setValue(0);
        ASSERT_TRUE(Pump([&] { return bar->maximum() > 0; }))
            << "the expert page is taller than the window at " << main->height();
        // The toolkit hands a wheel turn that a control leaves to its parents, one after the
        // other, until one takes it; a turn made in the test travels the same way by hand.
        const QPoint global = pages.lArchivesScanRegularArchives->mapToGlobal(QPoint(5, 5));
        bool taken = false;
        for (QWidget* over = pages.lArchivesScanRegularArchives; over && !taken; over = over->parentWidget()) {
            QWheelEvent wheel(over->mapFromGlobal(global), global, QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            wheel.setAccepted(false);
            taken = QCoreApplication::sendEvent(over, &wheel) && wheel.isAccepted();
        }
        EXPECT_TRUE(taken);
        EXPECT_GT(bar->value(), 0);
        bar->setValue(0);
        main->resize(1366, 768);
        ASSERT_TRUE(Pump([&] { return main->size() == QSize(1366, 768); }));
    }
    // The rows keep their own height: the search page's switches sit one line apart.
    {
        const int gap = pages.cbScanHiddenFiles->y() - pages.cbScanHiddenFolders->y();
        EXPECT_LT(gap, 2 * pages.cbScanHiddenFolders->sizeHint().height()) << gap;
    }
    pages.cbShowParamsExpert->setChecked(false);
    main->pcMain->setCurrentWidget(main->tsScanConfig);

    // A similar-pictures search whose progress the test sets, drawn with the theme's bar.
    {
        TProgressSearch search(*main);
        ASSERT_NE(search.Pool, nullptr);
        auto* page = dynamic_cast<TScanPage*>(search.Scan->Page());
        ASSERT_NE(page, nullptr);
        const TScanPage::TControls& c = page->Controls();
        const QImage bar = ScanPageTemplates()[TPageRef::imProgress].Picture;
        ASSERT_FALSE(bar.isNull()) << "the theme hands the window its bar";
        const int bevel = c.pProgress->lineWidth();
        const int inner = c.pProgress->width() - 2 * bevel;
        ASSERT_GT(inner, 100);
        for (const int percent : {0, 50}) {
            search.Pool->Done = search.Pool->Total * percent / 100;
            TMessage tick{WM_TimerTick, 0, 0};
            main->Dispatch(tick);
            QCoreApplication::processEvents();
            EXPECT_NEAR(DrawnBarLength(c.pProgress->grab().toImage(), bevel, bar), inner * percent / 100, 3)
                << percent << " %";
            Save(*main, percent == 0 ? "search-progress-0.png" : "search-progress-50.png");
        }
    }
    main->ScanTabs()->DeleteEnded();

    // The identical search over the deep copies: each cell keeps the whole file name and the
    // folder that tells the copies apart.
    config.pcConfig->setCurrentWidget(config.tsMode);
    auto* identical = main->findChild<QLabel*>(QStringLiteral("lModeFileX"));
    ASSERT_NE(identical, nullptr);
    QTest::mouseClick(identical, Qt::LeftButton);
    TScan* scan = StartWhenPossible(*main);
    ASSERT_NE(scan, nullptr);
    TScanDrawGrid* grid = GridOf(*scan);
    ASSERT_NE(grid, nullptr);
    ASSERT_EQ(grid->GetGroupListCount(), 1);
    const auto lastFolder = [](const QStringList& texts) {
        return std::any_of(texts.begin(), texts.end(), [](const QString& text) {
            return text.endsWith(QStringLiteral("/camera-a")) || text.endsWith(QStringLiteral("/camera-b"));
        });
    };
    // The page settles: the cells are drawn once it has its size.
    Pump([&] {
        for (int32_t col = 1; col <= 2; ++col) {
            const QStringList texts = CellTexts(*grid, col, 1);
            if (!texts.contains(name) || !lastFolder(texts)) return false;
        }
        return true;
    });
    for (int32_t col = 1; col <= 2; ++col) {
        const QStringList texts = CellTexts(*grid, col, 1);
        EXPECT_TRUE(texts.contains(name)) << col << ": " << texts.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(lastFolder(texts)) << col << ": " << texts.join(QLatin1Char('|')).toStdString();
    }
    Save(*main, "grid-deep-paths.png");

    // The end messages of a job, each as the user sees it: the question, then the report of
    // the one empty folder removed.
    {
        QStringList texts;
        int shots = 0;
        QTimer answer;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* box = qobject_cast<TfMsgDlg*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            QPushButton* button = box->bYes && box->bYes->isVisible() ? box->bYes : box->bOk;
            if (!button || !button->isVisible()) return;
            texts << box->lMessage->text();
            const QString shot = ShotPath(QStringLiteral("end-message-%1.png").arg(++shots));
            EXPECT_TRUE(box->grab().save(shot, "PNG")) << shot.toStdString();
            QTest::mouseClick(button, Qt::LeftButton);
        });
        answer.start(100);
        grid->miDeleteEmptyDirsClick();
        EXPECT_TRUE(Pump([&] { return texts.size() >= 2 && !grid->IsJobRunning(); }));
        answer.stop();
        ASSERT_EQ(texts.size(), 2) << texts.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(texts[0], QStringLiteral("Do you confirm this operation?"));
        EXPECT_EQ(QString(texts[1]).remove(QLatin1Char('\r')),
                  QStringLiteral("Operation successfully terminated.\n\n1 folder has been deleted."));
        EXPECT_FALSE(QFileInfo::exists(emptyFolder));
    }
    CloseMainWindow(main);
}
