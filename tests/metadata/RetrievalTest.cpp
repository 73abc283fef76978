/*
 * Checks which reader TMediaInfo asks for a file: the program's own one, the provider, or one
 * after the other. The decision rests on the kind that the file-type table gives for the name, on
 * MetadataAlgo_F and on the caller's permission. The counting fakes never open the path; two tests
 * put the program's own readers back. The readers, the settings and the log are global, so the
 * fixture sets them before each test and undoes that afterwards.
 */
#include "foundation/Logs.h"
#include "metadata/MediaInfo.h"
#include "settings/Settings.h"
#include "sources/Fileexttype.h"
#include "support/LogReader.h"
#include "support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Fakes that count their calls; the own reader answers as the case says.
struct TCalls {
    int Own = 0;
    int Provider = 0;
    const IFileKinds* ProviderKinds = nullptr;
    TOwnReadResult OwnAnswer = TOwnReadResult::Read;
};
TCalls gCalls;

// In this order: the own reader for images, the provider, and the own reader for audio tags. Both
// own readers count in Own. They mark mpCameraModel and the provider mpImageSize, so the bits in
// Present show who answered.
const TMediaInfoReaders kCounting{
    [](TMediaInfo& info, const QString&, uint32_t) {
        ++gCalls.Own;
        if (gCalls.OwnAnswer == TOwnReadResult::Read) info.Present |= mpCameraModel;
        return gCalls.OwnAnswer;
    },
    [](TMediaInfo& info, const QString&, uint32_t, const IFileKinds* kinds) {
        ++gCalls.Provider;
        gCalls.ProviderKinds = kinds;
        info.Present |= mpImageSize;
    },
    [](TMediaInfo& info, const QString&, uint32_t) {
        ++gCalls.Own;
        if (gCalls.OwnAnswer != TOwnReadResult::Read) return int32_t(2);
        info.Present |= mpCameraModel;
        return int32_t(0);
    }};

// The run's file-type table and camera raw list, the counting readers and a log of our own.
class Retrieval : public ::testing::Test {
protected:
    // The old raw list and algorithm are saved before anything changes them. The table is built
    // after the raw list has been set, because it takes that list as an argument.
    void SetUp() override
    {
        mRawList = settings::ImageRawExt.Get();
        settings::ImageRawExt = QString::fromLatin1(settings::kImageRawExt);
        mAlgo = settings::MetadataAlgo_F.load();
        mExtTypes = std::make_unique<TFileExtType>(std::vector<TRegisteredExt>{}, settings::ImageRawExt.Get(),
                                                   QString(), QString(), QString(), QString());
        SetMediaInfoReaders(&kCounting);
        SetLogs(std::make_shared<TLogs>(3, mLogDir.Path()));
        gCalls = TCalls();
    }
    void TearDown() override
    {
        FreeLogs();
        SetMediaInfoReaders(nullptr);
        settings::MetadataAlgo_F = mAlgo;
        settings::ImageRawExt = mRawList;
    }
    QStringList FailureEntries()
    {
        // The log is released before its folder is read, so call this after the last retrieval of
        // a test.
        FreeLogs();
        return ReadLogFolder(mLogDir.Path()).Records.filter(QStringLiteral("TExif Metadata extraction failed!!"));
    }

    TTestDir mLogDir;
    QString mRawList;
    int32_t mAlgo = 0;
    std::unique_ptr<TFileExtType> mExtTypes;
};

