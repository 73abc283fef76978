#pragma once
// Names, tags and language texts come from outside the program: a label or a hint shows them as
// typed. Qt would otherwise read a text whose first '<' opens a known tag as markup, and load an
// <img src> from disk while laying it out.
#include <QString>

class QLabel;
class QWidget;

// A label that never reads its text as markup.
QLabel* NewPlainLabel(QWidget* parent);
QLabel* MakePlain(QLabel* label);

// A hint (tool tip) shown as typed: Qt reads any hint that looks like markup as markup, so such
// a text is escaped, its lines kept.
QString PlainHint(const QString& text);
void SetPlainHint(QWidget* widget, const QString& text);
