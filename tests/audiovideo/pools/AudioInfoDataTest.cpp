/*
 * Checks that one audio file goes to one back end, picked by its extension, by the back ends
 * present and by the settings, and that what comes back ends up in the item and its row. Recording
 * fakes stand in for the back ends and add each call to a shared list, while the item rig supplies
 * items and an in-memory row store. The first tests call GetInfoData directly; the later ones go
 * through RetrieveAudioInfo or ReadAudioInfo, so that row locks, item state and stored columns can
 * be checked too. Settings and the FFmpeg libraries are global to the program, so they are put
 * back after use.
 */
#include "audiovideo/pools/AudioInfoData.h"

#include "support/AudioPiece.h"
#include "../WaveFile.h"
#include "../../scan/ItemRig.h"
#include "audiovideo/AVcodec.h"
#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "metadata/FileKind.h"
#include "settings/Settings.h"
#include "sources/Fileexttype.h"
#include "support/FileKinds.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

// One call as a fake back end received it. Words is kept as the bare pointer and is only compared,
// so it says where the words would go, not what they are.
struct TCall {
    char BackEnd;
    QString Path;
    QString LogText;
    uint32_t* Words;
    bool InformationOnly;
};

class AudioInfoData : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Tests below switch back ends off through these global settings; resetting on both sides
        // keeps a test from depending on the one that ran before.
        settings::SetDefaultSettings(true);
    }
    void TearDown() override { settings::SetDefaultSettings(true); }
    static TScanServices WithSoundKinds()
    {
        TScanServices services;
        services.FileKinds = SoundKinds();
        return services;
    }

    // Fakes of the back ends named by their letters: F FFmpeg, W Windows Media Format, M Media
    // Foundation, V the WAV reader. Each records its call, then does what `effect` says.
    TAudioBackEnds Fakes(const std::string& present, std::function<void(TAudioStreamInfo&)> effect = {})
    {
        const auto fake = [&](char name) -> TAudioBackEnd {
            // A letter missing from `present` gives an empty back end, which is how the reader is
            // told that this one is absent.
            if (present.find(name) == std::string::npos) return {};
            return [this, name, effect](TAudioStreamInfo& info, const QString& path, const QString& logText,
                                        uint32_t* words, bool informationOnly) {
                // Recorded before the effect runs, so a call that ends in an exception is still
                // counted.
                Calls.push_back({name, path, logText, words, informationOnly});
                if (effect) effect(info);
            };
        };
        // The order is that of the fields, not of the letters in `present`: "VF" and "FV" give the
        // same set.
        return {fake('F'), fake('W'), fake('M'), fake('V')};
    }

    // Runs the call and returns a copy of the ExceptionEx it raised, or nothing if it returned
    // normally. An exception of another type is not caught here and fails the test, so a case
    // passes only when the code under test has turned its error into an ExceptionEx.
    static std::optional<ExceptionEx> Raised(const std::function<void()>& call)
    {
        try {
            call();
        } catch (const ExceptionEx& e) {
            return e;
        }
        return std::nullopt;
    }

    // The piece begins with a second of silence, so the default 20 s of music makes a file of 21
    // s, the 21000 ms expected below.
    static QByteArray Wave(double music = 20.0)
    {
        TPiece piece;
        piece.Music = music;
        return TWaveLayout{}.Make(piece.Make());
    }

    std::vector<TCall> Calls;
    TItemRig Rig{RigCriteria(smMediaSimilarContent), {}, 1, TRigPools::Test, {}, {}, WithSoundKinds()};
};

