// The theme list of the settings page: one item per theme folder, in name order.
#include "themes/Themes.h"

#include "foundation/LibGenFsUtil.h"
#include "foundation/Logs.h"

#include <QComboBox>

#include <algorithm>

constexpr QLatin1String kSourceUnit("Themes");

namespace {

// The folder that holds the style files of all themes; never a theme itself.
const QString kStylesFolder = QStringLiteral("__VclStyles");

QStringList ThemeFolders(const QString& themesDir)
{
    QStringList names;
    fsutil::TFd dir;
    std::vector<fsutil::TEntry> entries;
    if (fsutil::OpenDir(themesDir, true, dir) != 0 || fsutil::ListEntries(dir.Get(), entries) != 0) return names;
    for (const fsutil::TEntry& entry : entries)
        if (entry.IsDir() && entry.Name != kStylesFolder) names.append(entry.Name);
    // The system lists in no particular order; users expect names in order.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

void TTheme::Init(QComboBox* combo, const QString& current) const
{
    const int32_t step = ++StartupStepCounter;
    SV_LOG(QStringLiteral("Begin Step ") + QString::number(step), llInit, QString(), -1);
    combo->clear();
    combo->addItems(ThemeFolders(mThemesDir));
    if (SelectTheme(combo, current) < 0 && combo->count() > 0) combo->setCurrentIndex(0);
    SV_LOG(QStringLiteral("End Step ") + QString::number(step), llInit, QString(), -1);
}

int32_t TTheme::SelectTheme(QComboBox* combo, const QString& name)
{
    for (int i = 0; i < combo->count(); ++i) {
        if (combo->itemText(i) == name) {
            combo->setCurrentIndex(i);
            return i;
        }
    }
    return -1;
}
