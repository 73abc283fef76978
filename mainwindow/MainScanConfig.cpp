/*
 * Builds the search configuration panel and keeps its controls consistent with each other. The
 * constructor creates the pages, lets ArrangeModePage lay out the mode page and then connects the
 * signals. The scan mode has no variable of its own: SetScanMode writes it into the tags of the
 * mode pictures and GetScanMode reads it back. After a change of mode, media, criterion or
 * sensitivity, UpdateScanConfig works out again what is enabled, visible and explained, and
 * whether a search can start. The helper classes make a picture with its caption act as one radio
 * button and line up captions with a slider.
 */
#include "mainwindow/MainScanConfig.h"

#include "foundation/Lang.h"
#include "foundation/LibClass.h"
#include "foundation/LibGenDate.h"
#include "foundation/MsgDlg.h"
#include "foundation/TextIds.h"
#include "foundation/forms/FocusFrame.h"
#include "foundation/forms/LibGenWindow.h"
#include "foundation/forms/PlainText.h"
#include "mainwindow/FormBuild.h"
#include "mainwindow/MainPictures.h"
#include "mainwindow/MainSettingsPages.h"
#include "mainwindow/PageControl.h"
#include "scan/SearchCriteria.h"

#include <QAction>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QBoxLayout>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace {

using form::Add;
using form::NewPage;

// The range includes both ends, so a maximum of 6 gives seven positions.
QSlider* AddSlider(QWidget* page, const QString& name, int maximum)
{
    auto* slider = Add<QSlider>(page, name);
    slider->setOrientation(Qt::Horizontal);
    slider->setRange(0, maximum);
    return slider;
}

// The choices put into the file name filter by miScanConfigDefaultClick, with the masks of one
// entry separated by "|". The reset selects index 0, so the mask for everything must stay first.
const QStringList kNameMasks{
    QStringLiteral("*.*"),
    QStringLiteral("*.txt|*.pdf|*.doc|*.docx|*.xls|*.xlsx|*.ppt|*.pptx|*.rtf|*.odt"),
    QStringLiteral("*.bmp|*.jpg|*.jpeg|*.jfif|*.png|*.tif|*.tiff|*.psd|*.gif|*.ico|*.tga|*.pcx|*.jp2|*.j2k|*.heic|*.heif"),
    QStringLiteral("*.wav|*.mp3|*.wma|*.m4a|*.aac|*.ac3|*.ogg|*.oga|*.ape|*.flac|*.wv|*.mp2|*.opus"),
    QStringLiteral("*.mp4|*.mov|*.avi|*.mkv|*.wmv|*.flv|*.f4v|*.mpg|*.mpeg|*.3gp|*.3g2|*.xvid|*.divx|*.mpeg|*.mpg|*.wmf|"
                   "*.vob|*.3gp|*.3g2|*.ts"),
    QStringLiteral("*.zip|*.rar|*.7z|*.bz|*.bz2|*.ace|*.arj|*.arc|*.cab|*.tar|*.gz|*.lzma|*.dmg|*.iso|*.ar|*.lzh|*.cb7|"
                   "*.cbt|*.cbz|*.cbr"),
};

// Runs a function for the events of one control.
class TEventHook final : public QObject {
public:
    // The hook is a child of the control it watches, so Qt deletes it with that control and nobody
    // has to keep the pointer.
    TEventHook(QObject* target, std::function<void(QEvent*)> onEvent) : QObject(target), mOnEvent(std::move(onEvent))
    {
        target->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        mOnEvent(event);
        // The function only looks on; false lets the control receive its event.
        return false;
    }

private:
    std::function<void(QEvent*)> mOnEvent;
};

TClickLabel* AddClickLabel(QWidget* page, const QString& name, int tag)
{
    auto* label = Add<TClickLabel>(page, name);
    SetTag(label, tag);
    return label;
}

void OnToggle(QAbstractButton* button, std::function<void()> handler)
{
    // The button is also the context of the connection, so the handler lives as long as the button
    // does.
    QObject::connect(button, &QAbstractButton::toggled, button, [handler = std::move(handler)](bool) { handler(); });
}

// The vertical sensitivity scale with each caption beside the position it stands for.
class TScaleBox final : public QWidget {
public:
    // Takes the slider and the captions over as children. They must exist already, and each
    // caption's tag must hold the slider position it names, because resizeEvent places it by that.
    TScaleBox(QWidget* parent, QSlider* slider, const QList<TClickLabel*>& labels)
        : QWidget(parent), mSlider(slider), mLabels(labels)
    {
        setObjectName(QStringLiteral("pSensibility"));
        mSlider->setParent(this);
        mSlider->setOrientation(Qt::Vertical);
        // Position 0 (the highest sensitivity) at the top.
        mSlider->setInvertedAppearance(true);
        // With position 0 at the top, the Up key would otherwise raise the value and move the
        // handle down. Inverting the controls makes keys and handle agree.
        mSlider->setInvertedControls(true);
        mSlider->setTickPosition(QSlider::TicksLeft);
        mSlider->setTickInterval(1);
        for (TClickLabel* label : mLabels) label->setParent(this);
    }

    QSize sizeHint() const override
    {
        // The widest caption sets the width and the tallest one the step. With captions 16 high a
        // step is 24, so seven of them ask for 168 pixels, unless the slider itself wants more.
        int width = 0, height = 0;
        for (const TClickLabel* label : mLabels) {
            width = std::max(width, label->sizeHint().width());
            height = std::max(height, label->sizeHint().height());
        }
        // A line and a half a step keeps neighbouring captions apart.
        return {mSlider->sizeHint().width() + kGap + width, std::max(mSlider->sizeHint().height(), height * 3 / 2 * int(mLabels.size()))};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // Asks the style where the handle would be for each caption's position and centres the caption
    // on that height. The style keeps room at the ends of the groove, so dividing the height
    // evenly would put the captions beside the wrong spots.
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        const int sliderWidth = mSlider->sizeHint().width();
        // The slider must have its new size before initFrom below, which copies the widget's
        // rectangle into the option.
        mSlider->setGeometry(0, 0, sliderWidth, height());
        QStyleOptionSlider option;
        option.initFrom(mSlider);
        option.orientation = Qt::Vertical;
        option.minimum = mSlider->minimum();
        option.maximum = mSlider->maximum();
        // A vertical slider counts as upside down for the style when its appearance is not
        // inverted. This has to match what QSlider passes when it paints itself, or the captions
        // would run in the opposite order.
        option.upsideDown = !mSlider->invertedAppearance();
        option.tickPosition = mSlider->tickPosition();
        option.tickInterval = mSlider->tickInterval();
        option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
        for (TClickLabel* label : mLabels) {
            // The option is reused for every caption; just the pretended position changes, and the
            // real slider's value is not touched.
            option.sliderPosition = option.sliderValue = Tag(label);
            const QRect handle = mSlider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, mSlider);
            const QSize size = label->sizeHint();
            label->setGeometry(sliderWidth + kGap, handle.center().y() - size.height() / 2,
                               std::max(size.width(), width() - sliderWidth - kGap), size.height());
        }
    }

