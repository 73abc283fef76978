#pragma once
// The settings pages' values in the store: read into the controls while the main window is
// built, written back when it closes, and the pages' factory defaults. The settings key is
// the store's root key; the expert values are in its subkey "ParamsExpert". Main thread only.
#include <QString>
#include <QStringList>

class TSettingsPages;

// Reads the pages from the store; after the start-up took its defaults (or when a value
// cannot be read) the page defaults are written first and read back. Logged as a step.
void RegistryLoadStep2(TSettingsPages& pages, const QString& root);
// Writes every value of the pages, and "Theme"; raises ERegistryException when the store
// cannot be written.
void RegistrySaveStep2(const TSettingsPages& pages, const QString& root);
void SetSettingsPagesDefaults(TSettingsPages& pages);

// A numeric edit's value: its text, or the page default when it is empty.
int32_t NumberEditValue(const TSettingsPages& pages, const QString& valueName);

// The server list as stored ("\\a\\b") and as its lines ("\\a", "\\b"); a line without its
// leading pair of backslashes gets one on the way in, so the stored text always splits back.
QStringList NetServerLines(const QString& stored);
QString NetServerText(const QStringList& lines);
