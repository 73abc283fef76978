/*
 * IsBalanced sums the three maps under the lock, while GetReport reads none of them and returns a
 * fixed text.
 */
#include "foundation/MemLeak.h"

#include "foundation/Logs.h"

constexpr QLatin1String kSourceUnit("MemLeak");

bool TMemLeak::IsBalanced()
{
    std::lock_guard<std::mutex> guard(mLock);
    return mBlocks.size() + mObjects.size() + mTexts.size() == 0;
}

QString TMemLeak::GetReport(bool log)
{
    const QString report = QStringLiteral("Mem Leak OFF");
    // Without an open log the text is still returned.
    if (log)
        if (auto logs = GetLogs())
            logs->Log(kSourceUnit, __LINE__, QStringLiteral("Dump"), QStringLiteral("Mem Leak:"), llError,
                      report, -1);
    return report;
}