private:
    static constexpr int kGap = 6;
    QSlider* mSlider;
    QList<TClickLabel*> mLabels;
};

} // namespace

void TClickLabel::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    // Counts as a click when the left button is released inside the label, so dragging off it
    // before letting go cancels. A label without a handler does nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && OnClick) OnClick(this);
}

int Tag(const QObject* control)
{
    // A null control and one that was never tagged both give 0, so 0 cannot be told from "not
    // set".
    return control ? control->property("Tag").toInt() : 0;
}

void SetTag(QObject* control, int tag)
{
    control->setProperty("Tag", tag);
}

// The order counts: the controls are made first, then ArrangeModePage moves those of the mode
// page, then the signals are connected, and at the end the dependent controls get their first
// state. The widgets belong to pScanConfigLeft and so to `parent`; this object holds plain
// pointers to them. The handlers capture `this`, so the object must outlive the signals of its
// widgets.
TScanConfig::TScanConfig(QWidget* parent)
{
    pScanConfigLeft = new QWidget(parent);
    pScanConfigLeft->setObjectName(QStringLiteral("pScanConfigLeft"));
    new QVBoxLayout(pScanConfigLeft);
    pcConfig = Add<TPageControlEx>(pScanConfigLeft, QStringLiteral("pcConfig"));
    tsMode = NewPage(pcConfig, QStringLiteral("tsMode"));
    tsCriteria = NewPage(pcConfig, QStringLiteral("tsCriteria"));
    tsFilters = NewPage(pcConfig, QStringLiteral("tsFilters"));
    SetImageIndex(tsMode, 5);
    SetImageIndex(tsCriteria, 6);
    SetImageIndex(tsFilters, 8);
    auto* criteria = Add<TPageControlEx>(tsCriteria, QStringLiteral("pcCriteria"));
    criteria->Bar()->Style = TTabStyle::Buttons;
    pcCriteria = criteria;
    tsFileX = NewPage(pcCriteria, QStringLiteral("tsFileX"));
    tsProperties = NewPage(pcCriteria, QStringLiteral("tsProperties"));
    tsImage = NewPage(pcCriteria, QStringLiteral("tsImage"));
    tsVideo = NewPage(pcCriteria, QStringLiteral("tsVideo"));
    tsAudio = NewPage(pcCriteria, QStringLiteral("tsAudio"));

    cbAllFilesCRC = Add<QCheckBox>(tsMode, QStringLiteral("cbAllFilesCRC"));
    for (QToolButton** button : {&sbImages, &sbVideos, &sbAudios}) {
        *button = new QToolButton(tsMode);
        (*button)->setCheckable(true);
        tsMode->layout()->addWidget(*button);
    }
    sbImages->setObjectName(QStringLiteral("sbImages"));
    sbVideos->setObjectName(QStringLiteral("sbVideos"));
    sbAudios->setObjectName(QStringLiteral("sbAudios"));
    // Seven positions, 0 to 6, one for each entry of `levels` below.
    tbSensibility = AddSlider(tsMode, QStringLiteral("tbSensibility"), 6);

    // Makes a criterion box and enters it in Criteria, the list that miScanConfigDefaultClick
    // unticks. A box made without this helper would keep its tick through a reset.
    const auto box = [this](QWidget* page, const char* name) {
        QCheckBox* check = Add<QCheckBox>(page, QString::fromLatin1(name));
        Criteria << check;
        return check;
    };
    cbImageSameDimension = box(tsImage, "cbImageSameDimension");
    cbImageSameProportion = box(tsImage, "cbImageSameProportion");
    cbImageRotSym = box(tsImage, "cbImageRotSym");
    cbImageNegative = box(tsImage, "cbImageNegative");
    cbVideoSameProportion = box(tsVideo, "cbVideoSameProportion");
    cbVideoSameDimension = box(tsVideo, "cbVideoSameDimension");
    cbFileName = box(tsProperties, "cbFileName");
    cbFileExt = box(tsProperties, "cbFileExt");
    cbFilePath = box(tsProperties, "cbFilePath");
    cbFileDate = box(tsProperties, "cbFileDate");
    cbFileSize = box(tsProperties, "cbFileSize");
    cbImageMetadataSameDeviceName = box(tsImage, "cbImageMetadataSameDeviceName");
    cbImageMetadataSameDate = box(tsImage, "cbImageMetadataSameDate");
    cbImageMetadataSameTime = box(tsImage, "cbImageMetadataSameTime");
    cbImageMetadataSameGPS = box(tsImage, "cbImageMetadataSameGPS");
    cbImageSameOrientation = box(tsImage, "cbImageSameOrientation");
    cbAudioMetadataSameTitle = box(tsAudio, "cbAudioMetadataSameTitle");
    cbAudioMetadataSameAlbum = box(tsAudio, "cbAudioMetadataSameAlbum");
    cbAudioMetadataSameArtist = box(tsAudio, "cbAudioMetadataSameArtist");
    cbAudioSampleRate = box(tsAudio, "cbAudioSampleRate");
    cbVideoSameOrientation = box(tsVideo, "cbVideoSameOrientation");
    cbVideoFPS = box(tsVideo, "cbVideoFPS");
    // Nine positions, 0 to 8; the reset puts both of these sliders in the middle, at 4.
    tbImageMetadataSameTime = AddSlider(tsImage, QStringLiteral("tbImageMetadataSameTime"), 8);
    tbImageMetadataSameGPS = AddSlider(tsImage, QStringLiteral("tbImageMetadataSameGPS"), 8);
    cmbImageOrientation = Add<QComboBox>(tsImage, QStringLiteral("cmbImageOrientation"));
    cmbVideoOrientation = Add<QComboBox>(tsVideo, QStringLiteral("cmbVideoOrientation"));
    FillOrientationLists();

    tsFilenameWildcards = Add<QCheckBox>(tsFilters, QStringLiteral("tsFilenameWildcards"));
    cobFilenameWildcards = Add<QComboBox>(tsFilters, QStringLiteral("cobFilenameWildcards"));
    cobFilenameWildcards->setEditable(true);
    cbFilenameWildcardsInv = Add<QCheckBox>(tsFilters, QStringLiteral("cbFilenameWildcardsInv"));
    tsMinMaxFileDate = Add<QCheckBox>(tsFilters, QStringLiteral("tsMinMaxFileDate"));
    leDateFrom = Add<QLineEdit>(tsFilters, QStringLiteral("leDateFrom"));
    leDateTo = Add<QLineEdit>(tsFilters, QStringLiteral("leDateTo"));
    bbDateFrom = Add<QToolButton>(tsFilters, QStringLiteral("bbDateFrom"));
    // Tag 0 stands for the first date and 1 for the second. ShowDateCalendar copies the tag to the
    // calendar, and mcMinMaxFileDateClick reads it there to find the edit to fill.
    SetTag(bbDateFrom, 0);
    bbDateTo = Add<QToolButton>(tsFilters, QStringLiteral("bbDateTo"));
    SetTag(bbDateTo, 1);
    // They open the calendar.
    bbDateFrom->setText(QStringLiteral("..."));
    bbDateTo->setText(QStringLiteral("..."));
    // Floats over the page beside its button, outside the layout.
    mcMinMaxFileDate = new QCalendarWidget(tsFilters);
    mcMinMaxFileDate->setObjectName(QStringLiteral("mcMinMaxFileDate"));
    mcMinMaxFileDate->hide();
    cbMinMaxFileDateInv = Add<QCheckBox>(tsFilters, QStringLiteral("cbMinMaxFileDateInv"));
    tsMinMaxFileSize = Add<QCheckBox>(tsFilters, QStringLiteral("tsMinMaxFileSize"));
    lFileSizeMin = NewNumberEdit(tsFilters, QStringLiteral("lFileSizeMin"));
    tsFilters->layout()->addWidget(lFileSizeMin);
    cbFileSizeMinUnit = Add<QComboBox>(tsFilters, QStringLiteral("cbFileSizeMinUnit"));
    lFileSizeMax = NewNumberEdit(tsFilters, QStringLiteral("lFileSizeMax"));
    tsFilters->layout()->addWidget(lFileSizeMax);
    cbFileSizeMaxUnit = Add<QComboBox>(tsFilters, QStringLiteral("cbFileSizeMaxUnit"));
    cbFileSizeMinUnit->addItems(form::Units());
    cbFileSizeMaxUnit->addItems(form::Units());
    cbMinMaxFileSizeInv = Add<QCheckBox>(tsFilters, QStringLiteral("cbMinMaxFileSizeInv"));

    miScanConfigDefault = new QAction(pScanConfigLeft);
    miScanConfigDefault->setObjectName(QStringLiteral("miScanConfigDefault"));
    miProfilesLoad = new QMenu(pScanConfigLeft);
    miProfilesLoad->setObjectName(QStringLiteral("miProfilesLoad"));

    // The mode page's pictures, captions and Start.
    imFond = Add<QLabel>(tsMode, QStringLiteral("imFond"));
    imModeFileX = AddClickLabel(tsMode, QStringLiteral("imModeFileX"), 0);
    lModeFileX = AddClickLabel(tsMode, QStringLiteral("lModeFileX"), 0);
    imModeMediaSimilairContent = AddClickLabel(tsMode, QStringLiteral("imModeMediaSimilairContent"), 0);
    lModeMediaSimilarContent = AddClickLabel(tsMode, QStringLiteral("lModeMediaSimilarContent"), 0);
    imModeMediaNotSimilairContent = AddClickLabel(tsMode, QStringLiteral("imModeMediaNotSimilairContent"), 0);
    lModeMediaNotSimilarContent = AddClickLabel(tsMode, QStringLiteral("lModeMediaNotSimilarContent"), 0);
    // On a mode picture the tag 1 marks the chosen mode, so the panel starts in mode 1. Everything
    // that calls GetScanMode depends on this having been set.
    SetTag(imModeMediaSimilairContent, 1);
    for (TClickLabel* mode : {imModeFileX, lModeFileX, imModeMediaSimilairContent, lModeMediaSimilarContent,
                              imModeMediaNotSimilairContent, lModeMediaNotSimilarContent})
        mode->OnClick = [this](TClickLabel* sender) { imModeFileXClick(sender); };
    lImages = AddClickLabel(tsMode, QStringLiteral("lImages"), 0);
    lVideos = AddClickLabel(tsMode, QStringLiteral("lVideos"), 0);
    lAudios = AddClickLabel(tsMode, QStringLiteral("lAudios"), 0);
    lImages->OnClick = [this](TClickLabel*) { lMediaClick(sbImages); };
    lVideos->OnClick = [this](TClickLabel*) { lMediaClick(sbVideos); };
    lAudios->OnClick = [this](TClickLabel*) { lMediaClick(sbAudios); };
    lContentNotCompared = Add<QLabel>(tsMode, QStringLiteral("lContentNotCompared"));
    lContentNotCompared->setWordWrap(true);
    lContentNotCompared->hide();
    lSensibility = Add<QLabel>(tsMode, QStringLiteral("lSensibility"));
    // The order is that of the slider: the index becomes the label's tag and the position a click
    // on it chooses, from 0 for the highest sensitivity to 6 for the lowest.
    const char* const levels[] = {"lSensibilityMax", "lSensibilityVeryHigh", "lSensibilityHigh", "lSensibilityNormal",
                                  "lSensibilityLow", "lSensibilityVeryLow", "lSensibilityMin"};
    for (int position = 0; position < 7; ++position) {
        TClickLabel* level = AddClickLabel(tsMode, QString::fromLatin1(levels[position]), position);
        level->OnClick = [this](TClickLabel* sender) { lSensibilityNormalClick(sender); };
        SensibilityLabels << level;
    }
    bStart = Add<TImageButton>(tsMode, QStringLiteral("bStart"));
    // Must follow the creation of every control of the mode page, since it throws the page's first
    // layout away and gives the controls new places.
    ArrangeModePage();
    // The scale labels sit above their track bars and name the tolerance chosen.
    const auto scale = [this](QSlider* slider, const QString& name) {
        auto* label = NewPlainLabel(tsImage);
        label->setObjectName(name);
        // The cast relies on the page having a box layout. Inserting at the slider's own index
        // pushes the slider down by one, which leaves the label just above it.
        auto* layout = static_cast<QBoxLayout*>(tsImage->layout());
        layout->insertWidget(layout->indexOf(slider), label);
        QObject::connect(slider, &QSlider::valueChanged, label, [this](int) { UpdateScaleCaptions(); });
        return label;
    };
    imImageMetadataSameTime = scale(tbImageMetadataSameTime, QStringLiteral("imImageMetadataSameTime"));
    imImageMetadataSameGPS = scale(tbImageMetadataSameGPS, QStringLiteral("imImageMetadataSameGPS"));

    // Every change of these runs the display's refresh; the track bar too, as it decides
    // whether the size box makes sense.
    for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{
             sbImages, sbVideos, sbAudios, cbFileName, cbFileExt, cbFilePath, cbFileDate, cbFileSize, cbAllFilesCRC,
             cbImageSameProportion, cbVideoSameProportion})
        OnToggle(button, [this] { UpdateScanConfig(); });
    QObject::connect(tbSensibility, &QSlider::valueChanged, tbSensibility, [this](int) { UpdateScanConfig(); });
    // The caption and the slider for the tolerance can be used just while their criterion is
    // ticked.
    OnToggle(cbImageMetadataSameTime, [this] {
        imImageMetadataSameTime->setEnabled(cbImageMetadataSameTime->isChecked());
        tbImageMetadataSameTime->setEnabled(cbImageMetadataSameTime->isChecked());
    });
    OnToggle(cbImageMetadataSameGPS, [this] {
        imImageMetadataSameGPS->setEnabled(cbImageMetadataSameGPS->isChecked());
        tbImageMetadataSameGPS->setEnabled(cbImageMetadataSameGPS->isChecked());
    });
    OnToggle(cbImageSameOrientation, [this] { cmbImageOrientation->setEnabled(cbImageSameOrientation->isChecked()); });
    // Both boxes run the handler, but the state of cbVideoSameOrientation alone decides.
    for (QCheckBox* box : {cbVideoSameOrientation, cbVideoFPS})
        OnToggle(box, [this] { cmbVideoOrientation->setEnabled(cbVideoSameOrientation->isChecked()); });
    for (QCheckBox* filter : {tsFilenameWildcards, tsMinMaxFileDate, tsMinMaxFileSize})
        OnToggle(filter, [this] { ApplyFilterSwitches(); });
    QObject::connect(pcConfig, &QTabWidget::currentChanged, pcConfig, [this](int) {
        if (pcConfig->currentWidget() == tsCriteria) tsCriteriaShow();
    });
    QObject::connect(bbDateFrom, &QToolButton::clicked, bbDateFrom, [this] { bbDateClick(bbDateFrom); });
    QObject::connect(bbDateTo, &QToolButton::clicked, bbDateTo, [this] { bbDateClick(bbDateTo); });
    QObject::connect(mcMinMaxFileDate, &QCalendarWidget::clicked, mcMinMaxFileDate,
                     [this](QDate) { mcMinMaxFileDateClick(); });
    // The calendar has no close button; it goes when the mouse leaves it.
    new TEventHook(mcMinMaxFileDate, [this](QEvent* event) {
        if (event->type() == QEvent::Leave) mcMinMaxFileDate->hide();
    });
    for (QLineEdit* edit : {leDateFrom, leDateTo}) {
        new TEventHook(edit, [this, edit](QEvent* event) {
            // Checked once the focus has gone, so that the box does not fight the focus change.
            if (event->type() == QEvent::FocusOut)
                QTimer::singleShot(0, edit, [this, edit] {
                    if (edit->isEnabled()) ValidateDateEdit(edit);
                });
        });
    }
    // Nothing has been toggled yet, so the dependent controls are brought in line by hand. The
    // loop below sends each box's present state through its own handler without changing the box.
    ApplyFilterSwitches();
    for (QAbstractButton* box : std::initializer_list<QAbstractButton*>{cbImageMetadataSameTime,
                                                                        cbImageMetadataSameGPS,
                                                                        cbImageSameOrientation, cbVideoSameOrientation})
        Q_EMIT box->toggled(box->isChecked());
}