// The rows fix an order of preference per extension. For .wma it is W, M, F: with all present and
// Wmf at 0 the choice is M, and with Mmf at 0 as well it is F. For .mp3 it is F, W, M. The WAV
// reader has no switch and takes .wav even at 0, 0, 0, but does not step in for a .wma. Case does
// not matter, while a bare "wav" without a dot has no extension and gets no back end.
TEST_F(AudioInfoData, BackEndChoice)
{
    const struct {
        const char* Name;
        const char* Present;
        // 1 allows and 0 forbids FFmpeg, Windows Media Format and Media Foundation, in that order.
        // A back end must be both present and allowed to be chosen.
        int Avc, Wmf, Mmf;
        char Chosen; // 0: "No audio decoder for this file."
    } cases[] = {
        {"a.wav", "FWMV", 1, 1, 1, 'F'},  {"a.wav", "FWMV", 0, 1, 1, 'V'}, {"a.wav", "V", 1, 1, 1, 'V'},
        {"a.wav", "V", 0, 0, 0, 'V'},     {"a.wma", "FWMV", 1, 1, 1, 'W'}, {"a.wma", "FWMV", 1, 0, 1, 'M'},
        {"a.wma", "FWMV", 1, 0, 0, 'F'},  {"a.wma", "FWMV", 0, 0, 0, 0},   {"a.asf", "FV", 1, 1, 1, 'F'},
        {"a.mp3", "FWMV", 1, 1, 1, 'F'},  {"a.mp3", "WMV", 1, 1, 1, 'W'},  {"a.mp3", "FWMV", 0, 1, 1, 'W'},
        {"a.mp3", "MV", 1, 1, 1, 'M'},    {"a.mp3", "FWMV", 0, 0, 1, 'M'}, {"A.MP3", "FWMV", 1, 1, 1, 'F'},
        {"a.Flac", "WMV", 1, 1, 1, 'M'},  {"a.flac", "WV", 1, 1, 1, 0},    {"a.mp2", "FMV", 1, 1, 1, 'F'},
        {"a.ac3", "MV", 1, 1, 1, 'M'},    {"a.m4a", "MV", 1, 1, 1, 'M'},   {"a.amr", "FMV", 1, 1, 1, 'F'},
        {"a.ogg", "WMV", 1, 1, 1, 0},     {"a.oga", "FV", 1, 1, 1, 'F'},   {"a.opus", "WMV", 1, 1, 1, 0},
        {"a.wv", "WMV", 1, 1, 1, 0},      {"a.wv", "FWMV", 1, 1, 1, 'F'},  {"a.mp4", "FWMV", 1, 1, 1, 0},
        {"a.mkv", "FWMV", 1, 1, 1, 0},    {"a.jpg", "FWMV", 1, 1, 1, 0},   {"wav", "FWMV", 1, 1, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Name << " " << c.Present << " " << c.Avc << c.Wmf << c.Mmf);
        settings::AudioAvc_F = c.Avc;
        settings::AudioWmf_F = c.Wmf;
        settings::AudioMmf_F = c.Mmf;
        // All cases share one fixture, so calls of the previous case would spoil the counts below.
        Calls.clear();
        // Made after the switches are set, so the case holds whether they are read here or at the
        // call.
        TAudioInfoData reader(nullptr, Fakes(c.Present));
        TScanItem* item = Rig.AddRecord(3, QStringLiteral("/a"), QString::fromLatin1(c.Name), 100);
        TAudioStreamInfo info;
        const std::optional<ExceptionEx> error = Raised([&] { reader.GetInfoData(info, item, true); });
        if (c.Chosen == 0) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->Message, QStringLiteral("No audio decoder for this file."));
            EXPECT_EQ(error->Function, QStringLiteral("GetInfoData"));
            EXPECT_EQ(error->Level, llInfoData);
            EXPECT_EQ(error->Detail, TScanItem::ToLogText(item));
            // The refusal must come before any back end is tried.
            EXPECT_TRUE(Calls.empty());
            continue;
        }
        // The message is read only when the assertion fails, that is, when there is an error to
        // read it from.
        ASSERT_FALSE(error) << error->Message.toStdString();
        ASSERT_EQ(Calls.size(), 1u);
        EXPECT_EQ(Calls[0].BackEnd, c.Chosen);
    }
}

TEST_F(AudioInfoData, EachPathGetsTheFileLogTextAndWordsItNeeds)
{
    TAudioInfoData reader(nullptr, Fakes("V"));
    TScanItem* item = Rig.AddRecord(3, QStringLiteral("/a"), QStringLiteral("a.wav"), 100);
    // Both steps are needed before the full reading: the first makes the holder in Hashes, the
    // second the Block inside it whose address is compared below.
    TScanItem::AllocHashes(item);
    ASSERT_TRUE(TScanItem::AllocHashBuffer(item, 0));
    TAudioStreamInfo info;
    reader.GetInfoData(info, item, false);
    reader.GetInfoData(info, item, true);
    ASSERT_EQ(Calls.size(), 2u);
    for (const TCall& call : Calls) {
        EXPECT_EQ(call.Path, QStringLiteral("/a/a.wav"));
        EXPECT_EQ(call.LogText, TScanItem::ToLogText(item));
    }
    // The back end is handed the item's own buffer, so it writes the words in place. The
    // information-only call gets null although the buffer exists.
    EXPECT_EQ(Calls[0].Words, reinterpret_cast<uint32_t*>(static_cast<TBlockHashes*>(item->Hashes)->Block));
    EXPECT_FALSE(Calls[0].InformationOnly);
    EXPECT_EQ(Calls[1].Words, nullptr);
    EXPECT_TRUE(Calls[1].InformationOnly);
}

