#include "foundation/forms/PlainText.h"

#include <QLabel>
#include <QTextDocument>

QLabel* MakePlain(QLabel* label)
{
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* NewPlainLabel(QWidget* parent) { return MakePlain(new QLabel(parent)); }

QString PlainHint(const QString& text)
{
    if (!Qt::mightBeRichText(text)) return text;
    // Spaces kept as typed (some hints align their lines); a CR would show as one more space.
    return Qt::convertFromPlainText(QString(text).remove(QLatin1Char('\r')), Qt::WhiteSpacePre);
}

void SetPlainHint(QWidget* widget, const QString& text) { widget->setToolTip(PlainHint(text)); }
