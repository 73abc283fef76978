/*
 * Defines the two constant build records, which differ in every field.
 */
#include "foundation/BuildInfo.h"

const TBuildInfo kBuild1 = {1, "ZQM-KRTA", "446D4630-F752-467A-A71E-659E685F095F", "Sorvane-ZQM-KRTA"};
const TBuildInfo kBuild2 = {2, "ZQM-VLNE", "446D4631-DA8C-4886-B870-77912420D129", "Sorvane-ZQM-VLNE"};
