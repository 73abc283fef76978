#pragma once
// The allocation tracker. Nothing records into it, so it is always balanced and its report
// only says that it is switched off.
#include <QString>

#include <map>
#include <mutex>

class TMemLeak {
public:
    TMemLeak() = default;
    // True when the tracker holds no record.
    bool IsBalanced();
    // "Mem Leak OFF"; with log also written to the log as an error entry.
    QString GetReport(bool log);

private:
    std::mutex mLock;
    std::map<const void*, QString> mBlocks;
    std::map<const void*, QString> mObjects;
    std::map<const void*, QString> mTexts;
};