// Rebuilds the mode page from top to bottom: the three modes over their background, the media
// switches, the comparison box, the sensitivity scale and Start. The controls exist already and
// are only moved.
void TScanConfig::ArrangeModePage()
{
    // The controls were added one under the other; they get their places here.
    QLayout* added = tsMode->layout();
    while (QLayoutItem* item = added->takeAt(0)) delete item;
    // Deleting the layout and its items leaves the widgets alive. The old layout has to go first,
    // because a widget accepts no second one while it has a layout.
    delete added;
    auto* page = new QVBoxLayout(tsMode);

    // Each mode's picture beside its caption, over the mode area's background.
    pModes = new QWidget(tsMode);
    pModes->setObjectName(QStringLiteral("pModes"));
    imFond->setParent(pModes);
    imFond->lower();
    // The background is in no layout, since it lies under the rows, so it is resized along with
    // its parent here.
    new TEventHook(pModes, [this](QEvent* event) {
        if (event->type() == QEvent::Resize) imFond->setGeometry(pModes->rect());
    });
    imFond->setScaledContents(true);
    auto* modes = new QVBoxLayout(pModes);
    // The rows touch, the style's gap between them split into their margins: a click between two
    // captions chooses one, and the box is as tall as its rows with the gaps between them.
    const int gap = std::max(0, modes->spacing());
    modes->setSpacing(0);
    QMargins outside = modes->contentsMargins();
    outside.setTop(std::max(0, outside.top() - gap / 2));
    outside.setBottom(std::max(0, outside.bottom() - (gap - gap / 2)));
    modes->setContentsMargins(outside);
    const std::pair<TClickLabel*, TClickLabel*> rows[] = {{imModeFileX, lModeFileX},
                                                          {imModeMediaSimilairContent, lModeMediaSimilarContent},
                                                          {imModeMediaNotSimilairContent, lModeMediaNotSimilarContent}};
    // The row number is also the scan mode: ModeChoices, SetScanMode and GetScanMode must keep the
    // same order.
    for (int row = 0; row < 3; ++row) {
        rows[row].first->setFixedSize(24, 24);
        rows[row].first->setScaledContents(true);
        // Set before the TModeChoice is made, because its constructor copies the caption's size
        // policy, and word wrap is part of that.
        rows[row].second->setWordWrap(true);
        rows[row].second->setCursor(Qt::PointingHandCursor);
        rows[row].first->setCursor(Qt::PointingHandCursor);
        ModeChoices[row] = new TModeChoice(pModes, rows[row].first, rows[row].second);
        ModeChoices[row]->setObjectName(QStringLiteral("rbMode%1").arg(row));
        ModeChoices[row]->layout()->setContentsMargins(2, gap / 2, 2, gap - gap / 2);
        modes->addWidget(ModeChoices[row]);
        // Chosen by the keys (or a click beside the caption): as a click on the caption.
        QObject::connect(ModeChoices[row], &QAbstractButton::toggled, ModeChoices[row], [this, row](bool on) {
            // Skips the button that is being switched off and the echo of SetScanMode, which
            // checks the button itself. That works because SetScanMode writes the tags before it
            // calls ShowChosenMode, so GetScanMode already gives the new row.
            if (!on || row == GetScanMode()) return;
            SetScanMode(row);
            UpdateScanConfig();
        });
    }
    ShowChosenMode(GetScanMode());
    page->addWidget(pModes);

    // Each media switch beside its caption.
    auto* media = new QHBoxLayout;
    const std::pair<QToolButton*, TClickLabel*> switches[] = {{sbImages, lImages}, {sbVideos, lVideos}, {sbAudios, lAudios}};
    for (const auto& [button, label] : switches) {
        button->setIconSize(QSize(32, 32));
        label->setCursor(Qt::PointingHandCursor);
        media->addWidget(button);
        media->addWidget(label);
        media->addSpacing(12);
    }
    media->addStretch(1);
    page->addLayout(media);
    page->addWidget(lContentNotCompared);
    page->addWidget(cbAllFilesCRC);

    page->addWidget(lSensibility);
    for (TClickLabel* level : SensibilityLabels) level->setCursor(Qt::PointingHandCursor);
    // The scale box takes the slider and the captions as its children, so they are not added to
    // the page one by one.
    page->addWidget(new TScaleBox(tsMode, tbSensibility, SensibilityLabels));
    page->addStretch(1);
    page->addWidget(bStart, 0, Qt::AlignHCenter);
    // Tab goes down the page as it reads: the chosen mode first.
    QWidget* previous = ModeChoices[2];
    for (QWidget* next : std::initializer_list<QWidget*>{sbImages, sbVideos, sbAudios, cbAllFilesCRC, tbSensibility, bStart}) {
        QWidget::setTabOrder(previous, next);
        previous = next;
    }
}

