#pragma once
// Small helpers that build the main window's pages in code: a named page of a tab control
// with a vertical layout, and named controls added to a page's layout.
#include <QString>
#include <QStringList>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>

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
    control->setObjectName(name);
    page->layout()->addWidget(control);
    return control;
}

// Byte units of the size limits, by their item index.
inline const QStringList& Units()
{
    static const QStringList units{QStringLiteral("B"), QStringLiteral("KB"), QStringLiteral("MB"), QStringLiteral("GB")};
    return units;
}

} // namespace form
