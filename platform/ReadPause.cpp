/*
 * Keeps each thread's current pause point as a pointer into its innermost scope, so scopes must
 * end in reverse order.
 */
#include "platform/ReadPause.h"

#include <utility>

namespace {

thread_local const std::function<void()>* tPoint = nullptr;

} // namespace

void ReadPausePoint()
{
    if (const std::function<void()>* point = tPoint) (*point)();
}

TReadPauseScope::TReadPauseScope(std::function<void()> point) : mPoint(std::move(point)), mOuter(tPoint)
{
    // An empty function leaves the outer point in force.
    tPoint = mPoint ? &mPoint : mOuter;
}

TReadPauseScope::~TReadPauseScope() { tPoint = mOuter; }
