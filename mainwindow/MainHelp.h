#pragma once
// The links the main window shows (the help page's tutorials, the about page's credit): their
// addresses come from language files that anyone may write, so only web addresses become
// links and are opened, and every text goes into a label's markup escaped. Main thread only.
#include <QString>

// An http or https address with a host.
bool IsWebAddress(const QString& address);
// A web address that leads somewhere: its host is none of the names kept for examples and
// tests ("example.org", anything under ".example", ".test", ".invalid", ".localhost").
bool IsRealWebAddress(const QString& address);
// The markup of a link label: the title linked to the address when that is a web address,
// else the title alone; both escaped.
QString LinkMarkup(const QString& title, const QString& address);
// Opens a web address in the user's program for it; anything else is left alone.
void OpenWebLink(const QString& target);
