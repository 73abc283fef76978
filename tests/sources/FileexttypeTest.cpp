/*
 * Checks how a file name is turned into a media type and a numeric format code, two answers that
 * are looked up separately. The media type comes from a table built from the system's registered
 * extensions, the RAW list and the exclusion lists, while the format code comes from a free
 * function that needs only the name and a RAW list. The first tests use hand-made registrations so
 * that their results don't depend on the machine; the last one asks the real MIME database. One
 * test changes a global setting and has to put it back.
 */
#include "sources/Fileexttype.h"

#include "settings/Settings.h"

#include <gtest/gtest.h>

namespace {

// Taken from the constants, not from the current settings, so a changed setting can't shift the
// expected results.
const QString kRaw = QString::fromLatin1(settings::kImageRawExt);
const QString kImageDark = QString::fromLatin1(settings::kImageDarkExt);
const QString kAudioDark = QString::fromLatin1(settings::kAudioDarkExt);

// What a system might register: some agree with the built-in lists, some contradict them.
std::vector<TRegisteredExt> SystemExtensions()
{
    // No case below looks up the entry without a dot or the one without a type: they are there to
    // show that such input leaves the other entries usable.
    return {
        {QStringLiteral(".TXT"), QStringLiteral("text")},   {QStringLiteral(".gz"), QStringLiteral("compressed")},
        {QStringLiteral(".3g2"), QStringLiteral("audio")},  {QStringLiteral(".wtv"), QStringLiteral("Video")},
        {QStringLiteral(".tsx"), QStringLiteral("video")},  {QStringLiteral(".webp"), QStringLiteral("IMAGE")},
        {QStringLiteral(".mid"), QStringLiteral("audio")},  {QStringLiteral(".md"), QStringLiteral("text")},
        {QStringLiteral("noDot"), QStringLiteral("image")}, {QStringLiteral(".xyz"), QString()},
    };
}

TFileExtType DefaultTable()
{
    // The fourth argument excludes video extensions: .wtv is registered as video above, yet
    // show.wtv must come out as kOther.
    return TFileExtType(SystemExtensions(), kRaw, kImageDark, QStringLiteral(".wtv|"), kAudioDark, QString());
}

} // namespace

TEST(FileExtType, NamesToMediaTypeAndFormatCode)
{
    const TFileExtType table = DefaultTable();
    struct Case {
        QString Name;
        uint8_t Media;
        uint8_t Format;
    };
    // The two expected values vary independently: raw.crw has format 14 but is no image, and
    // clip.3g2 is a video with format 0, the code for a format that is not known.
    const Case cases[] = {
        {QStringLiteral("photo.JPG"), media::kImage, 2},
        {QStringLiteral("/data/a.b/photo.jpeg"), media::kImage, 2},
        {QStringLiteral("archive.tar.gz"), media::kOther, 0},   // classified by .gz alone
        {QStringLiteral("data.old/README"), media::kOther, 0},  // the folder's dot is no extension
        {QStringLiteral("noext"), media::kOther, 0},
        {QStringLiteral("trailing."), media::kOther, 0},
        {QStringLiteral("clip.3g2"), media::kVideo, 0},         // built-in list beats the system
        {QStringLiteral("show.wtv"), media::kOther, 0},         // excluded whatever the system says
        {QStringLiteral("x.tsx"), media::kVideo, 0},            // a system one: only whole entries exclude
        {QStringLiteral("notes.TXT"), media::kText, 0},         // text comes from the system only
        {QStringLiteral("a.webp"), media::kImage, 0},
        {QStringLiteral("song.mid"), media::kOther, 0},         // excluded audio
        {QStringLiteral("raw.crw"), media::kOther, 14},         // camera RAW, but no image by default
        {QStringLiteral("raw.X3F"), media::kImage, 14},
        {QStringLiteral("raw.nef"), media::kImage, 14},
        {QStringLiteral("s.psd"), media::kImage, 16},
        {QStringLiteral("s.pdd"), media::kOther, 16},
        {QStringLiteral("movie.MKV"), media::kVideo, 19},
        {QStringLiteral("a.asf"), media::kOther, 29},
        {QStringLiteral("tune.opus"), media::kAudio, 34},
        {QStringLiteral("tune.wav"), media::kAudio, 35},
        {QStringLiteral("icon.ico"), media::kOther, 7},
        // Ordinary names on Linux, never an error.
        {QStringLiteral("say \"cheese\".jpg"), media::kImage, 2},
        {QStringLiteral("a<b>c|d.png"), media::kImage, 3},
        {QStringLiteral("tab\there\x01.mp3"), media::kAudio, 24},
        {QStringLiteral("odd.jp|g"), media::kOther, 0},
        {QStringLiteral("line\nbreak.flac"), media::kAudio, 25},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(table.GetMediaType(c.Name), c.Media) << c.Name.toStdString();
        // The RAW list is passed in, so neither the table nor its exclusions can affect the code.
        EXPECT_EQ(GetFileExtIndex(c.Name, kRaw), c.Format) << c.Name.toStdString();
    }
}

