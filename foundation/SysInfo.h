#pragma once
// Processor, memory and system information.
#include <QString>

// Multi-line memory report for the log.
QString GetMemorySnapshot();
