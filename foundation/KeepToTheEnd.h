#pragma once
// What threads left running at the end of the run still reach (a search kept past the end's
// wait: its rows' store, the tables under it, the crash markers): held here and never freed, so
// that no destructor runs over them, at the run's end or the process's exit, while they are in
// use; a leak checker sees them held, not lost. Any thread.
#include <memory>
#include <mutex>
#include <vector>

inline void KeepToTheEnd(std::shared_ptr<void> object)
{
    static auto* const lock = new std::mutex;
    static auto* const held = new std::vector<std::shared_ptr<void>>;
    const std::lock_guard<std::mutex> guard(*lock);
    held->push_back(std::move(object));
}

template <class T>
void KeepToTheEnd(std::unique_ptr<T> object)
{
    if (object) KeepToTheEnd(std::shared_ptr<void>(std::move(object)));
}
