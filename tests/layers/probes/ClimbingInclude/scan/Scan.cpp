// Up by the include path, in angle brackets.
#include <grid/ScanGrid.h>
