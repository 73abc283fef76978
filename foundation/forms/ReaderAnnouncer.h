#pragma once
// How a control's announcements reach the screen readers: through Qt's accessibility, and only
// while a reader listens (a control tells nothing, and costs nothing more, without one). Tests
// put a listener of their own in its place: Qt hands nothing to an update handler while no
// platform reader is active, as under the offscreen platform. Main thread only.
class QAccessibleEvent;

struct TReaderAnnouncer {
    bool (*Listening)();
    void (*Announce)(QAccessibleEvent* event);
};

// The process's one, Qt's unless a test replaced it.
TReaderAnnouncer& ReaderAnnouncer();
