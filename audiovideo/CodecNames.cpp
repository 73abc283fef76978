/*
 * Finds codec names by number in tables laid out as runs of consecutive ids. GetCodecName picks
 * the run that holds an id and indexes into it. Ids from the loaded FFmpeg follow another
 * numbering, so GetDecoderCodecName first sends them through Lavc57CodecId, which searches an
 * array built from the same tables at compile time. Compile-time checks keep the runs in order and
 * the translated ids unique, as both binary searches need.
 */
#include "audiovideo/CodecNames.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

#include <algorithm>
#include <array>
#include <span>

namespace {

// A name's own table id is not stored: it is the First of its run plus its position there.
struct TCodecName {
    const char* Name;
    // Comes from the headers used for the build, so those must number codecs as the library loaded
    // at run time does.
    uint32_t AvId; // the same codec in the loaded FFmpeg's numbering
};

// N: the shown name is the codec's symbolic name in FFmpeg; N2: it is not, the second is.
#define N(name) TCodecName{#name, AV_CODEC_ID_##name}
// Both macros only quote or paste their arguments, so a name may start with a digit, as 4XM does,
// and is not itself macro-expanded. A symbol that the FFmpeg headers do not define stops the
// build.
#define N2(name, avName) TCodecName{#name, AV_CODEC_ID_##avName}

// Runs of consecutive libavcodec-57 ids: the first name is the run's first id's.
constexpr TCodecName kRun0[] = {
    N(NONE), N2(MPEG1, MPEG1VIDEO), N2(MPEG2, MPEG2VIDEO)};
// Position is meaning here: H264 is at index 24, so its id is 4 + 24 = 28. Adding or removing an
// entry in the middle would renumber all names after it in the run.
constexpr TCodecName kRun4[] = {
    N(H261), N(H263), N(RV10), N(RV20), N(MJPEG), N(MJPEGB), N(LJPEG), N(SP5X), N(JPEGLS), N(MPEG4),
    N2(RAW, RAWVIDEO), N2(MPEG4V1, MSMPEG4V1), N2(MPEG4V2, MSMPEG4V2), N2(MPEG4V3, MSMPEG4V3),
    N(WMV1), N(WMV2), N(H263P), N(H263I), N(FLV1), N(SVQ1), N(SVQ3), N2(DV, DVVIDEO), N(HUFFYUV),
    N(CYUV), N(H264), N(INDEO3), N(VP3), N(THEORA), N(ASV1), N(ASV2), N(FFV1), N(4XM), N(VCR1),
    N(CLJR), N(MDEC), N(ROQ), N2(INTERPLAY, INTERPLAY_VIDEO), N(XAN_WC3), N(XAN_WC4), N(RPZA),
    N(CINEPAK), N(WS_VQA), N(MSRLE), N2(MS, MSVIDEO1), N(IDCIN), N(8BPS), N(SMC), N(FLIC),
    N2(TRUEMOTION, TRUEMOTION1), N2(VMD, VMDVIDEO), N(MSZH), N(ZLIB), N(QTRLE), N(TSCC), N(ULTI),
    N(QDRAW), N(VIXL), N(QPEG), N(PNG), N(PPM), N(PBM), N(PGM), N(PGMYUV), N(PAM), N(FFVHUFF),
    N(RV30), N(RV40), N(VC1), N(WMV3), N(LOCO), N(WNV1), N(AASC), N(INDEO2), N(FRAPS),
    N(TRUEMOTION2), N(BMP), N(CSCD), N2(MM, MMVIDEO), N(ZMBV), N(AVS), N2(SMACK, SMACKVIDEO),
    N(NUV), N(KMVC), N(FLASHSV), N(CAVS), N(JPEG2000), N(VMNC), N(VP5), N(VP6), N(VP6F), N(TARGA),
    N2(DSICIN, DSICINVIDEO), N2(TIERTEXSEQ, TIERTEXSEQVIDEO), N(TIFF), N(GIF), N(DXA), N(DNXHD),
    N(THP), N(SGI), N(C93), N(BETHSOFTVID), N(PTX), N(TXD), N(VP6A), N(AMV), N(VB), N(PCX),
    N(SUNRAST), N(INDEO4), N(INDEO5), N(MIMIC), N(RL2), N(ESCAPE124), N(DIRAC), N(BFI), N(CMV),
    N(MOTIONPIXELS), N(TGV), N(TGQ), N(TQI), N(AURA), N(AURA2), N(V210X), N(TMV), N(V210), N(DPX),
    N(MAD), N(FRWU), N2(FLASH, FLASHSV2), N(CDGRAPHICS), N(R210), N(ANM), N(BINKVIDEO), N(IFF_ILBM),
    N(KGV1), N(YOP), N(VP8), N(PICTOR), N(ANSI), N(A64_MULTI), N(A64_MULTI5), N(R10K), N(MXPEG),
    N(LAGARITH), N(PRORES), N(JV), N(DFA), N(WMV3IMAGE), N(VC1IMAGE), N(UTVIDEO),
    N2(BMV, BMV_VIDEO), N(VBLE), N(DXTORY), N(V410), N(XWD), N(CDXL), N(XBM), N(ZEROCODEC), N(MSS1),
    N(MSA1), N(TSCC2), N(MTS2), N(CLLC), N(MSS2), N(VP9), N(AIC), N(ESCAPE130), N(G2M), N(WEBP),
    N2(HNM4, HNM4_VIDEO), N(HEVC), N(FIC), N(ALIAS_PIX), N(BRENDER_PIX), N(PAF_VIDEO), N(EXR),
    N(VP7), N(SANM), N(SGIRLE), N(MVC1), N(MVC2), N(HQX), N(TDSC), N(HQ_HQA), N(HAP), N(DDS),
    N(DXV), N(SCREENPRESSO), N(RSCC)};
constexpr TCodecName kRun8000[] = {
    N(Y41P), N(AVRP), N(012V), N(AVUI), N(AYUV), N(TARGA_Y216), N(V308), N(V408), N(YUV4), N(AVRN),
    N(CPIA), N(XFACE), N(SNOW), N(SMVJPEG), N(APNG), N(DAALA), N(CFHD)};
constexpr TCodecName kRun10000[] = {
    N(PCM_S16LE), N(PCM_S16BE), N(PCM_U16LE), N(PCM_U16BE), N(PCM_S8), N(PCM_U8), N(PCM_MULAW),
    N(PCM_ALAW), N(PCM_S32LE), N(PCM_S32BE), N(PCM_U32LE), N(PCM_U32BE), N(PCM_S24LE), N(PCM_S24BE),
    N(PCM_U24LE), N(PCM_U24BE), N(PCM_S24DAUD), N(PCM_ZORK), N(PCM_S16LE_PLANAR), N(PCM_DVD),
    N(PCM_F32BE), N(PCM_F32LE), N(PCM_F64BE), N(PCM_F64LE), N(PCM_BLURAY), N(PCM_LXF), N(S302M),
    N(PCM_S8_PLANAR), N(PCM_S24LE_PLANAR), N(PCM_S32LE_PLANAR), N(PCM_S16BE_PLANAR)};
constexpr TCodecName kRun11000[] = {
    N(ADPCM_IMA_QT), N(ADPCM_IMA_WAV), N(ADPCM_IMA_DK3), N(ADPCM_IMA_DK4), N(ADPCM_IMA_WS),
    N(ADPCM_IMA_SMJPEG), N(ADPCM_MS), N(ADPCM_4XM), N(ADPCM_XA), N(ADPCM_ADX), N(ADPCM_EA),
    N(ADPCM_G726), N(ADPCM_CT), N(ADPCM_SWF), N(ADPCM_YAMAHA), N(ADPCM_SBPRO_4), N(ADPCM_SBPRO_3),
    N(ADPCM_SBPRO_2), N(ADPCM_THP), N(ADPCM_IMA_AMV), N(ADPCM_EA_R1), N(ADPCM_EA_R3),
    N(ADPCM_EA_R2), N(ADPCM_IMA_EA_SEAD), N(ADPCM_IMA_EA_EACS), N(ADPCM_EA_XAS),
    N(ADPCM_EA_MAXIS_XA), N(ADPCM_IMA_ISS), N(ADPCM_G722), N(ADPCM_IMA_APC), N(ADPCM_VIMA)};
constexpr TCodecName kRun11800[] = {
    N(ADPCM_AFC), N(ADPCM_IMA_OKI), N(ADPCM_DTK), N(ADPCM_IMA_RAD), N(ADPCM_G726LE),
    N(ADPCM_THP_LE), N(ADPCM_PSX), N(ADPCM_AICA)};
constexpr TCodecName kRun12000[] = {
    N(AMR_NB), N(AMR_WB)};
constexpr TCodecName kRun13000[] = {
    N(RA_144), N(RA_288)};
constexpr TCodecName kRun14000[] = {
    N(ROQ_DPCM), N(INTERPLAY_DPCM), N(XAN_DPCM), N(SOL_DPCM)};
constexpr TCodecName kRun14800[] = {
    N(SDX2_DPCM)};
constexpr TCodecName kRun15000[] = {
    N(MP2), N(MP3), N(AAC), N(AC3), N(DTS), N(VORBIS), N(DVAUDIO), N(WMAV1), N(WMAV2), N(MACE3),
    N(MACE6), N(VMDAUDIO), N(FLAC), N(MP3ADU), N(MP3ON4), N(SHORTEN), N(ALAC), N(WESTWOOD_SND1),
    N(GSM), N(QDM2), N(COOK), N(TRUESPEECH), N(TTA), N(SMACKAUDIO), N(QCELP), N(WAVPACK),
    N(DSICINAUDIO), N(IMC), N(MUSEPACK7), N(MLP), N(GSM_MS), N(ATRAC3)};
// The run before has 32 names and ends at 0x1501F, and 0x15020 has no name. Joined to that run,
// APE and the names after it would come out one id too low.
constexpr TCodecName kRun15021[] = {
    N(APE), N(NELLYMOSER), N(MUSEPACK8), N(SPEEX), N(WMAVOICE), N(WMAPRO), N(WMALOSSLESS),
    N(ATRAC3P), N(EAC3), N(SIPR), N(MP1), N(TWINVQ), N(TRUEHD), N(MP4ALS), N(ATRAC1),
    N(BINKAUDIO_RDFT), N(BINKAUDIO_DCT), N(AAC_LATM), N(QDMC), N(CELT), N(G723_1), N(G729),
    N(8SVX_EXP), N(8SVX_FIB), N(BMV_AUDIO), N(RALF), N(IAC), N(ILBC), N(OPUS), N(COMFORT_NOISE),
    N(TAK), N(METASOUND), N(PAF_AUDIO), N(ON2AVC), N(DSS_SP)};
constexpr TCodecName kRun15800[] = {
    N(FFWAVESYNTH), N(SONIC), N(SONIC_LS), N(EVRC), N(SMV), N(DSD_LSBF), N(DSD_MSBF),
    N(DSD_LSBF_PLANAR), N(DSD_MSBF_PLANAR), N(4GV), N(INTERPLAY_ACM), N(XMA1), N(XMA2)};
constexpr TCodecName kRun17000[] = {
    N(DVD_SUBTITLE), N(DVB_SUBTITLE), N(TEXT), N(XSUB), N(SSA), N(MOV_TEXT), N(HDMV_PGS_SUBTITLE),
    N(DVB_TELETEXT), N(SRT)};
// SUBRIP and ASS stand beside SRT and SSA of the run before because FFmpeg gives each its own id.
constexpr TCodecName kRun17800[] = {
    N(MICRODVD), N(EIA_608), N(JACOSUB), N(SAMI), N(REALTEXT), N(STL), N(SUBVIEWER1), N(SUBVIEWER),
    N(SUBRIP), N(WEBVTT), N(MPL2), N(VPLAYER), N(PJS), N(ASS), N(HDMV_TEXT_SUBTITLE)};
constexpr TCodecName kRun18000[] = {
    N(FIRST_UNKNOWN)};
constexpr TCodecName kRun18800[] = {
    N(BINTEXT), N(XBIN), N(IDF), N(OTF), N(SMPTE_KLV), N(DVD_NAV), N(TIMED_ID3), N(BIN_DATA)};
constexpr TCodecName kRun19000[] = {
    N(PROBE)};
constexpr TCodecName kRun20000[] = {
    N(MPEG2TS), N(MPEG4SYSTEMS)};
constexpr TCodecName kRun21000[] = {
    N(FFMETADATA), N(WRAPPED_AVFRAME)};

#undef N
#undef N2

struct TCodecRun {
    uint32_t First;
    // A view of the static array above, so the run copies no names and knows its own length.
    std::span<const TCodecName> Names;
};
// Ascending by first id.
constexpr TCodecRun kRuns[] = {
    {0x0, kRun0},
    {0x4, kRun4},
    {0x8000, kRun8000},
    {0x10000, kRun10000},
    {0x11000, kRun11000},
    {0x11800, kRun11800},
    {0x12000, kRun12000},
    {0x13000, kRun13000},
    {0x14000, kRun14000},
    {0x14800, kRun14800},
    {0x15000, kRun15000},
    {0x15021, kRun15021},
    {0x15800, kRun15800},
    {0x17000, kRun17000},
    {0x17800, kRun17800},
    {0x18000, kRun18000},
    {0x18800, kRun18800},
    {0x19000, kRun19000},
    {0x20000, kRun20000},
    {0x21000, kRun21000},
};

// Evaluated at compile time to size the lookup array, so that it has exactly one slot for each
// name.
constexpr size_t CountNames()
{
    size_t count = 0;
    for (const TCodecRun& run : kRuns) count += run.Names.size();
    return count;
}

// One codec in both numberings. With FFmpeg 5.1, where H264 is 27, its pair is 27 and 28.
struct TIdPair {
    uint32_t AvId;
    uint32_t Lavc57Id;
};

// Every named codec by its id in the loaded FFmpeg, sorted for a binary search.
constexpr auto kByAvId = [] {
    std::array<TIdPair, CountNames()> pairs{};
    size_t next = 0;
    // Walks the runs in table order and rebuilds each table id from run start and position; the
    // order by AvId comes only from the sort below.
    for (const TCodecRun& run : kRuns)
        for (size_t i = 0; i < run.Names.size(); ++i)
            pairs[next++] = {run.Names[i].AvId, run.First + uint32_t(i)};
    std::sort(pairs.begin(), pairs.end(), [](const TIdPair& a, const TIdPair& b) { return a.AvId < b.AvId; });
    return pairs;
}();

// True when each run starts at or after the end of the one before. Runs may touch: the first
// covers 0 to 2 and the second may start at 3 or later. An overlap would give one id two names,
// and a wrong order would break the search in GetCodecName.
constexpr bool RunsAscendAndApart()
{
    for (size_t i = 1; i < std::size(kRuns); ++i)
        if (kRuns[i].First < kRuns[i - 1].First + kRuns[i - 1].Names.size()) return false;
    return true;
}
static_assert(RunsAscendAndApart());
// Sorting has put equal ids side by side, so comparing neighbours finds any repeat. With a repeat,
// Lavc57CodecId would return just one of the two table ids.
static_assert(std::adjacent_find(kByAvId.begin(), kByAvId.end(), [](const TIdPair& a, const TIdPair& b) {
                  return a.AvId == b.AvId;
              }) == kByAvId.end(),
              "two names for one codec of the loaded FFmpeg");

} // namespace

