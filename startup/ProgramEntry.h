#pragma once
// The program entry: start-up, the main window and its message loop, the settings written
// back, and the release of start-up on every path. It is the last line of defence: an
// exception escaping any of these becomes one log entry and one error box, and the run
// returns 1.
#include "startup/InitExe.h"

#include <functional>

struct TEntrySteps {
    std::function<bool(TStartup&, const QString&)> RunStartup;
    // Creates the main form and runs the message loop until it closes.
    std::function<void()> RunMainWindow;
    std::function<void()> RegistrySaveStep1;
    std::function<int(TStartup&)> ReleaseStartup;
};

// The steps of the real program; the main window's step comes from the program's main file,
// the one place that knows every layer.
TEntrySteps DefaultEntrySteps(std::function<void()> runMainWindow);

// 0 after a normal run (and an uninstall run), 1 after a caught exception, and after a start
// that stopped the reason it stopped for (TStartStop). SIGTERM, SIGINT and SIGHUP are read
// from the start's first step to the release's end (taken earlier where main caught them,
// CatchEndSignals): one that comes during the start ends the run as closing the main window
// does, the settings written back and the log packed.
int ProgramEntry(const QString& commandLine, const TEntrySteps& steps);

// The error box of the entry's handlers: heading, two line breaks, the text in quotes.
void ShowErrorBox(const QString& text);
