// Stands in front of Qt's own header while platform/ compiles: every Gui and Widgets header
// includes it first, so reaching for one from the system layer stops the build here.
#error "platform/ links Qt Core only: no Qt Gui or Qt Widgets header here"
