// The audio workers over files of a test folder and the item tables in memory, with a back
// end that takes each file's words and stream from a table and counts its decodings.
#include "../../foundation/LiveLog.h"
#include "support/AudioPiece.h"
#include "audiovideo/AVcodec.h"
#include "support/AudioSet.h"
#include "../../scan/ItemRig.h"
#include "support/FileKinds.h"
#include "support/MediaPoolRig.h"
#include "audiovideo/pools/ScanFileAudio.h"
#include "foundation/Crashfiles.h"
#include "foundation/ExceptionEx.h"
#include "metadata/FileKind.h"
#include "platform/Clock.h"
#include "platform/Messages.h"
#include "scan/ScanTabs.h"
#include "settings/Settings.h"
#include "sources/Fileexttype.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using TWords = std::array<uint32_t, 24>;

TWords SeededWords(uint32_t seed)
{
    TWords w{};
    uint64_t z = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto& word : w) {
        z ^= z << 13;
        z ^= z >> 7;
        z ^= z << 17;
        word = uint32_t(z);
    }
    return w;
}

// What the back end makes of one file name; a file not in the table is a 60 s sound of seed 1.
struct TFakeSound {
    uint32_t Seed = 1;
    int32_t Status = 0;
    uint32_t Duration = 60000;
    std::function<void()> During; // runs inside the decoding (may raise)
    bool SystemFailure = false;
};

class TFakeBackEnd {
public:
    std::map<QString, TFakeSound> Sounds;
    std::atomic<int> Decodes{0};

    TAudioBackEnds BackEnds()
    {
        TAudioBackEnds ends;
        ends.Ffmpeg = [this](TAudioStreamInfo& info, const QString& path, const QString&, uint32_t* words,
                             bool informationOnly) {
            if (!informationOnly) ++Decodes;
            TFakeSound sound;
            {
                std::lock_guard<std::mutex> guard(mLock);
                const auto at = Sounds.find(path.section(QLatin1Char('/'), -1));
                if (at != Sounds.end()) sound = at->second;
            }
            if (sound.During) sound.During();
            info.Status = sound.Status;
            info.SystemFailure = sound.SystemFailure;
            info.Duration = sound.Duration;
            info.DurationAfterSilence = sound.Duration - 200;
            info.SampleRate = 44100;
            info.Channels = 2;
            info.BitRate = 128000;
            if (words && sound.Status == 0) {
                const TWords w = SeededWords(sound.Seed);
                std::copy(w.begin(), w.end(), words);
            }
        };
        return ends;
    }

private:
    std::mutex mLock;
};

TGroupItems* GroupOf(const TScanItem* item) { return item->GridState ? item->GridState->Group : nullptr; }

std::vector<uint32_t> WordsOf(const TScanItem* item)
{
    const auto* holder = static_cast<const TBlockHashes*>(item->Hashes);
    if (!holder || !holder->Block) return {};
    const auto* words = reinterpret_cast<const uint32_t*>(holder->Block);
    return std::vector<uint32_t>(words, words + 24);
}

// What a search over the store is made with: the store's key and a table of sound kinds beside
// the given services.
TScanServices WithKeyOf(const TFakeRowStore& store, TScanServices services)
{
    services.ChecksumKey = store.Key;
    if (!services.FileKinds) services.FileKinds = SoundKinds();
    return services;
}

// One search of the audio pool. The files live in a folder and the rows in a store that
// outlive it, so that a later search meets what this one left.
class TAudioSearch : public TMediaPoolRig<TScanFileAudio, 3> {
public:
    // Without a back end the system's decode the files. services: what the search is made with.
    TAudioSearch(TFakeRowStore& store, TFakeBackEnd* backEnd, int32_t workers = 1, int32_t level = 3,
                 const TScanServices& services = {})
        : TMediaPoolRig(Criteria(level), false, workers, WithKeyOf(store, services))
    {
        Rig.Rows->Set(&store);
        // The fake serves as FFmpeg, which other tests of this program may have switched off.
        settings::SetDefaultSettings(true);
        Pool().Devices[0]->ThreadLimit = workers;
        if (backEnd) Pool().BackEnds = backEnd->BackEnds();
    }

    ~TAudioSearch() { settings::SetDefaultSettings(true); }

    TScanItem* Add(const TTestDir& dir, const QString& name) { return Rig.AddExisting(3, dir.Path(), name); }

