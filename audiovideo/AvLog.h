#pragma once
// FFmpeg's own messages (a damaged stream, an unknown codec option, ...) go to the program's
// log at their level rather than to the terminal. The callback is bound from the libavutil
// that the codec table already loaded, so this unit keeps out of that table's way.
#include <cstdint>

// Installs the callback; main thread, once, after the FFmpeg libraries are loaded. False when
// libavutil is not loaded or lacks the entry points (FFmpeg then keeps its own output).
bool RouteAvLogToLog();

// The log level an FFmpeg level (AV_LOG_PANIC ... AV_LOG_TRACE) is written at; 0 for the
// levels that FFmpeg itself leaves out by default (verbose and below) and for quiet.
int32_t LogLevelOfAvLevel(int avLevel);

// What the callback does with one message: its text, without the line end, at its level.
void WriteAvLogLine(int avLevel, const char* text);
