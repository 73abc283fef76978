// FFmpeg's own messages reach the program's log at their level, through FFmpeg's av_log.
#include "audiovideo/AVcodec.h"
#include "audiovideo/AvLog.h"
#include "foundation/Logs.h"
#include "support/LogReader.h"
#include "support/TempDir.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

// Of the levels listed, the three gravest share llError, warning and info keep a level of their
// own, and quiet, verbose, debug and trace all give 0.
TEST(AvLog, FFmpegLevelsMapToTheLogsLevels)
{
    const struct {
        int Av;
        int32_t Level;
    } cases[] = {{AV_LOG_QUIET, 0},         {AV_LOG_PANIC, llError}, {AV_LOG_FATAL, llError},
                 {AV_LOG_ERROR, llError},   {AV_LOG_WARNING, llWarning}, {AV_LOG_INFO, llInfo},
                 {AV_LOG_VERBOSE, 0},       {AV_LOG_DEBUG, 0},       {AV_LOG_TRACE, 0}};
    for (const auto& c : cases) EXPECT_EQ(LogLevelOfAvLevel(c.Av), c.Level) << c.Av;
}

TEST(AvLog, MessagesOfFFmpegGoToTheLog)
{
    ASSERT_FALSE(LoadAVcodecDlls(AvLibraries()));
    TTestDir dir;
    SetLogs(std::make_shared<TLogs>(3, dir.Path()));
    ASSERT_TRUE(RouteAvLogToLog());
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so av_log is
    // called in the copy in use, and an absent library fails the next assertion instead of being
    // loaded here.
    void* avutil = dlopen("libavutil.so.57", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(avutil, nullptr);
    using TAvLog = void (*)(void*, int, const char*, ...);
    const auto avLog = reinterpret_cast<TAvLog>(dlsym(avutil, "av_log"));
    ASSERT_NE(avLog, nullptr);
    avLog(nullptr, AV_LOG_WARNING, "stream %d is damaged\n", 3);
    avLog(nullptr, AV_LOG_ERROR, "no decoder for %s\n", "xyz");
    avLog(nullptr, AV_LOG_DEBUG, "a detail nobody asked for\n");
    // Gives back the reference taken by dlopen above; the library was loaded before it and stays
    // so.
    dlclose(avutil);
    FreeLogs();

    const TLogContent log = ReadLogFolder(dir.Path());
    ASSERT_TRUE(log.Ok) << log.Error.toStdString();
    const QStringList warning = log.Records.filter(QStringLiteral("stream 3 is damaged"));
    // Exactly one record: a message lost and a message logged twice both fail.
    ASSERT_EQ(warning.size(), 1);
    EXPECT_TRUE(warning[0].startsWith(QStringLiteral("[") + TLogs::GetLevelName(llWarning) + QStringLiteral("]")));
    const QStringList error = log.Records.filter(QStringLiteral("no decoder for xyz"));
    ASSERT_EQ(error.size(), 1);
    EXPECT_TRUE(error[0].startsWith(QStringLiteral("[") + TLogs::GetLevelName(llError) + QStringLiteral("]")));
    // The debug message maps to level 0 and must leave no record at all.
    EXPECT_TRUE(log.Records.filter(QStringLiteral("nobody asked")).isEmpty());
}