    void Run()
    {
        Pool().StartScan();
        ASSERT_TRUE(WaitFor([&] { return Ended(); }));
    }

private:
    static TSearchCriteria Criteria(int32_t level)
    {
        TSearchCriteria c = RigCriteria(smMediaSimilarContent);
        c.bAudios = 1;
        c.Sensibility = level;
        return c;
    }
};

// A folder of files with the given sizes, each of its own bytes.
void WriteFiles(const TTestDir& dir, const std::vector<std::pair<QString, int>>& files)
{
    for (const auto& [name, size] : files) {
        QFile f(dir.File(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, char('a' + name.size() % 20)) + name.toUtf8());
    }
}

} // namespace

// A first search decodes each file once, groups the alike and stores words and stream; a
// second search over the same rows decodes nothing and groups the same way.
TEST(AudioWorker, ASecondSearchDecodesNothing)
{
    TTestDir dir;
    WriteFiles(dir, {{QStringLiteral("a.mp3"), 100}, {QStringLiteral("b.mp3"), 200}, {QStringLiteral("c.mp3"), 300}});
    TFakeRowStore store;
    TFakeBackEnd fake;
    fake.Sounds[QStringLiteral("c.mp3")].Seed = 9;
    for (const int search : {1, 2}) {
        TAudioSearch s(store, &fake, 2);
        TScanItem* a = s.Add(dir, QStringLiteral("a.mp3"));
        TScanItem* b = s.Add(dir, QStringLiteral("b.mp3"));
        TScanItem* c = s.Add(dir, QStringLiteral("c.mp3"));
        s.Run();
        EXPECT_EQ(fake.Decodes.load(), 3) << search;
        ASSERT_NE(GroupOf(a), nullptr) << search;
        EXPECT_EQ(GroupOf(a), GroupOf(b)) << search;
        EXPECT_EQ(GroupOf(c), nullptr) << search;
        const TWords expected = SeededWords(1);
        EXPECT_EQ(WordsOf(a), std::vector<uint32_t>(expected.begin(), expected.end())) << search;
        EXPECT_EQ(store.Dependent[TItemTable::TASH][a->FileId].size(), 24u) << search;
        EXPECT_EQ(store.Column<int16_t>(a->RowId, 14), 24) << search;
        EXPECT_EQ(store.Column<uint32_t>(a->RowId, 21), 60000u) << search;
        EXPECT_EQ(store.Column<uint32_t>(a->RowId, 22), 59800u) << search;
        EXPECT_EQ(store.Column<int32_t>(a->RowId, 19), 44100) << search;
        EXPECT_EQ(store.Column<uint8_t>(a->RowId, 7), 2) << search;
        EXPECT_EQ(store.Column<int32_t>(a->RowId, 20), 128000) << search;
        EXPECT_EQ(store.Column<uint8_t>(a->RowId, 11), 1) << search;
        EXPECT_EQ(store.Column<uint8_t>(a->RowId, 6), 0) << search;
        EXPECT_FALSE(store.IsLocked(a->RowId)) << search;
    }
}

// A search made with the run's crash files in crash mode: each file's marker is there while the
// back end decodes it, and gone once its analysis ended; a search made without them writes none.
TEST(AudioWorker, TheSearchsCrashFilesMarkEachFileWhileItIsDecoded)
{
    TTestDir dir;
    const QStringList names{QStringLiteral("a.mp3"), QStringLiteral("b.mp3")};
    WriteFiles(dir, {{names[0], 100}, {names[1], 200}});
    const QString root = dir.File(QStringLiteral("registry"));
    TCrashFiles crashes(root);
    crashes.SetCrashMode(true);
    const auto marked = [&root](const QString& path) {
        TCrashFiles seen(root);
        seen.LoadFiles();
        return seen.IsCrashFile(path);
    };
    for (const bool given : {true, false}) {
        SCOPED_TRACE(given ? "with crash files" : "without");
        TFakeRowStore store;
        TFakeBackEnd fake;
        std::atomic<int> markedWhileDecoded{0};
        for (const QString& name : names)
            fake.Sounds[name].During = [&, path = dir.File(name)] {
                if (marked(path)) ++markedWhileDecoded;
            };
        TScanServices services;
        if (given) services.CrashFiles = &crashes;
        TAudioSearch s(store, &fake, 1, 3, services);
        for (const QString& name : names) s.Add(dir, name);
        s.Run();
        EXPECT_EQ(fake.Decodes.load(), 2);
        EXPECT_EQ(markedWhileDecoded.load(), given ? 2 : 0);
        for (const QString& name : names) EXPECT_FALSE(marked(dir.File(name))) << name.toStdString();
    }
}

