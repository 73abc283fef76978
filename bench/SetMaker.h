#pragma once
// The frame of the bench programs that write a seeded folder of media sets for a similar-content
// benchmark: 100 sets a sub-folder, the sets made on several threads, one line a set on standard
// output (its files, the original first) for the script to check the groups against.
#include "audiovideo/AVcodec.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The arguments every maker takes: FOLDER COUNT [SEED] [SECONDS] [JOBS].
struct TSetOptions {
    QString Root;
    int Count = 0;
    uint32_t Seed = 1;
    double Seconds = 0;
    int Jobs = 2;
};

// Reads them and loads the FFmpeg libraries; false, once said why, when the maker cannot go on.
inline bool StartSets(int argc, char** argv, double defaultSeconds, const char* usage, TSetOptions& options)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s\n", usage);
        return false;
    }
    options.Root = QString::fromLocal8Bit(argv[1]);
    options.Count = QByteArray(argv[2]).toInt();
    options.Seed = argc > 3 ? QByteArray(argv[3]).toUInt() : 1;
    options.Seconds = argc > 4 ? QByteArray(argv[4]).toDouble() : defaultSeconds;
    options.Jobs = std::max(1, argc > 5 ? QByteArray(argv[5]).toInt() : 2);
    if (options.Count < 0 || options.Seconds <= 0) {
        std::fprintf(stderr, "bad count or length\nusage: %s\n", usage);
        return false;
    }
    if (LoadAVcodecDlls(AvLibraries())) {
        std::fprintf(stderr, "the FFmpeg libraries did not load\n");
        return false;
    }
    return true;
}

// Writes set i below the stem (a path without extension) into names; empty when written,
// otherwise why not.
using TMakeSet = std::function<std::string(int i, const QString& stem, QStringList& names)>;

// The program's exit code: 0 when every set was written; the first failure stops the others.
inline int MakeSets(const TSetOptions& options, char prefix, const TMakeSet& make)
{
    const QString& root = options.Root;
    const int count = options.Count;
    for (int i = 0; i < count; i += 100)
        if (!QDir().mkpath(root + QStringLiteral("/s%1").arg(i / 100, 3, 10, QLatin1Char('0')))) return 2;
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::mutex printing;
    const auto work = [&] {
        for (int i = next++; i < count && !failed; i = next++) {
            const QString stem = root + QStringLiteral("/s%1/%2%3")
                                            .arg(i / 100, 3, 10, QLatin1Char('0'))
                                            .arg(QLatin1Char(prefix))
                                            .arg(i, 6, 10, QLatin1Char('0'));
            QStringList names;
            const std::string why = make(i, stem, names);
            std::lock_guard<std::mutex> guard(printing);
            if (!why.empty()) {
                std::fprintf(stderr, "%s: %s\n", qPrintable(stem), why.c_str());
                failed = true;
                return;
            }
            std::printf("%s\n", qPrintable(names.join(QLatin1Char(' '))));
        }
    };
    std::vector<std::thread> threads;
    for (int j = 0; j < options.Jobs; ++j) threads.emplace_back(work);
    for (std::thread& t : threads) t.join();
    return failed ? 2 : 0;
}
