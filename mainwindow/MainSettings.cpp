/*
 * Moves the settings pages' values between their controls and the store, driven by
 * TSettingsPages::Bindings(), so that reading, saving and defaults follow one list. ReadBinding
 * and SavedValue mirror each other, and a new control kind needs a case in both and in
 * SetSettingsPagesDefaults. RegistryLoadStep2 ties them together: it reads the pages and, when
 * that raises, writes the defaults and reads again. Some controls have no binding and are handled
 * by name, such as the theme list, which is saved here but not read back.
 */
#include "mainwindow/MainSettings.h"

#include "foundation/Logs.h"
#include "mainwindow/MainLog.h"
#include "mainwindow/MainSettingsPages.h"
#include "platform/Registry.h"
#include "settings/Settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace {

const QString kRootKey = QStringLiteral("\\");
const QString kServerSeparator = QStringLiteral("\\\\");

QString KeyPath(const QString& subKey)
{
    return subKey.isEmpty() ? kRootKey : kRootKey + subKey;
}

void ShowCombo(QComboBox* combo, int32_t index)
{
    // An index the list does not hold leaves it without selection.
    combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
}

// One value from the open key into its control; a missing integer raises.
void ReadBinding(TRegistry& reg, const TPageBinding& b)
{
    switch (b.Kind) {
    case TPageControl::Check:
        static_cast<QCheckBox*>(b.Control)->setChecked(reg.ReadInteger(b.Name) != 0);
        break;
    case TPageControl::Combo:
        ShowCombo(static_cast<QComboBox*>(b.Control), reg.ReadInteger(b.Name));
        break;
    case TPageControl::Number:
        static_cast<QLineEdit*>(b.Control)->setText(QString::number(reg.ReadInteger(b.Name)));
        break;
    case TPageControl::Text:
        static_cast<QLineEdit*>(b.Control)->setText(reg.ReadString(b.Name));
        break;
    case TPageControl::Lines:
        static_cast<QPlainTextEdit*>(b.Control)->setPlainText(NetServerLines(reg.ReadString(b.Name)).join(QLatin1Char('\n')));
        break;
    }
}

// A combo without selection is saved as -1, which ShowCombo turns back into no selection on the
// next load. A numeric edit goes through NumberEditValue, so text that is no usable number is
// stored as the page default.
TRegValue SavedValue(const TSettingsPages& pages, const TPageBinding& b)
{
    switch (b.Kind) {
    case TPageControl::Check:
        return TRegValue::Int(b.Name, static_cast<QCheckBox*>(b.Control)->isChecked() ? 1 : 0);
    case TPageControl::Combo:
        return TRegValue::Int(b.Name, static_cast<QComboBox*>(b.Control)->currentIndex());
    case TPageControl::Number:
        return TRegValue::Int(b.Name, NumberEditValue(pages, b.Name));
    case TPageControl::Text:
        return TRegValue::String(b.Name, static_cast<QLineEdit*>(b.Control)->text());
    case TPageControl::Lines:
        return TRegValue::String(
            b.Name, NetServerText(static_cast<QPlainTextEdit*>(b.Control)->toPlainText().split(QLatin1Char('\n'))));
    }
    return {};
}

// When a value raises, the loop ends and the controls after it keep what they showed;
// RegistryLoadStep2 then resets every bound control.
void ReadKey(TRegistry& reg, const TSettingsPages& pages, const QString& subKey)
{
    if (!reg.OpenKey(KeyPath(subKey), false))
        throw ERegistryException(QStringLiteral("Cannot open the key ") + KeyPath(subKey), reg.LastError());
    for (const TPageBinding& b : pages.Bindings())
        if (b.SubKey == subKey) ReadBinding(reg, b);
    reg.CloseKey();
}

void ReadPages(TSettingsPages& pages, const QString& root)
{
    TRegistry reg(root);
    ReadKey(reg, pages, QString());
    // These three edits have no binding: they show what the settings hold in memory, and
    // RegistrySaveStep2 does not write them.
    pages.leDeleteCacheTooOld->setText(QString::number(settings::DeleteCacheTooOld.load()));
    pages.leCloudX0->setText(settings::CloudCloudX0.Get());
    pages.leCloudX1->setText(settings::CloudCloudX1.Get());
    ReadKey(reg, pages, QStringLiteral("ParamsExpert"));
}

} // namespace