// Puts the whole panel back to its starting values, and the two date edits to today in the given
// format. Setting the controls fires their signals on the way, so the handlers run on half-reset
// states; the last call settles the result.
void TScanConfig::miScanConfigDefaultClick(int dateFormat, const QAction* sender)
{
    // Painting is held back until the end, so the intermediate states are not shown. The method
    // must not return before it is switched on again.
    pScanConfigLeft->setUpdatesEnabled(false);
    pcConfig->setCurrentWidget(tsMode);
    pcCriteria->setCurrentWidget(tsProperties);
    SetScanMode(1);
    cbAllFilesCRC->setChecked(true);
    sbImages->setChecked(true);
    sbVideos->setChecked(false);
    sbAudios->setChecked(false);
    // The middle of 0 to 6, where the "lSensibilityNormal" caption stands.
    tbSensibility->setValue(3);
    for (QCheckBox* criterion : Criteria) criterion->setChecked(false);
    tbImageMetadataSameTime->setValue(4);
    tbImageMetadataSameGPS->setValue(4);
    cmbImageOrientation->setCurrentIndex(0);
    cmbVideoOrientation->setCurrentIndex(0);

    tsFilenameWildcards->setChecked(false);
    // Masks typed or loaded into the list go too; it then holds kNameMasks again.
    cobFilenameWildcards->clear();
    cobFilenameWildcards->addItems(kNameMasks);
    cobFilenameWildcards->setCurrentIndex(0);

    tsMinMaxFileDate->setChecked(false);
    QString today;
    FileTimeToDateStr(GetCurrentFileTime(), &today, nullptr, dateFormat);
    leDateFrom->setText(today.trimmed());
    leDateTo->setText(today.trimmed());
    mcMinMaxFileDate->hide();

    // Of the three filters just this one starts switched on, from 0 in the first unit to 100 in
    // the unit at index 3 of form::Units().
    tsMinMaxFileSize->setChecked(true);
    lFileSizeMin->setText(QStringLiteral("0"));
    cbFileSizeMinUnit->setCurrentIndex(0);
    lFileSizeMax->setText(QStringLiteral("100"));
    cbFileSizeMaxUnit->setCurrentIndex(3);

    cbFilenameWildcardsInv->setChecked(false);
    cbMinMaxFileDateInv->setChecked(false);
    cbMinMaxFileSizeInv->setChecked(false);

    // The check marks of the profiles go when the reset came from its own menu action. A caller
    // that passes another action or null keeps them.
    if (sender && sender == miScanConfigDefault)
        for (QAction* item : miProfilesLoad->actions()) item->setChecked(false);
    pScanConfigLeft->setUpdatesEnabled(true);
    // Needed even though many setters above signal their changes: a control that already had its
    // default value sends nothing, and SetScanMode does not refresh the panel.
    UpdateScanConfig();
}

