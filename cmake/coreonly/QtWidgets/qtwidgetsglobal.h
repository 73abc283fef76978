// Stands in front of Qt's own header while platform/ compiles (see ../QtGui/qtguiglobal.h).
#error "platform/ links Qt Core only: no Qt Gui or Qt Widgets header here"