TEST(FileExtType, BareExtensionIsComparedAsItStands)
{
    EXPECT_EQ(GetFileExtIndex(QStringLiteral(".JPG"), kRaw), 0);
    EXPECT_EQ(GetFileExtIndex(QStringLiteral(".jpg"), kRaw), 2);
    EXPECT_EQ(GetFileExtIndex(QStringLiteral("a.JPG"), kRaw), 2);
    EXPECT_EQ(GetFileExtIndex(QStringLiteral(".cr2"), kRaw), 14);
    // A fixed code wins over the camera-RAW list.
    EXPECT_EQ(GetFileExtIndex(QStringLiteral("a.tif"), QStringLiteral(".tif|.cr2|")), 5);
    // Only whole RAW entries count.
    EXPECT_EQ(GetFileExtIndex(QStringLiteral("a.3f"), kRaw), 0);
    EXPECT_EQ(GetFileExtIndex(QString(), kRaw), 0);
}

TEST(FileExtType, FormatCodeReadsTheCurrentRawSetting)
{
    // The setting is shared by the whole process. The checks below are EXPECTs, so a failed one
    // still reaches the line that restores it.
    const QString saved = settings::ImageRawExt.Get();
    settings::ImageRawExt.Set(QStringLiteral(".abc|"));
    EXPECT_EQ(GetFileExtIndex(QStringLiteral("x.abc")), 14);
    settings::ImageRawExt.Set(QString());
    // The same name now gives 0 instead of 14, so the one-argument form must read the setting at
    // each call and not keep an earlier list.
    EXPECT_EQ(GetFileExtIndex(QStringLiteral("x.abc")), 0);
    settings::ImageRawExt.Set(saved);
}

TEST(FileExtType, ListsSplitAtBarsAndBlanks)
{
    // The RAW list holds three entries, since bars and blanks both separate and the empty piece
    // between the last two bars is dropped. The exclusion .png works without a closing bar.
    const TFileExtType table({}, QStringLiteral(" .r1 | .r2 .r3||"), QStringLiteral(".png"), QString(), QString(),
                             QString());
    for (const char* name : {"a.r1", "a.r2", "a.r3"})
        EXPECT_EQ(table.GetMediaType(QString::fromLatin1(name)), media::kImage) << name;
    EXPECT_EQ(table.GetMediaType(QStringLiteral("a.png")), media::kOther);
    // Nothing is registered here, so .jpg is an image through the built-in list, and excluding
    // .png leaves it alone.
    EXPECT_EQ(table.GetMediaType(QStringLiteral("a.jpg")), media::kImage);
}

TEST(FileExtType, MimeDatabaseGivesTheSystemsTypes)
{
    const std::vector<TRegisteredExt> registered = TFileExtType::RegisteredExtensions();
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(registered.empty());
    for (const TRegisteredExt& entry : registered) {
        EXPECT_TRUE(entry.Extension.startsWith(QLatin1Char('.'))) << entry.Extension.toStdString();
        // A name is classified by what follows its last dot, so an entry such as .tar.gz could
        // never match.
        EXPECT_EQ(entry.Extension.count(QLatin1Char('.')), 1) << entry.Extension.toStdString();
    }
    // The run's table knows text files through the database alone.
    const std::unique_ptr<TFileExtType> types =
        TFileExtType::Load(kImageDark, QStringLiteral(".wtv|"), kAudioDark, QString());
    ASSERT_NE(types, nullptr);
    EXPECT_EQ(types->GetMediaType(QStringLiteral("notes.txt")), media::kText);
    EXPECT_EQ(types->GetMediaType(QStringLiteral("clip.3g2")), media::kVideo);
    EXPECT_EQ(types->GetMediaType(QStringLiteral("show.wtv")), media::kOther);
    // The media readers ask the same table for a path's kind, its format code with it.
    const TFileKind kind = types->KindOf(QStringLiteral("/films/clip.mp4"));
    EXPECT_EQ(kind.MediaType, media::kVideo);
    // The folder and the stem play no part: the whole path must give the same code as the bare,
    // lower-case extension.
    EXPECT_EQ(kind.FormatCode, GetFileExtIndex(QStringLiteral(".mp4")));
}