// Id 28 lands in the run that starts at 4 and gives index 24, "H264".
QString GetCodecName(uint32_t codecId)
{
    // The last run that starts at or before the id.
    const auto after = std::upper_bound(std::begin(kRuns), std::end(kRuns), codecId,
                                        [](uint32_t id, const TCodecRun& run) { return id < run.First; });
    // The first run starts at 0, so an unsigned id cannot get here now; the test keeps the step
    // back valid if that run ever changes.
    if (after == std::begin(kRuns)) return {};
    const TCodecRun& run = *(after - 1);
    const uint32_t index = codecId - run.First;
    // The id lies in the gap after its run. Id 3, for example, belongs to the run of three names
    // at 0, gives index 3 and has no name.
    if (index >= run.Names.size()) return {};
    return QString::fromLatin1(run.Names[index].Name);
}

// Returns an optional because 0 is a real answer, the id of NONE, and must stay distinct from a
// codec that is not listed.
std::optional<uint32_t> Lavc57CodecId(uint32_t avCodecId)
{
    const auto found = std::lower_bound(kByAvId.begin(), kByAvId.end(), avCodecId,
                                        [](const TIdPair& pair, uint32_t id) { return pair.AvId < id; });
    // The search stops at the first id not below the wanted one, which may be a larger id, so
    // equality has to be tested.
    if (found == kByAvId.end() || found->AvId != avCodecId) return std::nullopt;
    return found->Lavc57Id;
}

// Translation matters even where both numberings use a number: 27 is H264 in FFmpeg 5.1 but CYUV
// in the table, so passing it straight to GetCodecName would give a wrong name. A codec the table
// lacks, such as AV1, gives empty text.
QString GetDecoderCodecName(uint32_t avCodecId)
{
    const std::optional<uint32_t> id = Lavc57CodecId(avCodecId);
    return id ? GetCodecName(*id) : QString();
}
