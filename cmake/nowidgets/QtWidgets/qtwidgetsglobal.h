// Stands in front of Qt's own header while the engine compiles: every Widgets header includes
// it first, so reaching for a widget from below the user interface stops the build here.
#error "the engine links Qt Core and Gui only: no Qt Widgets header here"