QStringList NetServerLines(const QString& stored)
{
    QStringList lines;
    qsizetype start = 0;
    while (start < stored.size()) {
        // Searching from start + 1 skips the pair that opens the current name and keeps next
        // beyond start, so the loop ends. For "\\a\\b" the pair after 0 is at 3, giving "\\a";
        // after 3 there is none, so the end at 6 closes "\\b".
        qsizetype next = stored.indexOf(kServerSeparator, start + 1);
        // A pair right after the current one's start belongs to it ("\\\\x" is not two names).
        if (next == start + 1) next = stored.indexOf(kServerSeparator, start + 2);
        if (next < 0) next = stored.size();
        lines << stored.mid(start, next - start);
        start = next;
    }
    return lines;
}

QString NetServerText(const QStringList& lines)
{
    QString text;
    // Blank lines vanish and the rest are trimmed: "a", " \\b " and "" become "\\a\\b".
    for (QString line : lines) {
        line = line.trimmed();
        if (line.isEmpty()) continue;
        if (!line.startsWith(kServerSeparator)) text += kServerSeparator;
        text += line;
    }
    return text;
}

int32_t NumberEditValue(const TSettingsPages& pages, const QString& valueName)
{
    for (const TPageBinding& b : pages.Bindings()) {
        if (b.Kind != TPageControl::Number || b.Name != valueName) continue;
        const QString text = static_cast<QLineEdit*>(b.Control)->text();
        bool ok = false;
        const int32_t value = text.toInt(&ok);
        // Text set from code passes by the edit's validator, so a negative number from the store
        // can stand here: -5 for SleepModeThresholdDuration is shown as "-5" but gives 240.
        return ok && value >= 0 ? value : b.DefaultText.toInt();
    }
    Q_ASSERT_X(false, "NumberEditValue", "no such numeric edit");
    return 0;
}

void SetSettingsPagesDefaults(TSettingsPages& pages)
{
    for (const TPageBinding& b : pages.Bindings()) {
        switch (b.Kind) {
        case TPageControl::Check:
            static_cast<QCheckBox*>(b.Control)->setChecked(b.Default != 0);
            break;
        case TPageControl::Combo:
            ShowCombo(static_cast<QComboBox*>(b.Control), b.Default);
            break;
        case TPageControl::Number:
        case TPageControl::Text:
            static_cast<QLineEdit*>(b.Control)->setText(b.DefaultText);
            break;
        case TPageControl::Lines:
            static_cast<QPlainTextEdit*>(b.Control)->clear();
            break;
        }
    }
    // Without a binding, these three are not reached by the loop above.
    pages.cbCrashMode->setChecked(false);
    pages.cbShowParamsExpert->setChecked(false);
    pages.cbUserDebugMode->setChecked(false);
}

void RegistrySaveStep2(const TSettingsPages& pages, const QString& root)
{
    TRegistry reg(root);
    for (const QString& subKey : {QString(), QStringLiteral("ParamsExpert")}) {
        if (!reg.OpenKey(KeyPath(subKey), true))
            throw ERegistryException(QStringLiteral("Cannot open the key ") + KeyPath(subKey), reg.LastError());
        // Each key's values are gathered first and written in one call; a failure on the expert
        // key leaves the root key already written.
        std::vector<TRegValue> values;
        if (subKey.isEmpty()) values.push_back(TRegValue::String(QStringLiteral("Theme"), pages.cbThemes->currentText()));
        for (const TPageBinding& b : pages.Bindings())
            if (b.SubKey == subKey) values.push_back(SavedValue(pages, b));
        reg.WriteValues(values);
        reg.CloseKey();
    }
}

void RegistryLoadStep2(TSettingsPages& pages, const QString& root)
{
    static const QString kFunction = QStringLiteral("RegistryLoadStep2");
    LogMainStepBegin(__LINE__, kFunction);
    // Takes the flag and clears it in one step, so a later call does not write the defaults over
    // the store again.
    const bool defaultsTaken = settings::DefaultsLoaded.exchange(false);
    try {
        if (defaultsTaken) {
            SetSettingsPagesDefaults(pages);
            RegistrySaveStep2(pages, root);
        }
        ReadPages(pages, root);
    } catch (const ERegistryException& e) {
        // Typically a value the program's previous version did not write.
        LogMain(__LINE__, kFunction, e.Message(), llWarning);
        // Every bound value goes back to its default, also those that could be read. A second
        // failure is not caught here: it leaves the function before the step's end is logged.
        SetSettingsPagesDefaults(pages);
        RegistrySaveStep2(pages, root);
        ReadPages(pages, root);
    }
    LogMainStepEnd(__LINE__, kFunction);
}