// ---- display and criteria controls ----

void TScanConfig::SetScanMode(int mode)
{
    // An unknown mode changes nothing; the arrays below have three entries.
    if (mode < 0 || mode > 2) return;
    TClickLabel* const pictures[] = {imModeFileX, imModeMediaSimilairContent, imModeMediaNotSimilairContent};
    // ThemeDir may be unset or give an empty text. The tags, and with them the mode, are still
    // changed; only the pictures stay as they were.
    const QString dir = ThemeDir ? ThemeDir() : QString();
    for (int i = 0; i < 3; ++i) {
        SetTag(pictures[i], i == mode ? 1 : 0);
        if (!dir.isEmpty())
            pictures[i]->setPixmap(QPixmap(dir + (i == mode ? QStringLiteral("/Common/ModeChecked.png")
                                                            : QStringLiteral("/Common/ModeUnchecked.png"))));
    }
    if (!dir.isEmpty())
        imFond->setPixmap(QPixmap(dir + (mode == 0 ? QStringLiteral("/Common/imFondGrey.png")
                                                   : QStringLiteral("/Common/imFond.png"))));
    // Comes after the tags, because the toggled handler this sets off compares its row with
    // GetScanMode. The caller still has to run UpdateScanConfig.
    ShowChosenMode(mode);
}

