// Up through the parent folder.
#include "../mainwindow/Main.h"
