#include "mainwindow/MainScanConfig.h"
#include "support/MsgDlgFake.h"
#include "support/OwnLanguage.h"
#include "support/WaitWithEvents.h"

#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// A configuration in the given mode with every box and media button up.
struct TConfigRig {
    TConfigRig()
    {
        config.miScanConfigDefaultClick(0, nullptr);
        config.sbImages->setChecked(false);
        config.cbAllFilesCRC->setChecked(false);
    }
    QWidget window;
    TScanConfig config{&window};
};

bool PageShown(const TScanConfig& c, QWidget* page)
{
    return c.pcCriteria->isTabVisible(c.pcCriteria->indexOf(page));
}

} // namespace

TEST(ScanConfigDisplay, StartIsPossibleByModeAndBoxes)
{
    struct TCase {
        int Mode;
        int Pools;            // searchable alone: 1 similar videos, 2 similar audio, 3 both
        const char* Checked;  // the object names of the boxes and buttons down
        bool Possible;
    };
    const TCase cases[] = {
        {0, 0, "", false},
        {0, 0, "cbAllFilesCRC", true},
        {0, 0, "cbFileName", true},
        {0, 0, "cbFileDate", true},
        {0, 0, "sbImages", false}, // media buttons play no part in the identical mode
        {1, 0, "", false},
        {1, 0, "cbAllFilesCRC cbFileName", false},
        {1, 0, "sbImages", true},
        {1, 0, "sbImages sbAudios", true},
        {1, 0, "sbVideos", false}, // no pools for similar videos or audio yet
        {1, 0, "sbVideos sbAudios", false},
        {1, 3, "sbVideos", true},
        {1, 1, "sbVideos", true},
        {1, 1, "sbAudios", false},
        {1, 2, "sbAudios", true},
        {1, 2, "sbVideos", false},
        {2, 0, "", false},
        {2, 0, "sbAudios", true}, // plain-file comparison serves every type
        {2, 0, "sbImages sbVideos", true},
    };
    for (const TCase& c : cases) {
        TConfigRig rig;
        rig.config.SimilarVideoAvailable = (c.Pools & 1) != 0;
        rig.config.SimilarAudioAvailable = (c.Pools & 2) != 0;
        rig.config.SetScanMode(c.Mode);
        for (const QString& name : QString::fromLatin1(c.Checked).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            rig.window.findChild<QAbstractButton*>(name)->setChecked(true);
        rig.config.UpdateScanConfig();
        EXPECT_EQ(rig.config.IsStartPossible(), c.Possible) << c.Mode << " " << c.Checked;
        EXPECT_EQ(rig.config.bStart->isEnabled(), c.Possible) << c.Mode << " " << c.Checked;
    }
}

// Without a type's pool the similar-content mode turns its switch off below the strictest level
// (which compares files as they are) and says why before any search; its other modes and the
// types whose pool exists are left as they were.
TEST(ScanConfigDisplay, ATypeWithoutItsPoolIsOffWithTheReasonShown)
{
    struct TCase {
        int Mode;
        int Position; // of the track bar: 0 is level 6
        int Pools;    // 1 similar videos, 2 similar audio
        bool Videos, Audios, NoteShown;
    };
    const TCase cases[] = {
        {1, 3, 0, false, false, true}, {1, 5, 0, false, false, true}, {1, 0, 0, true, true, false},
        {1, 3, 1, true, false, true},  {1, 3, 2, false, true, true},  {1, 3, 3, true, true, false},
        {2, 3, 0, true, true, false},  {0, 3, 0, false, false, false},
    };
    const TOwnLanguage english;
    for (const TCase& c : cases) {
        TConfigRig rig;
        TScanConfig& config = rig.config;
        config.SimilarVideoAvailable = (c.Pools & 1) != 0;
        config.SimilarAudioAvailable = (c.Pools & 2) != 0;
        config.tbSensibility->setValue(c.Position);
        config.SetScanMode(c.Mode);
        config.UpdateScanConfig();
        const std::string what = std::to_string(c.Mode) + " at " + std::to_string(c.Position) + " pools " +
                                 std::to_string(c.Pools);
        EXPECT_EQ(config.sbVideos->isEnabled(), c.Videos) << what;
        EXPECT_EQ(config.lVideos->isEnabled(), c.Videos) << what;
        EXPECT_EQ(config.sbAudios->isEnabled(), c.Audios) << what;
        EXPECT_EQ(config.lAudios->isEnabled(), c.Audios) << what;
        EXPECT_EQ(config.sbImages->isEnabled(), c.Mode != 0) << what;
        EXPECT_EQ(config.lContentNotCompared->isVisibleTo(&rig.window), c.NoteShown) << what;
        const QString why = c.NoteShown ? QStringLiteral("This build does not compare the content of videos and "
                                                         "sounds. To find similar videos and sounds, start the first "
                                                         "build: SORVANE_BUILD=1 scripts/run")
                                        : QString();
        EXPECT_EQ(config.lContentNotCompared->text(), why) << what;
        EXPECT_EQ(config.sbVideos->toolTip(), c.Mode == 1 && !c.Videos ? why : QString()) << what;
        EXPECT_EQ(config.lAudios->toolTip(), c.Mode == 1 && !c.Audios ? why : QString()) << what;
        // Videos and sounds alone start only where they are offered.
        config.sbVideos->setChecked(true);
        config.sbAudios->setChecked(true);
        config.UpdateScanConfig();
        EXPECT_EQ(config.bStart->isEnabled(), c.Videos || c.Audios) << what;
    }
}

// The audio pool exists: a new window starts a similar search of audio alone.
TEST(ScanConfigDisplay, SimilarAudioAloneCanStart)
{
    TConfigRig rig;
    rig.config.SetScanMode(1);
    rig.config.sbAudios->setChecked(true);
    rig.config.UpdateScanConfig();
    EXPECT_TRUE(rig.config.IsStartPossible());
    EXPECT_TRUE(rig.config.bStart->isEnabled());
}

TEST(ScanConfigDisplay, EnabledControlsFollowTheMode)
{
    struct TCase {
        int Mode;
        bool AllFilesCRC;
        int Sensibility;
        bool MediaEnabled, SizeEnabled, TrackBarEnabled, RotSymEnabled, FileXShown, MediaPagesShown;
    };
    const TCase cases[] = {
        {0, false, 3, false, true, false, false, true, false},
        {0, true, 3, false, false, false, false, true, false},
        {1, true, 3, true, true, true, true, false, true},
        {1, false, 0, true, false, true, true, false, true}, // top position: level 6
        {1, false, 1, true, true, true, true, false, true},
        {2, true, 0, true, true, false, false, false, true},
    };
    for (const TCase& c : cases) {
        TConfigRig rig;
        TScanConfig& config = rig.config;
        config.cbAllFilesCRC->setChecked(c.AllFilesCRC);
        config.tbSensibility->setValue(c.Sensibility);
        config.SetScanMode(c.Mode);
        config.UpdateScanConfig();
        const std::string what = std::to_string(c.Mode) + " crc " + std::to_string(c.AllFilesCRC) + " level " +
                                 std::to_string(c.Sensibility);
        EXPECT_EQ(config.lImages->isEnabled(), c.MediaEnabled) << what;
        EXPECT_EQ(config.sbAudios->isEnabled(), c.MediaEnabled) << what;
        EXPECT_EQ(config.cbFileSize->isEnabled(), c.SizeEnabled) << what;
        EXPECT_EQ(config.tbSensibility->isEnabled(), c.TrackBarEnabled) << what;
        EXPECT_EQ(config.SensibilityLabels[3]->isEnabled(), c.TrackBarEnabled) << what;
        EXPECT_EQ(config.cbImageRotSym->isEnabled(), c.RotSymEnabled) << what;
        EXPECT_EQ(config.cbImageNegative->isEnabled(), c.RotSymEnabled) << what;
        EXPECT_EQ(PageShown(config, config.tsFileX), c.FileXShown) << what;
        EXPECT_EQ(PageShown(config, config.tsVideo), c.MediaPagesShown) << what;
    }
    // The dimension boxes follow their proportion boxes, in every mode.
    TConfigRig rig;
    rig.config.cbImageSameProportion->setChecked(true);
    EXPECT_TRUE(rig.config.cbImageSameDimension->isEnabled());
    EXPECT_FALSE(rig.config.cbVideoSameDimension->isEnabled());
    rig.config.cbImageSameProportion->setChecked(false);
    EXPECT_FALSE(rig.config.cbImageSameDimension->isEnabled());
}

TEST(ScanConfigDisplay, ModeClicksAndCriteriaPages)
{
    TConfigRig rig;
    TScanConfig& config = rig.config;
    // Identical while the image page is in front brings the properties page; tsFileX stays.
    config.pcCriteria->setCurrentWidget(config.tsImage);
    config.imModeFileXClick(config.lModeFileX);
    EXPECT_EQ(config.GetScanMode(), 0);
    EXPECT_EQ(config.pcCriteria->currentWidget(), config.tsProperties);
    config.pcCriteria->setCurrentWidget(config.tsFileX);
    config.imModeFileXClick(config.imModeFileX); // the chosen mode: only the refresh runs
    EXPECT_EQ(config.pcCriteria->currentWidget(), config.tsFileX);
    EXPECT_EQ(Tag(config.imModeFileX), 1);
    config.imModeFileXClick(config.imModeMediaNotSimilairContent);
    EXPECT_EQ(config.GetScanMode(), 2);
    EXPECT_EQ(Tag(config.imModeFileX) + Tag(config.imModeMediaSimilairContent) + Tag(config.imModeMediaNotSimilairContent), 1);
    config.SetScanMode(7); // no such mode: nothing changes
    EXPECT_EQ(config.GetScanMode(), 2);

    // The first visit to the criteria page in video-only mode opens the video page, once.
    config.sbVideos->setChecked(true);
    config.pcConfig->setCurrentWidget(config.tsCriteria);
    EXPECT_EQ(config.pcCriteria->currentWidget(), config.tsVideo);
    config.pcCriteria->setCurrentWidget(config.tsAudio);
    config.pcConfig->setCurrentWidget(config.tsMode);
    config.pcConfig->setCurrentWidget(config.tsCriteria);
    EXPECT_EQ(config.pcCriteria->currentWidget(), config.tsAudio);

    // Labels flip their buttons; the sensitivity labels move the track bar.
    config.lMediaClick(config.sbVideos);
    config.lMediaClick(config.sbVideos);
    EXPECT_TRUE(config.sbVideos->isChecked());
    config.lSensibilityNormalClick(config.SensibilityLabels[6]);
    EXPECT_EQ(config.tbSensibility->value(), 6);
    config.lSensibilityNormalClick(config.SensibilityLabels[0]);
    EXPECT_EQ(config.tbSensibility->value(), 0);
}

TEST(ScanConfigDisplay, OrientationListsKeepTheChoiceAcrossLanguages)
{
    QWidget window;
    TScanConfig config(&window);
    TScanConfig::FillOrientationChoices(config.cmbImageOrientation, QStringLiteral("Image"));
    ASSERT_EQ(config.cmbImageOrientation->count(), 8);
    const QString deg(QChar(0x00B0));
    EXPECT_EQ(config.cmbImageOrientation->itemText(0), "Image A = Image B");
    EXPECT_EQ(config.cmbImageOrientation->itemText(2), "Image = +90" + deg);
    EXPECT_EQ(config.cmbImageOrientation->itemText(7),
              "Image = (0" + deg + " & 180" + deg + ") & (-90" + deg + " & +90" + deg + ")");
    config.cmbImageOrientation->setCurrentIndex(5);
    TScanConfig::FillOrientationChoices(config.cmbImageOrientation, QStringLiteral("Bild"));
    EXPECT_EQ(config.cmbImageOrientation->currentIndex(), 5);
    EXPECT_EQ(config.cmbImageOrientation->itemText(5), "Bild = 0" + deg + " & 180" + deg);
}

TEST(ScanConfigDisplay, FollowTheBoxAndFilterSwitches)
{
    TConfigRig rig;
    TScanConfig& c = rig.config;
    struct TFollow {
        QCheckBox* Box;
        std::vector<QWidget*> Followers;
    };
    const TFollow follows[] = {
        {c.cbImageMetadataSameTime, {c.tbImageMetadataSameTime, c.imImageMetadataSameTime}},
        {c.cbImageMetadataSameGPS, {c.tbImageMetadataSameGPS, c.imImageMetadataSameGPS}},
        {c.cbImageSameOrientation, {c.cmbImageOrientation}},
        {c.cbVideoSameOrientation, {c.cmbVideoOrientation}},
        {c.tsFilenameWildcards, {c.cobFilenameWildcards, c.cbFilenameWildcardsInv}},
        {c.tsMinMaxFileDate, {c.leDateFrom, c.leDateTo, c.bbDateFrom, c.bbDateTo, c.cbMinMaxFileDateInv}},
        {c.tsMinMaxFileSize, {c.lFileSizeMin, c.lFileSizeMax, c.cbFileSizeMinUnit, c.cbFileSizeMaxUnit, c.cbMinMaxFileSizeInv}},
    };
    for (const TFollow& follow : follows) {
        for (bool on : {true, false, true}) {
            follow.Box->setChecked(on);
            for (QWidget* control : follow.Followers)
                EXPECT_EQ(control->isEnabled(), on) << control->objectName().toStdString();
        }
    }
    // The filters keep their values while switched off.
    c.lFileSizeMax->setText(QStringLiteral("12"));
    c.tsMinMaxFileSize->setChecked(false);
    EXPECT_EQ(c.lFileSizeMax->text(), QStringLiteral("12"));
}

TEST(ScanConfigDisplay, DateEditsAreCheckedInTheChosenFormat)
{
    TOwnLanguage language;
    TFakeMsgDlg box;
    TConfigRig rig;
    TScanConfig& c = rig.config;
    int format = 0;
    c.DateFormat = [&format] { return format; };
    struct TCase {
        int Format;
        const char* Text;
        bool Valid;
    };
    const TCase cases[] = {
        {0, "29/02/2020", true},  {0, "31/02/2020", false}, {0, "29/02/2019", false}, {0, "01/01/1969", false},
        {0, "31/12/2097", true},  {0, "1/1/2020", false},   {0, "", false},           {1, "2020/02/29", true},
        {1, "29/02/2020", false}, {2, "02/29/2020", true},
    };
    for (const TCase& t : cases) {
        format = t.Format;
        c.leDateFrom->setText(QString::fromLatin1(t.Text));
        box.Calls.clear();
        EXPECT_EQ(c.ValidateDateEdit(c.leDateFrom), t.Valid) << t.Format << " " << t.Text;
        EXPECT_EQ(c.leDateFrom->text(), QString::fromLatin1(t.Text)); // never rewritten
        ASSERT_EQ(box.Calls.size(), t.Valid ? 0u : 1u) << t.Text;
        if (!t.Valid) {
            EXPECT_EQ(box.Calls[0].Kind, MsgDlgKind::Warning);
            const QString expected = t.Format == 1 ? QStringLiteral("The date must be between 1970/01/01 and 2097/12/31.")
                                     : t.Format == 2 ? QStringLiteral("The date must be between 01/01/1970 and 12/31/2097.")
                                                     : QStringLiteral("The date must be between 01/01/1970 and 31/12/2097.");
            EXPECT_EQ(box.Calls[0].Text, expected);
        }
    }
}

TEST(ScanConfigDisplay, CalendarServesBothEdits)
{
    TConfigRig rig;
    TScanConfig& c = rig.config;
    c.tsMinMaxFileDate->setChecked(true);
    c.leDateFrom->setText(QStringLiteral("14/07/2021"));
    c.leDateTo->setText(QStringLiteral("not a date"));

    c.bbDateClick(c.bbDateFrom);
    EXPECT_FALSE(c.mcMinMaxFileDate->isHidden());
    EXPECT_EQ(Tag(c.mcMinMaxFileDate), 0);
    EXPECT_EQ(c.mcMinMaxFileDate->selectedDate(), QDate(2021, 7, 14));
    c.mcMinMaxFileDate->setSelectedDate(QDate(2022, 3, 9));
    c.mcMinMaxFileDateClick();
    EXPECT_EQ(c.leDateFrom->text(), QStringLiteral("09/03/2022"));

    // A click on the other button while it is open only hides it; the next opens it there,
    // on today when the edit holds no date.
    c.bbDateClick(c.bbDateTo);
    EXPECT_TRUE(c.mcMinMaxFileDate->isHidden());
    c.bbDateClick(c.bbDateTo);
    EXPECT_FALSE(c.mcMinMaxFileDate->isHidden());
    EXPECT_EQ(Tag(c.mcMinMaxFileDate), 1);
    EXPECT_EQ(c.mcMinMaxFileDate->selectedDate(), QDate::currentDate());
    c.mcMinMaxFileDate->setSelectedDate(QDate(2023, 12, 1));
    c.mcMinMaxFileDateClick();
    EXPECT_EQ(c.leDateTo->text(), QStringLiteral("01/12/2023"));
    EXPECT_EQ(c.leDateFrom->text(), QStringLiteral("09/03/2022"));
}

// Each mode row answers the mouse as one button: a click anywhere on it, its share of the gap
// between rows included, chooses its mode; it lights under the mouse and darkens while pressed.
// The rows' captions stand the layout's gap apart, as before they were buttons, no further.
TEST(ScanConfigDisplay, EachModeRowTakesItsClicksAndShowsTheMouse)
{
    TConfigRig rig;
    TScanConfig& config = rig.config;
    rig.window.resize(420, 760);
    rig.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&rig.window));
    config.pcConfig->setCurrentWidget(config.tsMode);
    TModeChoice* const* rows = config.ModeChoices;
    QWidget probe;
    const int gap = (new QVBoxLayout(&probe))->spacing();
    ASSERT_GT(gap, 0);
    // A row's caption: the wider of its picture and caption.
    const auto caption = [&](int row) {
        QRect shown;
        for (const QLabel* part : rows[row]->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
            if (part->width() > shown.width()) shown = QRect(part->mapTo(config.pModes, QPoint(0, 0)), part->size());
        return shown;
    };
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(rows[row + 1]->geometry().top(), rows[row]->geometry().bottom() + 1) << "no gap takes no click";
        EXPECT_EQ(caption(row + 1).top() - caption(row).bottom() - 1, gap);
    }

    // A click on a row's edge, in the gap between captions, chooses it.
    for (const int row : {2, 0, 1}) {
        SCOPED_TRACE(row);
        const QPoint edge(rows[row]->width() / 2, row == 0 ? rows[row]->height() - 1 : 0);
        QTest::mouseClick(rows[row], Qt::LeftButton, {}, edge);
        EXPECT_EQ(config.GetScanMode(), row);
    }

    // The mouse over a row lights it, a press darkens it.
    TModeChoice* row = rows[2];
    const QImage away = row->grab().toImage();
    QTest::mouseMove(row, QPoint(row->width() / 2, 1));
    ASSERT_TRUE(WaitWithEvents([&] { return row->underMouse(); }));
    const QImage hovered = row->grab().toImage();
    EXPECT_NE(hovered, away);
    QTest::mousePress(row, Qt::LeftButton, {}, QPoint(row->width() / 2, 1));
    EXPECT_NE(row->grab().toImage(), hovered);
    QTest::mouseRelease(row, Qt::LeftButton, {}, QPoint(row->width() / 2, 1));
}
