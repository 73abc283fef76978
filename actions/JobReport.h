#pragma once
// What the user is told at the end of a threaded file job. The grid calls these on the main
// thread from its end-of-job handling, with the count of its selected items left in fault.
#include "actions/JobTh.h"

#include <QString>

#include <cstdint>

// The line a job adds to its report: the removed-folder count of kind 3, else empty.
QString JobResultText(TJobKind kind, const TJobResult& result);
// Nothing after a cancelled job. Otherwise a warning when selected items are in fault, no box
// for a plain deletion that went well, and "successfully terminated" for the other kinds; a
// non-empty text comes after a blank line.
void ReportJobResult(TJobKind kind, bool cancelled, const QString& text, int32_t selectedFaults);
