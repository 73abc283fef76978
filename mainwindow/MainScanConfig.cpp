#include "mainwindow/MainScanConfig.h"

#include "foundation/LibGenDate.h"
#include "mainwindow/FormBuild.h"
#include "mainwindow/MainSettingsPages.h"

#include <QAction>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QSlider>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

using form::Add;
using form::NewPage;

QSlider* AddSlider(QWidget* page, const QString& name, int maximum)
{
    auto* slider = Add<QSlider>(page, name);
    slider->setOrientation(Qt::Horizontal);
    slider->setRange(0, maximum);
    return slider;
}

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

} // namespace

TScanConfig::TScanConfig(QWidget* parent)
{
    pScanConfigLeft = new QWidget(parent);
    pScanConfigLeft->setObjectName(QStringLiteral("pScanConfigLeft"));
    new QVBoxLayout(pScanConfigLeft);
    pcConfig = Add<QTabWidget>(pScanConfigLeft, QStringLiteral("pcConfig"));
    tsMode = NewPage(pcConfig, QStringLiteral("tsMode"));
    tsCriteria = NewPage(pcConfig, QStringLiteral("tsCriteria"));
    tsFilters = NewPage(pcConfig, QStringLiteral("tsFilters"));
    pcCriteria = Add<QTabWidget>(tsCriteria, QStringLiteral("pcCriteria"));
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
    tbSensibility = AddSlider(tsMode, QStringLiteral("tbSensibility"), 6);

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
    tbImageMetadataSameTime = AddSlider(tsImage, QStringLiteral("tbImageMetadataSameTime"), 8);
    tbImageMetadataSameGPS = AddSlider(tsImage, QStringLiteral("tbImageMetadataSameGPS"), 8);
    cmbImageOrientation = Add<QComboBox>(tsImage, QStringLiteral("cmbImageOrientation"));
    cmbVideoOrientation = Add<QComboBox>(tsVideo, QStringLiteral("cmbVideoOrientation"));
    for (QComboBox* orientation : {cmbImageOrientation, cmbVideoOrientation})
        orientation->addItems({QStringLiteral("Landscape"), QStringLiteral("Portrait")});

    tsFilenameWildcards = Add<QCheckBox>(tsFilters, QStringLiteral("tsFilenameWildcards"));
    cobFilenameWildcards = Add<QComboBox>(tsFilters, QStringLiteral("cobFilenameWildcards"));
    cobFilenameWildcards->setEditable(true);
    cbFilenameWildcardsInv = Add<QCheckBox>(tsFilters, QStringLiteral("cbFilenameWildcardsInv"));
    tsMinMaxFileDate = Add<QCheckBox>(tsFilters, QStringLiteral("tsMinMaxFileDate"));
    leDateFrom = Add<QLineEdit>(tsFilters, QStringLiteral("leDateFrom"));
    leDateTo = Add<QLineEdit>(tsFilters, QStringLiteral("leDateTo"));
    mcMinMaxFileDate = Add<QCalendarWidget>(tsFilters, QStringLiteral("mcMinMaxFileDate"));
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
}

void TScanConfig::SetSearchMode(int mode)
{
    mMode = mode;
}

void TScanConfig::miScanConfigDefaultClick(int dateFormat, const QAction* sender)
{
    pScanConfigLeft->setUpdatesEnabled(false);
    pcConfig->setCurrentWidget(tsMode);
    pcCriteria->setCurrentWidget(tsProperties);
    SetSearchMode(1);
    cbAllFilesCRC->setChecked(true);
    sbImages->setChecked(true);
    sbVideos->setChecked(false);
    sbAudios->setChecked(false);
    tbSensibility->setValue(3);
    for (QCheckBox* criterion : Criteria) criterion->setChecked(false);
    tbImageMetadataSameTime->setValue(4);
    tbImageMetadataSameGPS->setValue(4);
    cmbImageOrientation->setCurrentIndex(0);
    cmbVideoOrientation->setCurrentIndex(0);

    tsFilenameWildcards->setChecked(false);
    cobFilenameWildcards->clear();
    cobFilenameWildcards->addItems(kNameMasks);
    cobFilenameWildcards->setCurrentIndex(0);

    tsMinMaxFileDate->setChecked(false);
    QString today;
    FileTimeToDateStr(GetCurrentFileTime(), &today, nullptr, dateFormat);
    leDateFrom->setText(today.trimmed());
    leDateTo->setText(today.trimmed());
    mcMinMaxFileDate->hide();

    tsMinMaxFileSize->setChecked(true);
    lFileSizeMin->setText(QStringLiteral("0"));
    cbFileSizeMinUnit->setCurrentIndex(0);
    lFileSizeMax->setText(QStringLiteral("100"));
    cbFileSizeMaxUnit->setCurrentIndex(3);

    cbFilenameWildcardsInv->setChecked(false);
    cbMinMaxFileDateInv->setChecked(false);
    cbMinMaxFileSizeInv->setChecked(false);

    if (sender && sender == miScanConfigDefault)
        for (QAction* item : miProfilesLoad->actions()) item->setChecked(false);
    pScanConfigLeft->setUpdatesEnabled(true);
}