void TScanConfig::ShowChosenMode(int mode)
{
    // The mode can be asked for before ArrangeModePage has made the buttons.
    if (!ModeChoices[mode]) return;
    // The buttons exclude each other, so checking one unchecks the previous one.
    ModeChoices[mode]->setChecked(true);
    // Tab reaches the chosen mode, as a radio group's checked button; the arrows reach the others.
    for (int i = 0; i < 3; ++i) ModeChoices[i]->setFocusPolicy(i == mode ? Qt::StrongFocus : Qt::ClickFocus);
}

// Copies the visible captions to the controls that have no text of their own on screen, so it has
// to run again after the captions change. TModeChoice does not paint its text; it is there to name
// the button.
void TScanConfig::UpdateModeNames()
{
    const QLabel* const captions[] = {lModeFileX, lModeMediaSimilarContent, lModeMediaNotSimilarContent};
    for (int i = 0; i < 3; ++i) {
        ModeChoices[i]->setText(captions[i]->text());
        ModeChoices[i]->setToolTip(captions[i]->toolTip());
    }
    // The switches' pictures say nothing: their captions name them.
    const std::pair<QToolButton*, QLabel*> switches[] = {{sbImages, lImages}, {sbVideos, lVideos}, {sbAudios, lAudios}};
    // simplified() turns line breaks and runs of spaces in a caption into single spaces.
    for (const auto& [button, caption] : switches) button->setAccessibleName(caption->text().simplified());
    tbSensibility->setAccessibleName(lSensibility->text());
}

// One radio button made of a picture and a caption, which become its children. Being
// auto-exclusive, it forms a group with the other choices of the same parent.
TModeChoice::TModeChoice(QWidget* parent, QLabel* picture, QLabel* caption) : QAbstractButton(parent)
{
    setCheckable(true);
    setAutoExclusive(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    auto* row = new QHBoxLayout(this);
    // Room for the focus frame round the picture and caption.
    row->setContentsMargins(2, 2, 2, 2);
    picture->setParent(this);
    caption->setParent(this);
    row->addWidget(picture, 0, Qt::AlignVCenter);
    row->addWidget(caption, 1);
    setSizePolicy(caption->sizePolicy());
    // The mouse lands on the two labels rather than on the button, so their presses are watched to
    // show the row as pressed.
    for (QLabel* part : {picture, caption}) part->installEventFilter(this);
}

bool TModeChoice::event(QEvent* event)
{
    // Entering and leaving change the tint, so each asks for a repaint.
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) update();
    return QAbstractButton::event(event);
}

bool TModeChoice::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease) {
        // Follows a press that began on the picture or the caption, which paintEvent adds to the
        // button's own isDown. The event itself goes on to the label.
        mPressed = event->type() == QEvent::MouseButtonPress;
        update();
    }
    return QAbstractButton::eventFilter(watched, event);
}

void TModeChoice::paintEvent(QPaintEvent*)
{
    // Paints the tint and the focus frame; the picture and the caption are child labels that paint
    // themselves on top.
    QPainter painter(this);
    // The whole row answers as one button: lit under the mouse, darker while pressed.
    const bool pressed = isDown() || mPressed;
    if (pressed || underMouse()) {
        QColor tint = palette().color(QPalette::Highlight);
        tint.setAlpha(pressed ? 80 : 40);
        painter.fillRect(rect(), tint);
    }
    if (hasFocus()) DrawFocusFrame(painter, *this, rect().adjusted(0, 0, -1, -1));
}

// Reads the mode back from the picture tags. Mode 2 is what remains when neither of the first two
// is marked, so the third picture's tag is not consulted.
int TScanConfig::GetScanMode() const
{
    if (Tag(imModeFileX) == 1) return 0;
    if (Tag(imModeMediaSimilairContent) == 1) return 1;
    return 2;
}

