#pragma once
// Starting a search: the two records that describe it, read from the configuration controls
// and the settings pages, the rule that drops needless sub-groups, the banner the start logs
// and the filter switches the identification threads read. Main thread only.
#include "scan/ScanParameters.h"
#include "scan/SearchCriteria.h"
#include "sources/PrepareGroupPool.h"

#include <QString>

#include <cstdint>

class TScanConfig;
class TSettingsPages;

// What a start reads outside the two pages.
struct TStartInputs {
    int32_t SearchId = 0;
    bool SearchFilesMode = false; // "Search for files" ticked and its list not empty
    uint32_t Processors = 1;
    bool SkipHiddenDir = false;
    bool NoIdentifySubGroupsIfMNSC = true;
    int64_t FileSizeSlowMin = 100;
    int64_t FileSizeSlowMax = 50000000; // 0: no limit
};

// The criteria from the controls, calculated.
TSearchCriteria ReadSearchCriteria(const TScanConfig& config);
// The parameters from the controls, with the sub-group rule applied.
TScanParameters ReadScanParameters(const TScanConfig& config, const TSettingsPages& pages,
                                   const TSearchCriteria& criteria, const TStartInputs& inputs);
// In the mode without content comparison, a type's sub-groups are not looked for when no
// criterion could split its groups.
void ApplySubGroupRule(TScanParameters& parameters, const TSearchCriteria& criteria);
// A size edit's number times 1024 to the unit's power; an empty text is 0.
uint64_t SizeFromEdit(const QString& text, int unit);
QString BuildStartBanner(const TScanParameters& parameters, const TSearchCriteria& criteria);