TEST_F(Retrieval, ReaderByKindSettingAndCaller)
{
    using R = TOwnReadResult;
    // The own reader runs when the algorithm is 1, the caller allows it and the kind has one.
    // NoData and Failed both go on to the provider, but Failed alone is logged, and for images
    // only. The raw formats differ: dng, nef and mrw have an own reader, while cr3 and crw go
    // straight to the provider.
    const struct {
        const char* Name;
        int32_t Algo;
        bool OwnAllowed;
        R OwnAnswer;
        int Own, Provider;
        bool Logged;
    } cases[] = {
        {"a.jpg", 1, true, R::Read, 1, 0, false},
        {"a.JPEG", 1, true, R::Read, 1, 0, false},
        {"a.jpg", 1, false, R::Read, 0, 1, false},
        {"a.jpg", 0, true, R::Read, 0, 1, false},
        {"a.jpg", 2, true, R::Read, 0, 1, false},
        {"a.jpg", 1, true, R::NoData, 1, 1, false},
        {"a.jpg", 1, true, R::Failed, 1, 1, true},
        {"a.tif", 1, true, R::Read, 1, 0, false},
        {"a.dng", 1, true, R::Read, 1, 0, false},
        {"a.nef", 1, true, R::Read, 1, 0, false},
        {"a.mrw", 1, true, R::Read, 1, 0, false},
        {"a.cr3", 1, true, R::Read, 0, 1, false},
        {"a.crw", 1, true, R::Read, 0, 1, false},
        {"a.heic", 1, true, R::Read, 0, 1, false},
        {"a.png", 1, true, R::Read, 0, 1, false},
        // Audio tags: an answer ends the retrieval; any other result asks the provider, unlogged.
        {"a.mp3", 1, true, R::Read, 1, 0, false},
        {"a.flac", 1, true, R::Read, 1, 0, false},
        {"a.mp3", 1, true, R::Failed, 1, 1, false},
        {"a.mp3", 1, false, R::Read, 0, 1, false},
        {"a.mp3", 0, true, R::Read, 0, 1, false},
        {"a.mp4", 1, true, R::Read, 0, 1, false},
        {"a.txt", 1, true, R::Read, 0, 1, false},
    };
    int logged = 0;
    for (const auto& c : cases) {
        settings::MetadataAlgo_F = c.Algo;
        gCalls = TCalls();
        gCalls.OwnAnswer = c.OwnAnswer;
        const QString path = QStringLiteral("/nowhere/") + QLatin1String(c.Name);
        const TMediaInfo info(path, mpCameraModel | mpImageSize, c.OwnAllowed, mExtTypes.get());
        const std::string label = std::string(c.Name) + " algo " + std::to_string(c.Algo) +
                                  (c.OwnAllowed ? " own" : " not own");
        EXPECT_EQ(gCalls.Own, c.Own) << label;
        EXPECT_EQ(gCalls.Provider, c.Provider) << label;
        // OwnAnswer is Read in rows that never reach the own reader too, so the call count has to
        // be part of the expectation.
        EXPECT_EQ(info.HasProperty(mpCameraModel), c.OwnAnswer == R::Read && c.Own == 1) << label;
        if (c.Provider == 1) {
            EXPECT_EQ(gCalls.ProviderKinds, mExtTypes.get()) << label << ": the table goes on";
        }
        logged += c.Logged ? 1 : 0;
    }
    const QStringList entries = FailureEntries();
    ASSERT_EQ(entries.size(), logged);
    EXPECT_TRUE(entries.first().startsWith(QStringLiteral("[InfoData]")));
    EXPECT_TRUE(entries.first().contains(QStringLiteral("File:\"MediaInfo\"")));
    EXPECT_TRUE(entries.first().contains(QStringLiteral("Fct:\"RetreiveInfo\"")));
    EXPECT_TRUE(entries.first().contains(QStringLiteral("Dump: [/nowhere/a.jpg]")));
    EXPECT_FALSE(entries.first().contains(QStringLiteral("GetLastError()"))) << "no error code";
}

// Without a table every file is of unknown kind: no own reader, the provider told so too.
TEST_F(Retrieval, WithoutATableOnlyTheProviderIsAsked)
{
    settings::MetadataAlgo_F = 1;
    for (const char* name : {"a.jpg", "a.dng", "a.mp3"}) {
        gCalls = TCalls();
        // Starts as a non-null pointer, so that finding null afterwards proves the provider was
        // handed null.
        gCalls.ProviderKinds = mExtTypes.get();
        const TMediaInfo info(QStringLiteral("/nowhere/") + QLatin1String(name), mpCameraModel, true, nullptr);
        EXPECT_EQ(gCalls.Own, 0) << name;
        EXPECT_EQ(gCalls.Provider, 1) << name;
        EXPECT_EQ(gCalls.ProviderKinds, nullptr) << name;
    }
}

TEST_F(Retrieval, NothingAskedNothingDone)
{
    settings::MetadataAlgo_F = 1;
    TMediaInfo info;
    info.Width = 7;
    // A mask of 0 returns before any reader and before any reset, as Width still being 7 shows.
    info.RetreiveInfo(QStringLiteral("/nowhere/a.jpg"), 0, true, mExtTypes.get());
    EXPECT_EQ(gCalls.Own + gCalls.Provider, 0);
    EXPECT_EQ(info.Width, 7u);
    EXPECT_EQ(info.Present, 0u);
}