// Derives the state of the panel from the mode, the ticks and the sensitivity, without relying on
// what was shown before, so it may be called at any time and more than once. It changes no tick,
// so a medium that is disabled here keeps its choice for when it is offered again.
void TScanConfig::UpdateScanConfig()
{
    // Must be matched by UnlockRedraw at the end, so no return may be added in between.
    LockRedraw(pScanConfigLeft);
    const int mode = GetScanMode();
    // Mode 2 offers videos and sounds in any case, mode 0 neither, and mode 1 as far as
    // SimilarOffered allows.
    const bool videos = mode == 2 || (mode == 1 && SimilarOffered(SimilarVideoAvailable));
    const bool audios = mode == 2 || (mode == 1 && SimilarOffered(SimilarAudioAvailable));
    lImages->setEnabled(mode != 0);
    lVideos->setEnabled(videos);
    lAudios->setEnabled(audios);
    sbImages->setEnabled(lImages->isEnabled());
    sbVideos->setEnabled(lVideos->isEnabled());
    sbAudios->setEnabled(lAudios->isEnabled());
    // Told before a search, not found out from one that compared nothing.
    const bool notCompared = mode == 1 && (!videos || !audios);
    const QString why = notCompared ? TLang::GetText(textid::kContentNotCompared) : QString();
    lContentNotCompared->setText(why);
    lContentNotCompared->setVisible(notCompared);
    for (QWidget* control : std::initializer_list<QWidget*>{lVideos, sbVideos})
        SetPlainHint(control, mode == 1 && !videos ? why : QString());
    for (QWidget* control : std::initializer_list<QWidget*>{lAudios, sbAudios})
        SetPlainHint(control, mode == 1 && !audios ? why : QString());
    // Pages are hidden rather than removed, so they keep their contents and their place among the
    // tabs.
    const auto showPage = [this](QWidget* page, bool shown) { pcCriteria->setTabVisible(pcCriteria->indexOf(page), shown); };
    showPage(tsFileX, mode == 0);
    showPage(tsImage, mode != 0);
    showPage(tsVideo, mode != 0);
    showPage(tsAudio, mode != 0);
    if (mode == 0) {
        // In this mode the size box has no use while cbAllFilesCRC is ticked.
        cbFileSize->setEnabled(!cbAllFilesCRC->isChecked());
        QWidget* active = pcCriteria->currentWidget();
        // The page in front may be one of the media pages just hidden, so a page that belongs to
        // this mode is chosen instead.
        if (active != tsProperties && active != tsFileX) pcCriteria->setCurrentWidget(tsProperties);
    } else if (mode == 2) {
        cbFileSize->setEnabled(true);
    } else {
        // At position 0 the size box is switched off; this is why the slider's changes run this
        // method too.
        cbFileSize->setEnabled(tbSensibility->value() != 0);
    }
    tbSensibility->setEnabled(mode == 1);
    lSensibility->setEnabled(mode == 1);
    for (QLabel* level : SensibilityLabels) level->setEnabled(mode == 1);
    cbImageRotSym->setEnabled(mode == 1);
    cbImageNegative->setEnabled(mode == 1);
    // The dimension box can be used just while the proportion box of the same medium is ticked.
    cbImageSameDimension->setEnabled(cbImageSameProportion->isChecked());
    cbVideoSameDimension->setEnabled(cbVideoSameProportion->isChecked());
    bStart->setEnabled(IsStartPossible());
    ShowSameContentHint();
    UnlockRedraw(pScanConfigLeft);
}

void TScanConfig::ShowSameContentHint()
{
    // The box stays ticked in the media modes, where it is not what compares the files.
    const int mode = GetScanMode();
    // The text depends on the mode, so it is set anew at every refresh.
    SetPlainHint(cbAllFilesCRC, TLang::GetText(mode == 0 ? 10535 : mode == 1 ? 10536 : 10537));
}

// Whole units, rounded down: 7200 gives "2 h", 90 gives "1 min" and 59 gives "59 s".
QString ScaleTimeText(int32_t seconds)
{
    if (seconds >= 3600) return QString::number(seconds / 3600) + QStringLiteral(" h");
    if (seconds >= 60) return QString::number(seconds / 60) + QStringLiteral(" min");
    return QString::number(seconds) + QStringLiteral(" s");
}

QString ScaleDistanceText(int32_t metres)
{
    // Also rounded down: 5000 gives "5 km", 1500 gives "1 km" and 999 stays "999 m".
    if (metres >= 1000) return QString::number(metres / 1000) + QStringLiteral(" km");
    return QString::number(metres) + QStringLiteral(" m");
}

// Both captions are rebuilt whichever slider moved. The positions are turned into seconds and
// metres by the search's own functions, so the text names the tolerance the search defines for
// that position.
void TScanConfig::UpdateScaleCaptions()
{
    imImageMetadataSameTime->setText(TLang::GetText(10611) + QLatin1Char(' ') +
                                     ScaleTimeText(ImageSameTimeOfPosition(tbImageMetadataSameTime->value())));
    imImageMetadataSameGPS->setText(TLang::GetText(10612) + QLatin1Char(' ') +
                                    ScaleDistanceText(ImageSameGpsOfPosition(tbImageMetadataSameGPS->value())));
}

// Tells whether at least one thing to compare is chosen. In mode 1 with videos alone ticked and no
// pool for them, the answer is no at position 3 but yes at position 0, where SimilarOffered lets
// every type in. Ticks on media that are not offered do not count.
bool TScanConfig::IsStartPossible() const
{
    const int mode = GetScanMode();
    // Plain-file comparison serves every media type; similar content a type whose pool exists
    // (beside one that does, a type without a pool is left out of the search).
    if (mode == 2) return sbImages->isChecked() || sbVideos->isChecked() || sbAudios->isChecked();
    if (mode == 1)
        return sbImages->isChecked() || (SimilarOffered(SimilarVideoAvailable) && sbVideos->isChecked()) ||
               (SimilarOffered(SimilarAudioAvailable) && sbAudios->isChecked());
    // In mode 0 any one of these criteria is enough; the media switches play no part.
    for (const QCheckBox* box : {cbFileName, cbFileExt, cbFilePath, cbFileDate, cbFileSize, cbAllFilesCRC})
        if (box->isChecked()) return true;
    return false;
}

// At position 0 videos and sounds are offered even without a pool for similar content.
bool TScanConfig::SimilarOffered(bool available) const { return available || tbSensibility->value() == 0; }

// Fills the list with eight entries: the two files compared with each other at index 0, then the
// seven angles, so that kAngles[i] stands at index i + 1 and 180 degrees at 3. The order is the
// meaning of the stored index and must not change.
void TScanConfig::FillOrientationChoices(QComboBox* combo, const QString& word)
{
    static const char* const kAngles[] = {"0\u00B0", "+90\u00B0", "180\u00B0", "-90\u00B0", "0\u00B0 & 180\u00B0",
                                          "-90\u00B0 & +90\u00B0", "(0\u00B0 & 180\u00B0) & (-90\u00B0 & +90\u00B0)"};
    // clear() loses the selection, so the index is kept and set again; a renewed text then does
    // not change the user's choice.
    const int index = combo->currentIndex();
    combo->clear();
    combo->addItem(word + QStringLiteral(" A = ") + word + QStringLiteral(" B"));
    for (const char* angle : kAngles) combo->addItem(word + QStringLiteral(" = ") + QString::fromUtf8(angle));
    combo->setCurrentIndex(index);
}

void TScanConfig::FillOrientationLists()
{
    FillOrientationChoices(cmbImageOrientation, TLang::GetText(10594));
    FillOrientationChoices(cmbVideoOrientation, TLang::GetText(10596));
}

