#pragma once
// A target whose rule is memory: libFuzzer ends the run on any single allocation beyond
// -malloc_limit_mb. It reads its flags after LLVMFuzzerInitialize, so the target adds its own
// limit there unless the run gives one.
#include <cstring>
#include <vector>

namespace fuzzing {

inline void LimitEachAllocation(int* argc, char*** argv, const char* flag)
{
    constexpr char kName[] = "-malloc_limit_mb=";
    for (int i = 1; i < *argc; ++i)
        if (std::strncmp((*argv)[i], kName, sizeof kName - 1) == 0) return;
    static std::vector<char*> args;
    args.assign(*argv, *argv + *argc);
    args.push_back(const_cast<char*>(flag));
    args.push_back(nullptr);
    *argv = args.data();
    ++*argc;
}

} // namespace fuzzing
