#pragma once
// The ordered start-up sequence, its release, and the write of the settings at exit.
#include <QString>
#include <cstdint>

struct TStartup {
    uint32_t Mutex = 0;        // single-instance lock, 0 = none
    uint32_t CacheAgeDays = 0; // 0 = no purge of old cache files in this run
};

// Runs the start-up steps on the main thread. False when a step failed (it has shown its
// message or logged) or when the run is an uninstall run. Exceptions reach the caller.
bool RunStartup(TStartup& startup, const QString& commandLine);
// Releases what start-up acquired, the log last. Nothing may log afterwards.
int ReleaseStartup(TStartup& startup);
// Writes the start-up settings back.
void RegistrySaveStep1();