// A small file byte-identical to an analysed one copies its analysis; from 1,024,000 bytes
// on, a file without its checksum is decoded instead.
TEST(AudioWorker, AByteIdenticalSmallFileCopiesTheAnalysis)
{
    const struct {
        int Size;
        int Decodes;
    } cases[] = {{1023999, 0}, {1024000, 1}};
    for (const auto& c : cases) {
        TTestDir dir;
        const QByteArray bytes(c.Size, 'x');
        for (const QString& name : {QStringLiteral("src.mp3"), QStringLiteral("twin.mp3")}) {
            QFile f(dir.File(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        TFakeRowStore store;
        TFakeBackEnd fake;
        fake.Sounds[QStringLiteral("src.mp3")].Seed = 4;
        {
            TAudioSearch first(store, &fake);
            first.Add(dir, QStringLiteral("src.mp3"));
            first.Run();
        }
        ASSERT_EQ(fake.Decodes.load(), 1);
        fake.Decodes = 0;
        TAudioSearch second(store, &fake);
        TScanItem* src = second.Add(dir, QStringLiteral("src.mp3"));
        TScanItem* twin = second.Add(dir, QStringLiteral("twin.mp3"));
        // The source row holds its checksum as a small file's analysis would leave it.
        TScanItem::ComputeChecksum(src, 12, 100, nullptr);
        TScanItem::WriteRow(src);
        second.Run();
        EXPECT_EQ(fake.Decodes.load(), c.Decodes) << c.Size;
        if (c.Decodes == 0) {
            EXPECT_EQ(WordsOf(twin), WordsOf(src)) << c.Size;
            EXPECT_EQ(GroupOf(twin), GroupOf(src)) << c.Size;
            ASSERT_NE(GroupOf(src), nullptr) << c.Size;
        }
    }
}

// How a decoding ends decides what is kept: only a file read and refused is stored as not
// workable, and a later search leaves it out; every other failure is for this search only.
TEST(AudioWorker, OnlyARefusedFileIsStoredAsNotWorkable)
{
    const struct {
        const char* Label;
        int32_t Status;
        std::function<void()> Raise;
        uint8_t State;
        bool SystemFailure = false;
    } cases[] = {
        {"too short (a 10 s file)", 2, {}, isAnalysed},
        {"too little sound", 1, {}, isAnalysed},
        {"refused by the back end", 99, {}, isAnalysed},
        {"failed by the system", 99, {}, isFailed, true},
        {"stopped inside the back end", 1, {}, isFailed, true},
        {"refused by the WAV reader",
         0,
         [] {
             throw ExceptionEx(QStringLiteral("ReadWave"), 1, QStringLiteral("GetInfoData"),
                               QStringLiteral("Wave header format error"), llInfoData, QString(), -1);
         },
         isAnalysed},
        {"cache copy failed",
         0,
         [] {
             throw ExceptionEx(QStringLiteral("ScanItem"), 1, QStringLiteral("CacheFile4Analysis"),
                               QStringLiteral("Copy failed"), llWarning, QString(), 28);
         },
         isFailed},
        {"out of memory", 0, [] { throw std::bad_alloc(); }, isFailed},
    };
    for (const auto& c : cases) {
        TTestDir dir;
        WriteFiles(dir, {{QStringLiteral("s.mp3"), 50}});
        TFakeRowStore store;
        TFakeBackEnd fake;
        fake.Sounds[QStringLiteral("s.mp3")] = {1, c.Status, 10000, c.Raise, c.SystemFailure};
        uint64_t row = 0;
        {
            TAudioSearch first(store, &fake);
            TScanItem* item = first.Add(dir, QStringLiteral("s.mp3"));
            first.Run();
            row = item->RowId;
            EXPECT_NE(item->State, isNotAnalysed) << c.Label;
            EXPECT_EQ(GroupOf(item), nullptr) << c.Label;
        }
        ASSERT_NE(row, 0u) << c.Label;
        EXPECT_EQ(store.Column<uint8_t>(row, 6), c.State == isAnalysed ? 1 : 0) << c.Label;
        EXPECT_EQ(store.Column<int16_t>(row, 14), 0) << c.Label;
        EXPECT_FALSE(store.IsLocked(row)) << c.Label;

        TLiveLog log;
        fake.Decodes = 0;
        TAudioSearch later(store, &fake);
        TScanItem* item = later.Add(dir, QStringLiteral("s.mp3"));
        later.Run();
        const bool excluded = c.State == isAnalysed;
        EXPECT_EQ(fake.Decodes.load(), excluded ? 0 : 1) << c.Label;
        const QStringList records = log.With(QStringLiteral("File excluded (NotWorkable)!"));
        ASSERT_EQ(records.size(), excluded ? 1 : 0) << c.Label;
        if (excluded) {
            EXPECT_TRUE(records[0].contains(TScanItem::ToLogText(item) + QStringLiteral(" Status=1"))) << c.Label;
        }
    }
}

// What the system's FFmpeg refuses (plain text named as a sound, a file with no sound in it, a
// format the program does not decode, bad data part way through the sound) is opened once over
// two searches: the first stores the refusal and logs FFmpeg's own, the second leaves the file
// out unopened.
TEST(AudioWorker, TheBackEndsRefusalsAreKept)
{
    ASSERT_FALSE(LoadAVcodecDlls(AvLibraries()));
    TTestDir dir;
    const auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir.File(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    write(QStringLiteral("notes.mp3"), "Not a sound at all, only a few words of plain text.\n");
    write(QStringLiteral("monkey.mp3"), avencode::MonkeysAudioFile());
    ASSERT_EQ(avencode::EncodeAudio(dir.File(QStringLiteral("nosound.ogg")), {"matroska", nullptr, 44100, 2, true}, {}),
              "");
    TPiece piece;
    ASSERT_EQ(avencode::EncodeAudio(dir.File(QStringLiteral("broken.ogg")), {"matroska", "flac"}, piece.Make()), "");
    ASSERT_TRUE(avencode::BreakFlacFrame(dir.File(QStringLiteral("broken.ogg")), 0.3));
    const struct {
        QString Name;
        const char* Message;
    } files[] = {
        {QStringLiteral("notes.mp3"), "AVcodec: avformat_open_input failed: Couldn't open file!"},
        {QStringLiteral("monkey.mp3"), "AVcodec: Failed! Can not decode this format!"},
        {QStringLiteral("nosound.ogg"), "AVcodec: Failed!"},
        {QStringLiteral("broken.ogg"), nullptr}, // read: its information is kept
    };
    TFakeRowStore store;
    TAVcodec codec(true, nullptr, nullptr);
    std::atomic<int> opened{0};
    TAudioBackEnds ends;
    ends.Ffmpeg = [&](TAudioStreamInfo& info, const QString& path, const QString& logText, uint32_t* words,
                      bool informationOnly) {
        ++opened;
        codec.ProcessAudio(path, logText, words, info, informationOnly);
    };
    TLiveLog log;
    for (const int search : {1, 2}) {
        TAudioSearch s(store, nullptr);
        s.Pool().BackEnds = ends;
        codec.SetAbortFlag(&s.Pool().StopFlag);
        std::vector<TScanItem*> items;
        for (const auto& f : files) items.push_back(s.Add(dir, f.Name));
        s.Run();
        EXPECT_EQ(opened.load(), 4) << search;
        for (size_t i = 0; i < items.size(); ++i) {
            ASSERT_NE(items[i]->RowId, 0u);
            EXPECT_EQ(store.Column<uint8_t>(items[i]->RowId, 6), 1) << files[i].Name.toStdString();
            EXPECT_EQ(store.Column<uint8_t>(items[i]->RowId, 11), files[i].Message ? 0 : 1) << files[i].Name.toStdString();
        }
    }
    codec.SetAbortFlag(nullptr);
    for (const auto& f : files)
        EXPECT_EQ(f.Message ? log.With(QLatin1String(f.Message)).size() : 1, 1) << f.Name.toStdString();
    EXPECT_EQ(log.With(QStringLiteral("File excluded (NotWorkable)!")).size(), 4);
}

// A sound shorter than the 15 s its signature takes is counted with the files the search did
// not compare, which its end tells: when it is read and refused, and again at the next search,
// which leaves it out by its row. A longer sound is compared.
TEST(AudioWorker, ASoundTooShortIsCountedAtEverySearch)
{
    ASSERT_FALSE(LoadAVcodecDlls(AvLibraries()));
    TTestDir dir;
    TPiece ten;
    ten.Music = 9.0; // after its second of silence: 10 s
    ASSERT_EQ(avencode::EncodeAudio(dir.File(QStringLiteral("ten.flac")), {"flac", "flac"}, ten.Make()), "");
    ASSERT_EQ(avencode::EncodeAudio(dir.File(QStringLiteral("long.flac")), {"flac", "flac"}, TPiece{}.Make()), "");
    TFakeRowStore store;
    for (const int search : {1, 2}) {
        TAudioSearch s(store, nullptr);
        TScanItem* tooShort = s.Add(dir, QStringLiteral("ten.flac"));
        TScanItem* compared = s.Add(dir, QStringLiteral("long.flac"));
        s.Run();
        EXPECT_EQ(s.Rig.Scan->ItemsTooShort.load(), 1) << search;
        EXPECT_EQ(s.Rig.Scan->ItemsNotCompared(), 1) << search;
        EXPECT_EQ(store.Column<uint32_t>(tooShort->RowId, 21), 10000u) << search;
        EXPECT_EQ(store.Column<int16_t>(compared->RowId, 14), 24) << search;
    }
}

// A stop while a worker decodes ends its loop: the file being decoded is not stored as not
// workable (its back end gave up early), the later items are not touched and the unfinished
// batch is not grouped.
TEST(AudioWorker, AStopMidBatchStoresNothingAndGroupsNothing)
{
    TTestDir dir;
    WriteFiles(dir, {{QStringLiteral("1.mp3"), 10}, {QStringLiteral("2.mp3"), 20}, {QStringLiteral("3.mp3"), 30}});
    TFakeRowStore store;
    TFakeBackEnd fake;
    TAudioSearch s(store, &fake);
    std::atomic<bool> inside{false};
    const std::atomic<uint8_t>* stop = &s.Pool().StopFlag;
    fake.Sounds[QStringLiteral("2.mp3")].Status = 2; // what a back end stopped early reports
    fake.Sounds[QStringLiteral("2.mp3")].During = [&] {
        inside = true;
        while (stop->load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    TScanItem* one = s.Add(dir, QStringLiteral("1.mp3"));
    TScanItem* two = s.Add(dir, QStringLiteral("2.mp3"));
    TScanItem* three = s.Add(dir, QStringLiteral("3.mp3"));
    s.Pool().StartScan();
    ASSERT_TRUE(s.WaitFor([&] { return inside.load(); }));
    s.Pool().Stop();
    ASSERT_TRUE(s.WaitFor([&] { return s.Ended(); }));
    EXPECT_EQ(fake.Decodes.load(), 2);
    EXPECT_EQ(two->State, isFailed);
    ASSERT_NE(two->RowId, 0u);
    EXPECT_EQ(store.Column<uint8_t>(two->RowId, 6), 0) << "not stored as not workable";
    EXPECT_EQ(store.Column<int16_t>(two->RowId, 14), 0);
    EXPECT_EQ(three->State, isNotAnalysed);
    EXPECT_TRUE(WordsOf(three).empty());
    EXPECT_EQ(GroupOf(one), nullptr);
    EXPECT_FALSE(store.IsLocked(two->RowId));
}

// Stored words that do not load (23 rows of 24): the item fails for this search with the
// warning and no decoding, and the stored count goes so that the next search decodes it.
TEST(AudioWorker, MissingWordRowsFailTheItemAndAreRepaired)
{
    TLiveLog log;
    TTestDir dir;
    WriteFiles(dir, {{QStringLiteral("a.mp3"), 10}});
    TFakeRowStore store;
    TFakeBackEnd fake;
    {
        TAudioSearch first(store, &fake);
        first.Add(dir, QStringLiteral("a.mp3"));
        first.Run();
    }
    fake.Decodes = 0;
    TAudioSearch s(store, &fake);
    TScanItem* item = s.Add(dir, QStringLiteral("a.mp3"));
    store.Dependent[TItemTable::TASH][item->FileId].resize(23);
    s.Run();
    EXPECT_EQ(fake.Decodes.load(), 0);
    EXPECT_EQ(item->State, isFailed);
    EXPECT_EQ(store.Column<int16_t>(item->RowId, 14), 0);
    EXPECT_EQ(store.Column<uint8_t>(item->RowId, 6), 0);
    EXPECT_TRUE(store.Dependent[TItemTable::TASH][item->FileId].empty());
    const QStringList warnings = log.With(QStringLiteral("Wrong number of SubHash"));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains(TScanItem::ToLogText(item) + QStringLiteral("\r\nNumSubHash=-1 Expected=24")));
}

// The build that does not compare audio content ends the pool at once with no group, so the
// search does not wait for it forever.
TEST(AudioWorker, WithoutContentComparisonThePoolEndsAtOnce)
{
    TTestDir dir;
    WriteFiles(dir, {{QStringLiteral("a.mp3"), 10}, {QStringLiteral("b.mp3"), 20}});
    TFakeRowStore store;
    TFakeBackEnd fake;
    TAudioSearch s(store, &fake);
    s.Add(dir, QStringLiteral("a.mp3"));
    s.Add(dir, QStringLiteral("b.mp3"));
    s.Pool().ComparesContent = false;
    s.Pool().StartScan();
    EXPECT_EQ(s.Pool().GetStatus(), TScanSStatus::Ended);
    EXPECT_FALSE(s.Pool().HasRunningWorkers());
    EXPECT_EQ(s.Pool().Groups.Count(), 0);
    EXPECT_EQ(fake.Decodes.load(), 0);
}

// Searches that compare audio content get the audio pool once the audio unit is started, and
// none before; other media types keep theirs.
TEST(AudioWorker, TheAudioUnitRegistersItsPool)
{
    TFakeRowStore store;
    TFakeBackEnd fake;
    TScanServices services;
    {
        TAudioSearch s(store, &fake, 1, 3, services);
        EXPECT_EQ(MakeGroupPool(*s.Rig.Scan, 3, s.Rig.DiskGroups), nullptr);
    }
    InitScanFileAudioUnit(services.PoolMakers);
    TAudioSearch s(store, &fake, 1, 3, services);
    TScan& scan = *s.Rig.Scan;
    EXPECT_NE(dynamic_cast<TScanFileAudio*>(MakeGroupPool(scan, 3, s.Rig.DiskGroups).get()), nullptr);
    EXPECT_EQ(MakeGroupPool(scan, 2, s.Rig.DiskGroups), nullptr);
}

namespace {

// The audio set, written once for every test of the folder.
struct TAudioFolder {
    static const TAudioFolder& Get()
    {
        static const TAudioFolder folder;
        return folder;
    }

    TTestDir Dir;
    avencode::TAudioSet Set{Dir.Path()};
};

} // namespace

// Real files through the system's back ends: the piece's copies and variants form one group at
// level 3 and other pieces join nothing. A copy 12 s shorter than the piece is kept out by the
// duration filter at level 3 and joins at level 2 (met alone with the piece: the copy cut by
// 8 s would let it in through that member).
TEST(AudioWorker, RealFilesOfOnePieceFormOneGroup)
{
    ASSERT_FALSE(LoadAVcodecDlls(AvLibraries()));
    const TTestDir& dir = TAudioFolder::Get().Dir;
    const avencode::TAudioSet& folder = TAudioFolder::Get().Set;
    ASSERT_TRUE(folder.Missing.empty()) << folder.Missing;
    {
        TFakeRowStore store;
        TAudioSearch s(store, nullptr, 2, 3);
        std::map<QString, TScanItem*> items;
        for (const auto* names : {&folder.Family, &folder.Strangers})
            for (const QString& name : *names) items[name] = s.Add(dir, name);
        s.Run();
        TGroupItems* group = GroupOf(items[folder.Family[0]]);
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->Count(), int32_t(folder.Family.size()));
        for (const QString& name : folder.Family) EXPECT_EQ(GroupOf(items[name]), group) << name.toStdString();
        for (const QString& name : folder.Strangers) EXPECT_EQ(GroupOf(items[name]), nullptr) << name.toStdString();
    }
    for (const int32_t level : {3, 2}) {
        TFakeRowStore store;
        TAudioSearch s(store, nullptr, 1, level);
        TScanItem* piece = s.Add(dir, folder.Family[0]);
        TScanItem* cut = s.Add(dir, folder.Cut12);
        s.Run();
        EXPECT_EQ(GroupOf(cut) != nullptr && GroupOf(cut) == GroupOf(piece), level == 2) << level;
    }
}