TEST_F(Retrieval, SecondCallKeepsThePresenceOfTheFirst)
{
    settings::MetadataAlgo_F = 1;
    TMediaInfo info(QStringLiteral("/nowhere/a.jpg"), mpCameraModel, true, mExtTypes.get());
    // The jpg marks mpCameraModel through the own reader and the png mpImageSize through the
    // provider. Bits are added up and not reset, so an object reused for another file keeps the
    // marks of the first unless it is cleared.
    info.RetreiveInfo(QStringLiteral("/nowhere/a.png"), mpImageSize, true, mExtTypes.get());
    EXPECT_EQ(info.Present, uint32_t(mpCameraModel | mpImageSize));
}

TEST_F(Retrieval, OwnReaderFailureOnAnUnreadableFileAsksTheProvider)
{
    SetMediaInfoReaders(nullptr); // the program's own readers
    settings::MetadataAlgo_F = 1;
    TMediaInfo missing(mLogDir.File(QStringLiteral("missing.jpg")), mpCameraModel, true, mExtTypes.get());
    EXPECT_FALSE(missing.HasProperty(mpCameraModel));
    EXPECT_EQ(FailureEntries().size(), 1);
}

// The program's own tag reader answers for an MP3; a WAV has none and goes to the provider.
TEST_F(Retrieval, AudioTagsThroughTheOwnReader)
{
    SetMediaInfoReaders(nullptr);
    settings::MetadataAlgo_F = 1;
    // An ID3v1 tag has fixed fields: 3 + 30 + 30 + 30 + 4 + 30 + 1 = 128 bytes, which must be the
    // last of the file. Shorter texts are filled up with zero bytes.
    QByteArray tag("TAG", 3);
    const auto field = [&](const char* text, int size) {
        QByteArray bytes(text);
        bytes.resize(size, '\0');
        tag += bytes;
    };
    field("Night Song", 30);
    field("The Band", 30);
    field("First Album", 30);
    field("1999", 4);
    field("", 30);
    tag += char(0);
    const auto write = [&](const char* name, const QByteArray& bytes) {
        QFile file(mLogDir.File(QString::fromLatin1(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    };
    const TMediaInfo mp3(write("song.mp3", QByteArray(4000, '\x55') + tag), mpTitle | mpArtist | mpAlbum, true,
                         mExtTypes.get());
    EXPECT_EQ(mp3.Title, QStringLiteral("Night Song"));
    EXPECT_EQ(mp3.Artist, QStringLiteral("The Band"));
    EXPECT_EQ(mp3.Album, QStringLiteral("First Album"));
    // The same bytes under a .wav name: no own reader takes them, and the provider gives no title.
    const TMediaInfo wav(write("song.wav", QByteArray(4000, '\x55') + tag), mpTitle, true, mExtTypes.get());
    EXPECT_TRUE(wav.Title.isEmpty());
    EXPECT_FALSE(wav.HasProperty(mpTitle));
}

} // namespace

namespace {

TEST_F(Retrieval, OwnReaderExceptionLeavesWithoutTheProvider)
{
    // Static because SetMediaInfoReaders is given its address, which is replaced only in TearDown,
    // after the locals of this test are gone. The audio reader can be null, since a jpg never gets
    // there.
    static const TMediaInfoReaders throwing{
        [](TMediaInfo&, const QString&, uint32_t) -> TOwnReadResult { throw std::invalid_argument("digits"); },
        [](TMediaInfo&, const QString&, uint32_t, const IFileKinds*) { ++gCalls.Provider; }, nullptr};
    SetMediaInfoReaders(&throwing);
    settings::MetadataAlgo_F = 1;
    TMediaInfo info;
    EXPECT_THROW(info.RetreiveInfo(QStringLiteral("/nowhere/a.jpg"), mpDateTaken, true, mExtTypes.get()),
                 std::invalid_argument);
    // An exception is not the same as the answer Failed: it passes to the caller, and the provider
    // is not asked.
    EXPECT_EQ(gCalls.Provider, 0);
}

} // namespace
