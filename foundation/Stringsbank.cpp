/*
 * Interns texts in a hash set, under a mutex when the bank was built with one.
 */
#include "foundation/Stringsbank.h"

TStringsBank StringsBank(true);

TStringsBank::TStringsBank(bool withLock)
{
    if (withLock) mLock = std::make_unique<std::mutex>();
}

TStringsBank::~TStringsBank() { Clear(); }

const QString* TStringsBank::Add(const QString& text)
{
    std::unique_lock<std::mutex> guard;
    if (mLock) guard = std::unique_lock<std::mutex>(*mLock);
    // insert leaves an equal text in place, so first points to the stored copy either way.
    return &*mTexts.insert(text).first;
}

void TStringsBank::Clear()
{
    std::unique_lock<std::mutex> guard;
    if (mLock) guard = std::unique_lock<std::mutex>(*mLock);
    mTexts.clear();
}
