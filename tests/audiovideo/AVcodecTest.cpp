// The system's FFmpeg libraries bound by name: all or nothing.
#include "audiovideo/AVcodec.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// Checks that the FFmpeg libraries are bound as a whole or not at all. The load tests hand a table
// of libraries to LoadAVcodecDlls, which returns true on failure, and then look at AvLoaded and
// the shared table Av. Two small tables fail on purpose, one through an absent entry point and one
// through an absent library; gFound shows what the first one's setter was last given.
void* gFound = nullptr;
// The entry point that exists stands first, so its setter can receive an address before the
// missing one fails the load.
const TAvEntryPoint kPresentAndMissing[] = {
    {"zlibVersion", [](void* address) { gFound = address; }},
    {"no_such_entry_point", [](void*) {}},
};
const TAvLibrary kEntryPointMissing[] = {{"libz:", "libz.so.1", "zlibVersion", kPresentAndMissing}};
const TAvLibrary kLibraryMissing[] = {{"libnothing:", "libsorvane-absent.so.0", "nothing_version", {}}};

} // namespace

TEST(AVcodec, VersionNumbersAsText)
{
    // Each part takes eight bits: 0x3B2564 splits into 0x3B = 59, 0x25 = 37 and 0x64 = 100.
    const struct {
        uint32_t Version;
        const char* Text;
    } cases[] = {{0x040864, "4.8.100"}, {0x3B2564, "59.37.100"}, {0, "0.0.0"}, {0xFFFFFF, "255.255.255"}};
    for (const auto& c : cases) EXPECT_EQ(VersionToText(c.Version), QLatin1String(c.Text)) << c.Version;
}

TEST(AVcodec, TheSystemLibrariesBindEveryEntryPoint)
{
    ASSERT_FALSE(LoadAVcodecDlls(AvLibraries()));
    EXPECT_TRUE(AvLoaded());
    EXPECT_NE(Av.avformat_open_input, nullptr);
    EXPECT_NE(Av.avcodec_receive_frame, nullptr);
    EXPECT_NE(Av.sws_scale, nullptr);
    EXPECT_EQ(Av.avcodec_version() >> 16, unsigned(LIBAVCODEC_VERSION_MAJOR)) << "the headers match the bound library";
    const QString text = GetAVcodecVersionText(AvLibraries());
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^LibAv:\(libavutil:57\.\d+\.\d+ libavcodec:59\.\d+\.\d+ )"
                                                  R"(libavformat:59\.\d+\.\d+ libswscale:6\.\d+\.\d+ )"
                                                  R"(libswresample:4\.\d+\.\d+\)$)"))
                    .match(text)
                    .hasMatch())
        << text.toStdString();
}

TEST(AVcodec, AMissingLibraryOrEntryPointLeavesNothingBound)
{
    for (std::span<const TAvLibrary> table : {std::span<const TAvLibrary>(kEntryPointMissing),
                                              std::span<const TAvLibrary>(kLibraryMissing)}) {
        // Bind the whole set first, so that the failing load has something to take away.
        ASSERT_FALSE(LoadAVcodecDlls(AvLibraries()));
        EXPECT_TRUE(LoadAVcodecDlls(table)) << table[0].Soname;
        EXPECT_FALSE(AvLoaded());
    }
    // What the failed load found is cleared again.
    gFound = reinterpret_cast<void*>(1);
    EXPECT_TRUE(LoadAVcodecDlls(kEntryPointMissing));
    // The marker 1 set above rules out a null left over from earlier: the setter must have been
    // called with null.
    EXPECT_EQ(gFound, nullptr);
    EXPECT_EQ(GetAVcodecVersionText(kLibraryMissing), QStringLiteral("LibAv:(nothing_version function not found! )"));

    // A later load of the whole set binds again; unloading clears it.
    ASSERT_FALSE(LoadAVcodecDlls(AvLibraries()));
    EXPECT_TRUE(AvLoaded());
    UnloadAVcodec();
    EXPECT_FALSE(AvLoaded());
    EXPECT_EQ(Av.avformat_open_input, nullptr);
    EXPECT_FALSE(LoadAVcodecDlls(AvLibraries()));
}
