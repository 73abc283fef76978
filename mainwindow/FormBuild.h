#pragma once
// Small helpers that build the main window's pages in code: a named page of a tab control
// with a vertical layout, and named controls added to a page's layout.
#include "foundation/forms/FocusFrame.h"
#include "foundation/forms/PlainText.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <type_traits>

namespace form {

inline QWidget* NewPage(QTabWidget* tabs, const QString& name)
{
    auto* page = new QWidget(tabs);
    page->setObjectName(name);
    new QVBoxLayout(page);
    tabs->addTab(page, QString());
    return page;
}

template <class T> T* Add(QWidget* page, const QString& name)
{
    auto* control = new T(page);
    if constexpr (std::is_base_of_v<QLabel, T>) MakePlain(control);
    // The style's own focus mark on a check box is faint on the pages' colours.
    if constexpr (std::is_base_of_v<QCheckBox, T>) AddFocusFrame(control);
    control->setObjectName(name);
    page->layout()->addWidget(control);
    return control;
}

// The left panel of a page, as wide as the theme's picture behind it, with the page's title
// over that picture; the page's own panel goes beside it.
inline QWidget* AddLeftPanel(QBoxLayout* page, QWidget* parent, const QString& name, const QString& titleName,
                             QLabel*& title)
{
    auto* panel = new QWidget(parent);
    panel->setObjectName(name);
    panel->setFixedWidth(200);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    title = NewPlainLabel(panel);
    title->setObjectName(titleName);
    title->setAlignment(Qt::AlignCenter);
    title->setFixedHeight(60);
    QFont font = title->font();
    font.setPointSize(14);
    font.setBold(true);
    title->setFont(font);
    layout->addWidget(title);
    layout->addStretch(1);
    page->addWidget(panel);
    return panel;
}

// Byte units of the size limits, by their item index.
inline const QStringList& Units()
{
    static const QStringList units{QStringLiteral("B"), QStringLiteral("KB"), QStringLiteral("MB"), QStringLiteral("GB")};
    return units;
}

} // namespace form
