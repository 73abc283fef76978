/*
 * Registers the object as Qt's file URL handler until destruction; Open stores the percent-encoded
 * form, plain ASCII.
 */
#include "support/UrlCatcher.h"

#include <QDesktopServices>

TUrlCatcher::TUrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "Open"); }

TUrlCatcher::~TUrlCatcher() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

void TUrlCatcher::Open(const QUrl& url) { Opened << QString::fromLatin1(url.toEncoded()); }
