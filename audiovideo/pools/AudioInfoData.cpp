/*
 * Picks an audio back end for a scan item, runs it, and on the information path copies the result
 * into the item and its database row. The constructor wraps the back ends it could make in
 * callables of one shape, and GetInfoData walks a preference table by format code to the first
 * present and allowed one. RetrieveAudioInfo adds the row handling around this: it finds or
 * creates the row, locks it, reads the file if still needed, unlocks, and marks the item failed
 * when nothing could be read. ReadAudioInfo is the entry for callers with or without a reader of
 * their own.
 */
#include "audiovideo/pools/AudioInfoData.h"

#include "audiovideo/AVcodec.h"
#include "audiovideo/MicrosoftMediaFoundation.h"
#include "audiovideo/ReadWave.h"
#include "audiovideo/WindowsMediaFormat.h"
#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "metadata/FileKind.h"
#include "scan/ItemRowStore.h"
#include "scan/ScanItem.h"
#include "settings/Settings.h"

#include <exception>

constexpr QLatin1String kSourceUnit("AudioInfoData");

namespace {

// beNone fills the unused places of a preference row; Available answers it with null, so the walk
// simply passes over it.
enum TBackEndId : int8_t { beNone = -1, beFfmpeg, beWindowsMedia, beMediaFoundation, beWave };

// The table is indexed by code minus this value, so both bounds and the rows must change together:
// 24 to 35 gives 12 rows.
constexpr uint8_t kFirstAudioCode = 24; // ".mp3"
constexpr uint8_t kLastAudioCode = 35;  // ".wav"

// The back ends of each audio format code, in order of preference.
constexpr TBackEndId kChoice[kLastAudioCode - kFirstAudioCode + 1][3] = {
    {beFfmpeg, beWindowsMedia, beMediaFoundation}, // 24 .mp3
    {beFfmpeg, beMediaFoundation, beNone},          // 25 .flac
    {beFfmpeg, beMediaFoundation, beNone},          // 26 .mp2
    {beFfmpeg, beNone, beNone},                     // 27 .wv
    {beWindowsMedia, beMediaFoundation, beFfmpeg},  // 28 .wma
    {beWindowsMedia, beMediaFoundation, beFfmpeg},  // 29 .asf
    {beFfmpeg, beMediaFoundation, beNone},          // 30 .ac3
    {beFfmpeg, beMediaFoundation, beNone},          // 31 .m4a
    {beFfmpeg, beMediaFoundation, beNone},          // 32 .amr
    {beFfmpeg, beNone, beNone},                     // 33 .ogg .oga
    {beFfmpeg, beNone, beNone},                     // 34 .opus
    {beFfmpeg, beWave, beNone},                     // 35 .wav
};

// Null means the back end cannot serve now, either absent or switched off. The WAV reader has no
// setting, so only its presence counts.
const TAudioBackEnd* Available(const TAudioBackEnds& backEnds, TBackEndId id)
{
    const TAudioBackEnd* backEnd = nullptr;
    bool allowed = true;
    switch (id) {
    case beFfmpeg:
        backEnd = &backEnds.Ffmpeg;
        allowed = settings::AudioAvc_F.load() != 0;
        break;
    case beWindowsMedia:
        backEnd = &backEnds.WindowsMedia;
        allowed = settings::AudioWmf_F.load() != 0;
        break;
    case beMediaFoundation:
        backEnd = &backEnds.MediaFoundation;
        allowed = settings::AudioMmf_F.load() != 0;
        break;
    case beWave: backEnd = &backEnds.Wave; break;
    case beNone: return nullptr;
    }
    // Dereferencing gives the std::function, which tests false when empty; that is how an absent
    // back end shows.
    return allowed && *backEnd ? backEnd : nullptr;
}

// The item's signature words: the block its pool gave it, if any.
uint32_t* SignatureWords(TScanItem* item)
{
    if (item->PoolMediaType() == 2) return nullptr; // a video's holder is not a block
    const auto* holder = static_cast<TBlockHashes*>(item->Hashes);
    return holder ? reinterpret_cast<uint32_t*>(holder->Block) : nullptr;
}

} // namespace

TAudioInfoData::TAudioInfoData(const std::atomic<uint8_t>* stop) : mStop(stop), mWave(std::make_unique<TReadWave>())
{
    try {
        mCodec = std::make_unique<TAVcodec>(true, stop, nullptr);
    } catch (const ExceptionEx& e) {
        LogWriteException(e); // no FFmpeg libraries: the other back ends serve alone
    }
    try {
        mWindowsMedia = std::make_unique<TWindowsMediaFormat>(stop);
    } catch (const ExceptionEx&) {
    }
    try {
        mMediaFoundation = std::make_unique<TMMF>(stop);
    } catch (const ExceptionEx&) {
    }
    // Neither system reader can be made here, so neither is ever offered.
    if (TAVcodec* codec = mCodec.get())
        mBackEnds.Ffmpeg = [codec](TAudioStreamInfo& info, const QString& path, const QString& logText,
                                   uint32_t* words, bool informationOnly) {
            codec->ProcessAudio(path, logText, words, info, informationOnly);
        };
    // Both callables hold raw pointers to objects this instance owns through its unique_ptr
    // members, so they must not be used after it is gone.
    TReadWave* wave = mWave.get();
    mBackEnds.Wave = [wave](TAudioStreamInfo& info, const QString& path, const QString& logText, uint32_t* words,
                            bool informationOnly) {
        if (informationOnly) wave->GetInfo(info, path);
        else wave->GetInfoData(info, path, logText, words);
    };
}

