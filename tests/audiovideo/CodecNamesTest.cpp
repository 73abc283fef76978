/*
 * Checks how codec numbers become names, in two numberings. GetCodecName takes a libavcodec 57
 * number, while GetDecoderCodecName takes a number of the loaded FFmpeg, for which Lavc57CodecId
 * gives the older one. The first two tests probe the name list alone, at sample ids and at both
 * ends of its runs; the last one goes from FFmpeg's own enum through the translation to the name.
 * An id without a name gives an empty string in either lookup.
 */
#include "audiovideo/CodecNames.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

#include <gtest/gtest.h>

namespace {

struct TNamedId {
    uint32_t Id;
    const char* Name;
};

TEST(CodecNames, KnownAndUnknownIds)
{
    // An empty Name marks an id that must have none: gaps between runs such as 0x3 and 0xC1, and
    // values far outside them up to 0xFFFFFFFF. QString compares a null and an empty string as
    // equal, so either would pass.
    const TNamedId cases[] = {
        {0x0, "NONE"},   {0x3, ""},        {0x15020, ""},     {0xC1, ""},
        {0x21002, ""},   {0x1C, "H264"},   {0xAE, "HEVC"},    {0x15001, "MP3"},
        {0x1503D, "OPUS"}, {0x18000, "FIRST_UNKNOWN"}, {0xFFFFFFFF, ""}, {0x7FFF, ""},
    };
    for (const TNamedId& c : cases) EXPECT_EQ(GetCodecName(c.Id), QString::fromLatin1(c.Name)) << std::hex << c.Id;
}

TEST(CodecNames, FirstAndLastNameOfEveryRun)
{
    // First id, name; last id, name; the ids just outside each run have no name unless the
    // next run starts there.
    const struct {
        // A run of a single id repeats it in both places, as 0x14800 does.
        TNamedId First, Last;
    } runs[] = {
        {{0x0, "NONE"}, {0x2, "MPEG2"}},
        {{0x4, "H261"}, {0xC0, "RSCC"}},
        {{0x8000, "Y41P"}, {0x8010, "CFHD"}},
        {{0x10000, "PCM_S16LE"}, {0x1001E, "PCM_S16BE_PLANAR"}},
        {{0x11000, "ADPCM_IMA_QT"}, {0x1101E, "ADPCM_VIMA"}},
        {{0x11800, "ADPCM_AFC"}, {0x11807, "ADPCM_AICA"}},
        {{0x12000, "AMR_NB"}, {0x12001, "AMR_WB"}},
        {{0x13000, "RA_144"}, {0x13001, "RA_288"}},
        {{0x14000, "ROQ_DPCM"}, {0x14003, "SOL_DPCM"}},
        {{0x14800, "SDX2_DPCM"}, {0x14800, "SDX2_DPCM"}},
        {{0x15000, "MP2"}, {0x1501F, "ATRAC3"}},
        {{0x15021, "APE"}, {0x15043, "DSS_SP"}},
        {{0x15800, "FFWAVESYNTH"}, {0x1580C, "XMA2"}},
        {{0x17000, "DVD_SUBTITLE"}, {0x17008, "SRT"}},
        {{0x17800, "MICRODVD"}, {0x1780E, "HDMV_TEXT_SUBTITLE"}},
        {{0x18000, "FIRST_UNKNOWN"}, {0x18000, "FIRST_UNKNOWN"}},
        {{0x18800, "BINTEXT"}, {0x18807, "BIN_DATA"}},
        {{0x19000, "PROBE"}, {0x19000, "PROBE"}},
        {{0x20000, "MPEG2TS"}, {0x20001, "MPEG4SYSTEMS"}},
        {{0x21000, "FFMETADATA"}, {0x21001, "WRAPPED_AVFRAME"}},
    };
    for (const auto& run : runs) {
        EXPECT_EQ(GetCodecName(run.First.Id), QString::fromLatin1(run.First.Name)) << std::hex << run.First.Id;
        EXPECT_EQ(GetCodecName(run.Last.Id), QString::fromLatin1(run.Last.Name)) << std::hex << run.Last.Id;
        // Id 0 has no lower neighbour: the unsigned subtraction would wrap to 0xFFFFFFFF.
        if (run.First.Id > 0) {
            EXPECT_EQ(GetCodecName(run.First.Id - 1), QString()) << std::hex << run.First.Id;
        }
        // No two runs in the table touch, so this holds for each of them. Where a single id is
        // missing, as 0x3 between 0x2 and 0x4, it is probed from both sides.
        EXPECT_EQ(GetCodecName(run.Last.Id + 1), QString()) << std::hex << run.Last.Id;
    }
}

TEST(CodecNames, LoadedFfmpegIdsMapByName)
{
    // The loaded FFmpeg numbers most video codecs one lower than libavcodec 57 did, and renames
    // some; items store its numbers.
    const struct {
        uint32_t AvId;
        uint32_t Lavc57Id;
        // The name in the list, which can differ from the enum's: FLASHSV2 is FLASH here, and TTF,
        // at the first number of its range, is FIRST_UNKNOWN.
        const char* Name;
    } cases[] = {
        {AV_CODEC_ID_NONE, 0x0, "NONE"},
        {AV_CODEC_ID_MPEG2VIDEO, 0x2, "MPEG2"},
        {AV_CODEC_ID_H261, 0x4, "H261"},
        {AV_CODEC_ID_H264, 0x1C, "H264"},
        {AV_CODEC_ID_MSMPEG4V3, 0x11, "MPEG4V3"},
        {AV_CODEC_ID_FLASHSV2, 0x84, "FLASH"},
        {AV_CODEC_ID_HEVC, 0xAE, "HEVC"},
        {AV_CODEC_ID_RSCC, 0xC0, "RSCC"},
        {AV_CODEC_ID_CFHD, 0x8010, "CFHD"},
        {AV_CODEC_ID_PCM_S16LE, 0x10000, "PCM_S16LE"},
        {AV_CODEC_ID_MP3, 0x15001, "MP3"},
        {AV_CODEC_ID_OPUS, 0x1503D, "OPUS"},
        {AV_CODEC_ID_TTF, 0x18000, "FIRST_UNKNOWN"},
        {AV_CODEC_ID_WRAPPED_AVFRAME, 0x21001, "WRAPPED_AVFRAME"},
    };
    for (const auto& c : cases) {
        // The optional keeps "no older number" apart from 0, which is a valid id with the name
        // NONE.
        EXPECT_EQ(Lavc57CodecId(c.AvId), std::optional<uint32_t>(c.Lavc57Id)) << c.Name;
        EXPECT_EQ(GetDecoderCodecName(c.AvId), QString::fromLatin1(c.Name));
    }
    // Codecs newer than the list have no name.
    for (const uint32_t later : {uint32_t(AV_CODEC_ID_AV1), uint32_t(AV_CODEC_ID_VVC), uint32_t(AV_CODEC_ID_SPEEDHQ)}) {
        EXPECT_EQ(Lavc57CodecId(later), std::nullopt);
        EXPECT_EQ(GetDecoderCodecName(later), QString());
    }
}

} // namespace
