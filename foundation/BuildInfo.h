#pragma once
// What tells the two builds apart. Both tables are compiled into the core; each executable
// compiles startup/CurrentBuild.cpp with its own build number to pick one.

struct TBuildInfo {
    int Number;            // 1 or 2
    const char* BuildKey;  // "ZQM-" and the build word
    const char* Guid;      // names the codec folder below the temporary folder
    const char* MutexName; // the single-instance lock
};

extern const TBuildInfo kBuild1;
extern const TBuildInfo kBuild2;

// The build of the running executable.
const TBuildInfo& CurrentBuild();
