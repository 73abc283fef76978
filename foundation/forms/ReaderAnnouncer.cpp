/*
 * Keeps one replaceable pair of Qt accessibility functions for the process.
 */
#include "foundation/forms/ReaderAnnouncer.h"

#include <QAccessible>

TReaderAnnouncer& ReaderAnnouncer()
{
    static TReaderAnnouncer announcer{&QAccessible::isActive, &QAccessible::updateAccessibility};
    return announcer;
}
