#pragma once
// The folder of the program's sources, for tests that read the shipped resources.
#include <QString>

QString TestSourceDir();
