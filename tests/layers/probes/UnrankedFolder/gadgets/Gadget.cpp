// A folder that no layer names.
#include "mainwindow/Main.h"
