#pragma once
// Whether the windows of the run show outside texts as typed: a label that reads its text as
// markup, or a hint that Qt takes for markup, would lay out a name's <img src> and read the
// picture from disk.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QString>
#include <QStringList>

#include <algorithm>

// The tags the hostile names hold.
inline const QStringList& HostileTags()
{
    static const QStringList tags{QStringLiteral("<img"), QStringLiteral("<b>")};
    return tags;
}

inline bool HoldsHostileTag(const QString& text)
{
    return std::any_of(HostileTags().begin(), HostileTags().end(),
                       [&](const QString& tag) { return text.contains(tag, Qt::CaseInsensitive); });
}

inline bool ReadAsMarkup(const QLabel* label)
{
    return label->textFormat() == Qt::RichText ||
           (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
}

// Every widget of the run that would lay out a tagged text as markup, with that text.
inline QStringList MarkupShown()
{
    QStringList found;
    for (QWidget* widget : QApplication::allWidgets()) {
        const QString who =
            QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char(' ') + widget->objectName();
        if (const auto* label = qobject_cast<QLabel*>(widget); label && ReadAsMarkup(label) && HoldsHostileTag(label->text()))
            found << who + QStringLiteral(": ") + label->text();
        if (Qt::mightBeRichText(widget->toolTip()) && HoldsHostileTag(widget->toolTip()))
            found << who + QStringLiteral(" hint: ") + widget->toolTip();
    }
    return found;
}

// Whether some label (read as plain text) or edit box of the run shows the text as typed.
inline bool ShownAsTyped(const QString& text)
{
    for (QWidget* widget : QApplication::allWidgets()) {
        if (const auto* label = qobject_cast<QLabel*>(widget); label && !ReadAsMarkup(label) && label->text().contains(text))
            return true;
        if (const auto* edit = qobject_cast<QLineEdit*>(widget); edit && edit->text().contains(text)) return true;
    }
    return false;
}
