#pragma once
// A wait of the main thread in a local event loop (the wake-up after a sleep). Code that
// waits so still uses its windows when the wait ends, so while one is under way no window
// may be closed or destroyed: the application object holds such a request back (Hold) and
// each is replayed from the event loop once the last wait has ended. Main thread only.
#include <functional>

class TModalWait {
public:
    TModalWait();
    ~TModalWait();
    TModalWait(const TModalWait&) = delete;
    TModalWait& operator=(const TModalWait&) = delete;

    // Whether a wait is under way.
    static bool Active();
    // Keeps a held-back request until the last wait ends; it then runs from the event loop.
    static void Hold(std::function<void()> replay);
};
