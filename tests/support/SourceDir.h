#pragma once
// The folder of the program's sources, for tests that read the shipped resources, and the folder
// the test program runs from (the tests' build folder).
#include <QString>

QString TestSourceDir();
QString TestProgramDir();
