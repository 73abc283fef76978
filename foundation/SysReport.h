#pragma once
// The system report for the log.
#include <QString>

// The program's version text, as the log's opening entry shows it.
QString GetProgramVersionText();
