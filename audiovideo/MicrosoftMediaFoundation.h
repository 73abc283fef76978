#pragma once
// The start and the stop of the system's media framework for the audio readers. Linux has no
// such framework: there is nothing to start, and its audio reader cannot be made.
#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"

#include <QString>

#include <atomic>
#include <cstdint>

// The framework's state: 1 started, 0 not started, -1 failed.
inline int32_t MMFStartup() { return 0; }
inline void MMFShutdown() {}

// The framework's audio reader. Its construction always fails, so the audio back-end choice
// passes it over.
class TMMF {
public:
    explicit TMMF(const std::atomic<uint8_t>*)
    {
        throw ExceptionEx(QStringLiteral("MicrosoftMediaFoundation"), __LINE__, QStringLiteral("TMMF"),
                          QStringLiteral("MMF: Mfplat.dll missing."), llWarning, QString(), 0);
    }
};