// The WAV reader is the last resort of ".wav" only when FFmpeg is not allowed or absent; a
// failure of the back end called is the outcome, whatever a later one might have done.
TEST_F(AudioInfoData, OnceCalledABackEndIsFinal)
{
    TScanItem* item = Rig.AddRecord(3, QStringLiteral("/a"), QStringLiteral("a.wav"), 100);
    {
        // Status 99 reports a failure without an exception; it must reach the caller as it is,
        // with V present but not tried.
        TAudioInfoData reader(nullptr, Fakes("FV", [](TAudioStreamInfo& info) { info.Status = 99; }));
        TAudioStreamInfo info;
        reader.GetInfoData(info, item, false);
        EXPECT_EQ(info.Status, 99);
    }
    {
        TAudioInfoData reader(nullptr, Fakes("FV", [](TAudioStreamInfo&) {
                                  throw ExceptionEx(QStringLiteral("AVcodec"), 1, QStringLiteral("ProcessAudio"),
                                                    QStringLiteral("own failure"), llError, QString(), 7);
                              }));
        TAudioStreamInfo info;
        const std::optional<ExceptionEx> error = Raised([&] { reader.GetInfoData(info, item, true); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->Message, QStringLiteral("own failure"));
        EXPECT_EQ(error->Error, 7);
    }
    // Both readers record into the same list: one call each, none of them to V.
    ASSERT_EQ(Calls.size(), 2u);
    EXPECT_EQ(Calls[0].BackEnd, 'F');
    EXPECT_EQ(Calls[1].BackEnd, 'F');
}

// Without FFmpeg libraries only the WAV reader remains: the system readers of Windows never
// exist here.
TEST_F(AudioInfoData, WithoutFfmpegOnlyWavFilesAreRead)
{
    // Must come before the reader is made, which here is given no fakes and uses the real back
    // ends.
    UnloadAVcodec();
    {
        TAudioInfoData reader(nullptr);
        for (const char* name : {"a.wma", "a.asf", "a.mp3"}) {
            TScanItem* item = Rig.AddRecord(3, QStringLiteral("/a"), QString::fromLatin1(name), 100);
            TAudioStreamInfo info;
            const std::optional<ExceptionEx> error = Raised([&] { reader.GetInfoData(info, item, true); });
            ASSERT_TRUE(error) << name;
            EXPECT_EQ(error->Message, QStringLiteral("No audio decoder for this file.")) << name;
        }
        TScanItem* item = Rig.AddFile(3, QStringLiteral("a.wav"), Wave());
        TAudioStreamInfo info;
        reader.GetInfoData(info, item, true);
        EXPECT_EQ(info.Duration, 21000u);
        EXPECT_EQ(info.SampleRate, 44100);
    }
    // Loads the libraries again for later tests in the same program; a false result means they
    // loaded.
    EXPECT_FALSE(LoadAVcodecDlls(AvLibraries()));
}

TEST_F(AudioInfoData, InformationIsStoredInTheFileRow)
{
    // With FFmpeg off, .wav files go to the WAV reader, so the test needs no FFmpeg.
    settings::AudioAvc_F = 0;
    TAudioInfoData reader(nullptr);
    TFakeRowStore& store = Rig.Store;

    // A row stored by an earlier search, with a bit rate the information path must keep.
    TScanItem* stored = Rig.AddFile(3, QStringLiteral("a.wav"), Wave());
    ASSERT_TRUE(TScanItem::InsertFileRow(stored, false, false));
    stored->BitRate = 777;
    // Gives the check of column 22 an old value to see replaced by 0, whereas the bit rate of 777
    // must survive.
    stored->SoundDuration = 555;
    TScanItem::WriteRow(stored);
    // A file the store has never seen.
    TScanItem* fresh = Rig.AddFile(3, QStringLiteral("b.wav"), Wave());
    // Row id 0 means no row yet, so ReadAudioInfo has to insert one itself.
    ASSERT_EQ(fresh->RowId, 0u);

    for (TScanItem* item : {stored, fresh}) {
        ReadAudioInfo(item, &reader);
        ASSERT_NE(item->RowId, 0u);
        EXPECT_EQ(item->InfoRead, 1);
        EXPECT_EQ(item->Duration, 21000u);
        // Columns go by number: 21 is the duration, 22 the duration after silence, 19 the sample
        // rate, 7 the channels and 11 the mark that the information was read.
        EXPECT_EQ(store.Column<uint32_t>(item->RowId, 21), 21000u);
        EXPECT_EQ(store.Column<uint32_t>(item->RowId, 22), 0u);
        EXPECT_EQ(store.Column<int32_t>(item->RowId, 19), 44100);
        EXPECT_EQ(store.Column<uint8_t>(item->RowId, 7), 2);
        EXPECT_EQ(store.Column<uint8_t>(item->RowId, 11), 1);
        EXPECT_FALSE(store.IsLocked(item->RowId));
        EXPECT_EQ(store.OpenBrackets, 0);
    }
    EXPECT_EQ(store.Column<int32_t>(stored->RowId, 20), 777);

    // Read once: neither the file nor the table is touched again.
    const int writes = store.ColumnWrites;
    // With the file gone, a second reading could not succeed unnoticed.
    ASSERT_TRUE(QFile::remove(Rig.Dir.File(QStringLiteral("a.wav"))));
    ReadAudioInfo(stored, &reader);
    EXPECT_EQ(store.ColumnWrites, writes);
}

TEST_F(AudioInfoData, AFileThatCannotBeReadFailsForThisSearchOnly)
{
    TAudioInfoData reader(nullptr, Fakes("F", [](TAudioStreamInfo& info) { info.Status = 99; }));
    TScanItem* item = Rig.AddRecord(3, QStringLiteral("/a"), QStringLiteral("a.mp3"), 100);
    ASSERT_TRUE(TScanItem::InsertFileRow(item, false, false));
    // Counted after the insert, so that only writes made by the attempts would show.
    const int writes = Rig.Store.ColumnWrites;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        reader.RetrieveAudioInfo(item);
        EXPECT_EQ(Calls.size(), size_t(attempt)); // the next attempt reads the file again
        // The failure lives in the item alone: the row keeps isNotAnalysed, which lets a later
        // search try the file again.
        EXPECT_EQ(item->State, isFailed);
        EXPECT_EQ(item->InfoRead, 0);
        EXPECT_EQ(Rig.Store.ColumnWrites, writes);
        EXPECT_EQ(Rig.Store.Column<uint8_t>(item->RowId, 6), isNotAnalysed);
        EXPECT_EQ(Rig.Store.Column<uint8_t>(item->RowId, 11), 0);
        EXPECT_FALSE(Rig.Store.IsLocked(item->RowId));
    }
}

