// The foundation reaching up to the main window.
#include "mainwindow/Main.h"