// With given back ends mCodec stays null, so a later SetStop changes only mStop and does not reach
// the callables.
TAudioInfoData::TAudioInfoData(const std::atomic<uint8_t>* stop, TAudioBackEnds backEnds)
    : mStop(stop), mBackEnds(std::move(backEnds))
{
}

// Defined here because the unique_ptr members need the complete back-end types, which the header
// only declares.
TAudioInfoData::~TAudioInfoData() = default;

void TAudioInfoData::SetStop(const std::atomic<uint8_t>* stop)
{
    mStop = stop;
    if (mCodec) mCodec->SetAbortFlag(stop);
}

void TAudioInfoData::GetInfoData(TAudioStreamInfo& info, TScanItem* item, bool informationOnly)
{
    const uint8_t code = FileKindOf(TScanItem::FileKinds(item), *item->FileName).FormatCode;
    // Guards the table index: a code of 28 reads row 4 and tries Windows Media, Media Foundation,
    // then FFmpeg, while 23 or 36 goes straight to the exception.
    if (code >= kFirstAudioCode && code <= kLastAudioCode) {
        for (const TBackEndId id : kChoice[code - kFirstAudioCode]) {
            const TAudioBackEnd* backEnd = Available(mBackEnds, id);
            if (!backEnd) continue;
            // The local path is requested only once a back end is found, so a file without a
            // decoder never gets this far.
            const QString path = TScanItem::CacheFile4Analysis(item, true, mStop);
            (*backEnd)(info, path, TScanItem::ToLogText(item), informationOnly ? nullptr : SignatureWords(item),
                       informationOnly);
            return;
        }
    }
    SV_RAISE(QStringLiteral("No audio decoder for this file."), llInfoData, TScanItem::ToLogText(item), -1);
}

bool TAudioInfoData::RetrieveAudioInfoNext(TScanItem* item)
{
    TAudioStreamInfo info;
    try {
        GetInfoData(info, item, true);
    } catch (const ExceptionEx&) {
        // Passed on as it is, so that its own text and level reach the caller instead of a
        // wrapper's.
        throw;
    } catch (const std::exception& e) {
        throw ExceptionEx(kSourceUnit, __LINE__, QStringLiteral("RetrieveAudioInfoNext"), e, llInfoData,
                          TScanItem::ToLogText(item), -1);
    }
    // Stored as read, its zeros would hide the file from every later search.
    if (info.Status == 99) return false;
    // From here the item changes; a failed read has left before this point with its old values
    // intact.
    item->Duration = info.Duration;
    item->SoundDuration = info.DurationAfterSilence;
    item->Rate = info.SampleRate;
    item->Depth = uint8_t(info.Channels); // the channel count's column
    item->InfoRead = 1;
    IItemRowStore* store = TScanItem::RowStore(item);
    if (!store || item->RowId == 0) return true;
    TRowBracket bracket(*store, TItemTable::TF, true);
    TScanItem::WriteColumns(*store, item, {fcDuration, fcSoundDuration, fcRate, fcDepth, fcInfoRead});
    return true;
}

void TAudioInfoData::RetrieveAudioInfo(TScanItem* item)
{
    // Both conditions matter: an item already read but without a row still goes on to get one.
    if (item->RowId != 0 && item->InfoRead) return;
    IItemRowStore* store = TScanItem::RowStore(item);
    uint64_t locked = 0;
    const auto lock = [&] {
        if (item->RowId == 0) return;
        store->LockFileRow(item->RowId);
        // Noted before the row is read, so that an exception from ReadFileRow still leads to the
        // unlock.
        locked = item->RowId;
        TScanItem::ReadFileRow(item, false);
    };
    const auto unlock = [&] {
        if (locked != 0) store->UnlockFileRow(locked);
        // Clearing the id makes a second call harmless, as when SetAnalysed throws after the
        // normal unlock and a handler unlocks again.
        locked = 0;
    };
    try {
        if (store) {
            if (item->RowId != 0) {
                lock();
            } else if (TScanItem::InsertFileRow(item, true, false)) {
                // A newly inserted row is noted as held without a separate lock call, and there is
                // nothing to read back from it.
                locked = item->RowId;
            } else {
                // No row was inserted, so an existing one is looked up; if none is found the id
                // stays 0 and lock does nothing.
                TScanItem::LocateFileRow(item);
                lock();
            }
        }
        // Tested again because locking has just reread the row: another thread may have stored the
        // information meanwhile, and then the file is not opened.
        const bool read = item->InfoRead || RetrieveAudioInfoNext(item);
        unlock();
        if (!read) TScanItem::SetAnalysed(item, isFailed);
    } catch (const ExceptionEx&) {
        unlock();
        TScanItem::SetAnalysed(item, isFailed);
        throw;
    } catch (const std::exception& e) {
        unlock();
        TScanItem::SetAnalysed(item, isFailed);
        throw ExceptionEx(kSourceUnit, __LINE__, QStringLiteral("RetrieveAudioInfo"), e, llError, QString(), -1);
    } catch (...) {
        unlock();
        TScanItem::SetAnalysed(item, isFailed);
        throw ExceptionEx(kSourceUnit, __LINE__, QStringLiteral("RetrieveAudioInfo"), QStringLiteral("Exception..."),
                          llError, QString(), -1);
    }
}

void ReadAudioInfo(TScanItem* item, TAudioInfoData* reader)
{
    if (reader) {
        reader->RetrieveAudioInfo(item);
        return;
    }
    // A caller without back ends of its own: this thread's for this one item.
    TAudioInfoData own(nullptr);
    // The back ends are built and destroyed for this single call, so a caller with many items does
    // better to pass a reader.
    own.RetrieveAudioInfo(item);
}