// Three kinds of failure leave in three ways. An ExceptionEx passes through unchanged, a standard
// exception is wrapped with its own text and the item's log text, and anything else becomes
// "Exception..." at llError with no detail.
TEST_F(AudioInfoData, FailuresReleaseTheRowAndFailTheItem)
{
    const struct {
        std::function<void()> Throw;
        const char* Message;
        const char* Function;
        int32_t Level;
        bool LogText;
    } cases[] = {
        {[] { throw ExceptionEx(QStringLiteral("ReadWave"), 1, QStringLiteral("GetInfo"),
                                QStringLiteral("Wave header format error"), llInfoData, QString(), -1); },
         "Wave header format error", "GetInfo", llInfoData, false},
        {[] { throw std::runtime_error("no memory"); }, "no memory", "RetrieveAudioInfoNext", llInfoData, true},
        {[] { throw 5; }, "Exception...", "RetrieveAudioInfo", llError, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Message);
        TAudioInfoData reader(nullptr, Fakes("V", [&](TAudioStreamInfo&) { c.Throw(); }));
        // The message doubles as the file name to give each case its own item. Even
        // "Exception....wav" ends in .wav, so the only fake present, V, is called.
        TScanItem* item = Rig.AddRecord(3, QStringLiteral("/a"), QString::fromLatin1(c.Message) + ".wav", 100);
        const std::optional<ExceptionEx> error = Raised([&] { reader.RetrieveAudioInfo(item); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->Message, QString::fromLatin1(c.Message));
        EXPECT_EQ(error->Function, QString::fromLatin1(c.Function));
        EXPECT_EQ(error->Level, c.Level);
        EXPECT_EQ(error->Detail, c.LogText ? TScanItem::ToLogText(item) : QString());
        // A failed reading still leaves the item with a row, and that row must not stay locked.
        ASSERT_NE(item->RowId, 0u);
        EXPECT_FALSE(Rig.Store.IsLocked(item->RowId));
        EXPECT_EQ(item->State, isFailed);
        EXPECT_EQ(Rig.Store.Column<uint8_t>(item->RowId, 11), 0);
    }
}

} // namespace
