#pragma once
// The table store's start-up step: the table folder and its backup folder, the run's
// database, and the opening of its main table. The data tables go on opening in their own
// threads after the step has returned. Main thread only.
#include <QString>

#include <cstdint>

// PrepareDBStep1 below a given data folder. Answers kStepDataDiskFull, having said so alone,
// when the disk of the data has no room for a folder or for the main table; otherwise raises
// ExceptionEx when a folder cannot be made, and after its message box when the main table
// cannot be opened, created or checked. 0 when the main table is open.
int32_t PrepareDBStep1In(const QString& dataDir, bool uninstall, int32_t cacheAge);
