// The main window under a dark desktop palette, in the theme that ships: every text of the
// search page stands out from what it is drawn on, as the theme's fixed colours do not follow
// the desktop's.
#include "mainwindow/Main.h"
#include "mainwindow/MainPictures.h"
#include "mainwindow/MainScanConfig.h"
#include "themes/Themes.h"
#include "startup/InitExeSteps.h"
#include "support/Contrast.h"
#include "support/OwnLanguage.h"
#include "support/ShippedThemes.h"
#include "support/Patience.h"
#include "support/SourceDir.h"
#include "support/TempDir.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

// The colour most of the area shows: what a text in it is drawn on.
QColor MostOf(const QImage& shot, const QRect& area)
{
    std::map<QRgb, int> counts;
    const QRect inside = area & shot.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) ++counts[shot.pixel(x, y) | 0xFF000000];
    if (counts.empty()) return QColor();
    return QColor::fromRgb(std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                               return a.second < b.second;
                           })->first);
}

// The text a control shows, empty for one that shows none (a picture, an editable combo box,
// whose line edit is a control of its own).
QString TextOf(const QWidget* w)
{
    if (const auto* label = qobject_cast<const QLabel*>(w)) return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(w)) return button->text();
    if (const auto* combo = qobject_cast<const QComboBox*>(w))
        return combo->isEditable() ? QString() : combo->currentText();
    if (const auto* edit = qobject_cast<const QLineEdit*>(w))
        return edit->text().isEmpty() ? edit->placeholderText() : edit->text();
    if (const auto* group = qobject_cast<const QGroupBox*>(w)) return group->title();
    return QString();
}

QColor TextColourOf(const QWidget* w)
{
    // A picture button writes its caption over its picture in the bright text's colour.
    if (const auto* button = dynamic_cast<const TImageButton*>(w); button && button->ShownIndex() >= 0)
        return w->palette().color(QPalette::BrightText);
    if (const auto* edit = qobject_cast<const QLineEdit*>(w); edit && edit->text().isEmpty())
        return w->palette().color(QPalette::PlaceholderText);
    return w->palette().color(w->foregroundRole());
}

class MainDarkDesktop : public ::testing::Test {
protected:
    void SetUp() override { QApplication::setPalette(DarkDesktop()); }
    void TearDown() override { QApplication::setPalette(mDesktop); }

    QPalette mDesktop = QApplication::palette();
};

} // namespace

TEST_F(MainDarkDesktop, EveryTextOfTheSearchPageStandsOutFromWhatItIsDrawnOn)
{
    const TOwnLanguage english;
    const TShippedThemes themes;
    TTestDir dir;
    TfMain main(nullptr, dir.File(QStringLiteral("settings")));
    ASSERT_EQ(main.Theme()->Name, QStringLiteral("ZQM 8.x"));
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main, kHangMs));
    main.pcMain->setCurrentWidget(main.tsScanConfig);

    TScanConfig& config = main.ScanConfig();
    QStringList checked;
    const auto checkShown = [&] {
        const QImage shot = main.grab().toImage();
        for (QWidget* w : main.tsScanConfig->findChildren<QWidget*>()) {
            // The folder tree draws its own rows.
            if (main.sbDirs->isAncestorOf(w)) continue;
            const QString text = TextOf(w);
            // A greyed control need not stand out (WCAG leaves inactive ones aside).
            if (text.trimmed().isEmpty() || !w->isVisible() || !w->isEnabled()) continue;
            const QRect shown = w->visibleRegion().boundingRect();
            if (shown.isEmpty()) continue;
            const QRect area(w->mapTo(&main, shown.topLeft()), shown.size());
            const QColor back = MostOf(shot, area);
            const QColor fore = TextColourOf(w);
            EXPECT_GE(Contrast(fore, back), 4.5) << w->metaObject()->className() << " \"" << text.toStdString()
                                                 << "\": " << fore.name().toStdString() << " on "
                                                 << back.name().toStdString();
            checked << text.trimmed();
        }
    };
    for (int page = 0; page < config.pcConfig->count(); ++page) {
        config.pcConfig->setCurrentIndex(page);
        if (config.pcConfig->currentWidget() != config.tsCriteria) {
            checkShown();
            continue;
        }
        for (int criteria = 0; criteria < config.pcCriteria->count(); ++criteria) {
            if (!config.pcCriteria->isTabVisible(criteria)) continue;
            config.pcCriteria->setCurrentIndex(criteria);
            checkShown();
        }
    }
    for (const char* text : {"Image files", "Level of sensitivity", "Check the files to analyze"})
        EXPECT_TRUE(checked.contains(QLatin1String(text))) << text;
}

// The folder tree's arrows take the colour of its captions, not the desktop's text: they stand
// out from the tree's background as a control must (3:1).
TEST_F(MainDarkDesktop, TheFolderTreesArrowsStandOutFromItsBackground)
{
    const TOwnLanguage english;
    const TShippedThemes themes;
    TTestDir dir;
    TfMain main(nullptr, dir.File(QStringLiteral("settings")));
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main, kHangMs));
    main.pcMain->setCurrentWidget(main.tsScanConfig);
    const TTreeEx& tree = *main.FolderTree();
    const auto computer = std::find_if(tree.ShownNodes().begin(), tree.ShownNodes().end(),
                                       [](const TTreeExNode* node) { return node->Kind == tenComputer; });
    ASSERT_NE(computer, tree.ShownNodes().end());
    const QRect arrow = tree.ExpanderRect(*computer);
    ASSERT_FALSE(arrow.isEmpty());
    const QImage shot = tree.GetCanvas()->grab().toImage();
    const QColor back = MostOf(shot, arrow.adjusted(-2, 0, 2, 0));
    double most = 0;
    for (int y = arrow.top(); y <= arrow.bottom(); ++y)
        for (int x = arrow.left(); x <= arrow.right(); ++x) most = std::max(most, Contrast(shot.pixelColor(x, y), back));
    EXPECT_GE(most, 3.0) << back.name().toStdString();
}
