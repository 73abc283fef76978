#pragma once
// Kill tests: a function runs in a forked child that is traced system call by system call and
// killed (SIGKILL) at the entry of its Nth call of chosen system calls, so that a test can try
// every point of an operation in turn: N = 1, 2, ... until the child ends without being killed.
// The killed call itself never runs. Threads the child starts are followed too.
#include <functional>
#include <initializer_list>
#include <vector>

// In a set of calls: an openat that may change a file, one that writes, truncates or creates. A
// read-only open changes nothing, so a kill there leaves what a kill at the next change does.
constexpr long kOpenToChange = -100;

struct TKillRun {
    enum TOutcome { Killed, Finished, Unavailable } Outcome = Unavailable;
    int ExitCode = -1; // the function's answer when Finished
    long Syscall = -1; // the call it was killed at when Killed, or held at (atCall ran)
    int Calls = 0;     // calls of the chosen kinds entered, the killed one included
};

// Runs `body` in a child and kills it at the entry of its `n`th call (1-based) of any of
// `syscalls` (SYS_... numbers; an empty set stands for every system call). The child's exit
// code is body's answer. Unavailable when the child cannot be traced here.
TKillRun RunKilledAtSyscall(const std::function<int()>& body, const std::vector<long>& syscalls, int n);

// The same, but at that call the child is only held while `atCall` runs in the calling process
// (a racer's step, say), then goes on to its end: Finished, with Calls below n when the call
// was never reached.
TKillRun RunStoppedAtSyscall(const std::function<int()>& body, const std::vector<long>& syscalls, int n,
                             const std::function<void()>& atCall);
