#pragma once
// The FFmpeg libraries of the system, bound at run time by soname. Loading checks that each
// library opens and offers its version function; the libraries stay loaded for the whole run.
// Main thread during start-up; the loaded handles are only read afterwards.
#include <QString>

#include <span>

struct TAvLibrary {
    const char* Name;            // as the version text shows it
    const char* Soname;          // what dlopen is given
    const char* VersionFunction; // unsigned (void): major << 16 | minor << 8 | micro
};

// The five libraries the program decodes with (FFmpeg 5.1).
std::span<const TAvLibrary> AvLibraries();

// Loads the libraries (each only once per run) and binds their version functions. False on
// success, true when a library or a version function is missing (the missing one is logged
// with the loader's own text).
bool LoadAVcodecDlls(std::span<const TAvLibrary> libraries);
// "LibAv:(" then each loaded library's name and version, ")".
QString GetAVcodecVersionText(std::span<const TAvLibrary> libraries);
