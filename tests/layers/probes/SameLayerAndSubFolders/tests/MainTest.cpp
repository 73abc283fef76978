// Tests and build folders are no program sources.
#include "mainwindow/Main.h"