// Opens the one calendar beside the button that was clicked and on the date its edit holds. The
// button's tag is handed to the calendar, so a later click in it finds the right edit.
void TScanConfig::ShowDateCalendar(QToolButton* button)
{
    SetTag(mcMinMaxFileDate, Tag(button));
    const QSize size = mcMinMaxFileDate->sizeHint();
    mcMinMaxFileDate->resize(size);
    // Both dates use the height of the first edit. With that edit at y 150 and a calendar 200
    // high, the top is 150 - 100 - 5 = 45.
    const int top = leDateFrom->y() - size.height() / 2 - 5;
    QLineEdit* edit = leDateFrom;
    int left = button->x() + button->width() + 5;
    if (button != bbDateFrom) {
        edit = leDateTo;
        // For the second date the calendar goes to the left of the edit, ending 5 pixels before
        // it; for the first it goes to the right of the button.
        left = leDateTo->x() - size.width() - 5;
    }
    mcMinMaxFileDate->move(left, top);
    // A text that is not a date in the chosen format opens the calendar on today.
    QDate shown = QDate::currentDate();
    try {
        TDate16 date;
        Date16FromStr(date, edit->text(), DateFormat());
        int year = 0;
        int month = 0;
        int day = 0;
        DecodeDate(Date16ToDateTime(date), year, month, day);
        // The decoded parts are taken over when they form a real calendar date; otherwise today
        // stays.
        if (QDate(year, month, day).isValid()) shown = QDate(year, month, day);
    } catch (const std::exception&) {
    }
    mcMinMaxFileDate->setSelectedDate(shown);
    // The calendar overlaps other controls of the page and has to be above them.
    mcMinMaxFileDate->raise();
    mcMinMaxFileDate->show();
}

// Brings the page of the first ticked medium to the front, once, on the first visit in a media
// mode. Later visits keep the page the user left. A visit in mode 0 does not use up this one
// chance.
void TScanConfig::tsCriteriaShow()
{
    if (GetScanMode() == 0 || mCriteriaPageChosen) return;
    mCriteriaPageChosen = true;
    if (sbImages->isChecked()) pcCriteria->setCurrentWidget(tsImage);
    else if (sbVideos->isChecked()) pcCriteria->setCurrentWidget(tsVideo);
    else if (sbAudios->isChecked()) pcCriteria->setCurrentWidget(tsAudio);
}

// Picture and caption of a row mean the same mode. An unknown sender gives -1 and changes no mode,
// though the panel is still refreshed.
void TScanConfig::imModeFileXClick(QObject* sender)
{
    int senderMode = -1;
    if (sender == imModeFileX || sender == lModeFileX) senderMode = 0;
    else if (sender == imModeMediaSimilairContent || sender == lModeMediaSimilarContent) senderMode = 1;
    else if (sender == imModeMediaNotSimilairContent || sender == lModeMediaNotSimilarContent) senderMode = 2;
    if (senderMode >= 0 && senderMode != GetScanMode()) SetScanMode(senderMode);
    UpdateScanConfig();
}

void TScanConfig::lMediaClick(QToolButton* button)
{
    // The caption flips its switch as a click on the switch would. A disabled caption gets no
    // mouse clicks, so a medium that is not offered cannot be changed this way.
    button->setChecked(!button->isChecked());
    UpdateScanConfig();
}

void TScanConfig::lSensibilityNormalClick(QObject* sender)
{
    // The tag is the position of the caption on the scale. Moving the slider sends valueChanged,
    // which refreshes the panel, so no further call is needed.
    tbSensibility->setValue(Tag(sender));
}

// Enables the controls of each filter according to its box. The three are handled together, so any
// of the boxes can run it, as can the constructor; the values in the disabled controls are kept.
void TScanConfig::ApplyFilterSwitches()
{
    const bool names = tsFilenameWildcards->isChecked();
    cobFilenameWildcards->setEnabled(names);
    cbFilenameWildcardsInv->setEnabled(names);
    const bool dates = tsMinMaxFileDate->isChecked();
    for (QWidget* control : std::initializer_list<QWidget*>{leDateFrom, leDateTo, bbDateFrom, bbDateTo, cbMinMaxFileDateInv})
        control->setEnabled(dates);
    const bool sizes = tsMinMaxFileSize->isChecked();
    for (QWidget* control : std::initializer_list<QWidget*>{lFileSizeMin, lFileSizeMax, cbFileSizeMinUnit,
                                                            cbFileSizeMaxUnit, cbMinMaxFileSizeInv})
        control->setEnabled(sizes);
}

void TScanConfig::bbDateClick(QToolButton* button)
{
    // While the calendar is open either button closes it, even the button of the other date; the
    // next click opens it again.
    if (!mcMinMaxFileDate->isHidden()) mcMinMaxFileDate->hide();
    else ShowDateCalendar(button);
}

// Writes the chosen day, in the current date format, into the edit remembered in the calendar's
// tag. The calendar stays open until the mouse leaves it.
void TScanConfig::mcMinMaxFileDateClick()
{
    const QDate date = mcMinMaxFileDate->selectedDate();
    TDate16 compact;
    compact.Value = EncodeDate16(date.year(), date.month(), date.day());
    const QString text = Date16ToStrEx(compact, DateFormat());
    (Tag(mcMinMaxFileDate) != 0 ? leDateTo : leDateFrom)->setText(text);
}

// Tries to read the text as a date and discards the result; an exception from the conversion is
// what marks it as wrong.
bool TScanConfig::ValidateDateEdit(QLineEdit* edit)
{
    try {
        TDate16 date;
        Date16FromStr(date, edit->text(), DateFormat());
        return true;
    } catch (const std::exception&) {
    }
    // The message names the earliest and latest dates that can be held, written in the same format
    // the user has to type.
    TDate16 low;
    TDate16 high;
    Date16MinValue(low);
    Date16MaxValue(high);
    ShowMsgDlg(TLang::GetTextFmt2(12208, Date16ToStrEx(low, DateFormat()), Date16ToStrEx(high, DateFormat())),
               MsgDlgKind::Warning);
    // The focus goes back to the edit, so the wrong text can be corrected; it is not replaced.
    edit->setFocus();
    return false;
}
