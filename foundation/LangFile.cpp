/*
 * Converts string tables between hand-written source text, the binary library form and an
 * in-memory TLangTable. ParseLangSource yields a map sorted by id, which WriteLangFile lays out as
 * header, entries and text area. In the other direction ReadLangFile fetches a file's bytes and
 * ParseLangFile checks them before filling a table that is then queried with Find. Both parsers
 * stop at the first error and report it through Fail, and the integer helpers fix the byte order
 * whatever the machine.
 */
#include "foundation/LangFile.h"

#include "platform/ReadFile.h"
#include "platform/SysError.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace {

// Invalid sequences decode to U+FFFD and so do not survive the round trip.
bool ValidUtf8(const QByteArray& bytes) { return QString::fromUtf8(bytes).toUtf8() == bytes; }

// A C++ name: it becomes a constant of the generated ids header.
bool ValidIdName(const QByteArray& name)
{
    // Plain ASCII ranges keep the answer independent of the locale; bytes of multi-byte UTF-8
    // letters fall outside them.
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    return !name.isEmpty() && letter(name[0]) &&
           std::all_of(name.begin(), name.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

uint32_t Crc32(const char* data, qsizetype size)
{
    return static_cast<uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size)));
}

void PutU16(QByteArray& out, uint16_t v)
{
    out.append(static_cast<char>(v & 0xFF));
    out.append(static_cast<char>(v >> 8));
}

void PutU32(QByteArray& out, uint32_t v)
{
    // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
    for (int shift = 0; shift < 32; shift += 8) out.append(static_cast<char>((v >> shift) & 0xFF));
}

uint32_t GetU32(const char* p)
{
    // Read as unsigned, so that a byte of 0x80 or more is not sign-extended over the higher bytes.
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

uint16_t GetU16(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

bool Fail(QString* why, const QString& reason)
{
    // The constant false result lets a caller set the reason and return in one statement; `why`
    // may be null.
    if (why) *why = reason;
    return false;
}

// Undoes the escapes of one source text; false on an unknown sequence.
bool Unescape(const QByteArray& in, QByteArray* out)
{
    out->clear();
    out->reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] != '\\') {
            out->append(in[i]);
            continue;
        }
        // Steps onto the character after the backslash, so a doubled backslash followed by n gives
        // a backslash and an n, not a line feed. A lone backslash at the end is refused.
        if (++i == in.size()) return false;
        switch (in[i]) {
        case 'n': out->append('\n'); break;
        case 'r': out->append('\r'); break;
        case 't': out->append('\t'); break;
        case '\\': out->append('\\'); break;
        default: return false;
        }
    }
    return true;
}

} // namespace

bool TLangTable::Find(uint32_t id, QByteArray* text) const
{
    const auto it = mTexts.constFind(id);
    if (it == mTexts.constEnd()) return false;
    // For an absent id `text` keeps its former value, so callers must look at the result.
    if (text) *text = it.value();
    return true;
}

bool ParseLangSource(const QByteArray& source, std::map<uint32_t, QByteArray>* texts, QString* why, int* lineNumber)
{
    // Filled line by line from here on: after a failure it still holds the entries read before the
    // bad line.
    texts->clear();
    QByteArray body = source;
    if (body.startsWith("\xEF\xBB\xBF")) body.remove(0, 3);
    const QList<QByteArray> lines = body.split('\n');
    std::set<QByteArray> names;
    for (qsizetype n = 0; n < lines.size(); ++n) {
        QByteArray line = lines[n];
        // Done before the empty check, so that a blank line of a CR LF file is skipped too.
        if (line.endsWith('\r')) line.chop(1);
        if (line.isEmpty() || line.startsWith('#')) continue;
        const auto fail = [&](const QString& reason) {
            if (lineNumber) *lineNumber = static_cast<int>(n + 1);
            return Fail(why, reason);
        };
        const qsizetype tab = line.indexOf('\t');
        // Covers both a missing TAB (-1) and a line that starts with one (0), which has no id.
        if (tab <= 0) return fail(QStringLiteral("no id and TAB"));
        bool ok = false;
        // The id may carry the name the code knows it by ("124 kCancel"): the build declares
        // the named ids from here; the program reads the id alone.
        QByteArray idText = line.left(tab);
        // Splits at the first space: "124 kCancel" gives the id 124 and the name kCancel. A second
        // space would land in the name and be refused.
        if (const qsizetype space = idText.indexOf(' '); space >= 0) {
            const QByteArray name = idText.mid(space + 1);
            if (!ValidIdName(name)) return fail(QStringLiteral("the id's name is not a name"));
            if (!names.insert(name).second) return fail(QStringLiteral("duplicate name"));
            idText.truncate(space);
        }
        const uint id = idText.toUInt(&ok, 10);
        // toUInt alone would also take a leading plus sign or white space; `ok` catches values
        // beyond 32 bits.
        if (!ok || !std::all_of(idText.begin(), idText.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return fail(QStringLiteral("the id is not a decimal number"));
        QByteArray text;
        if (!Unescape(line.mid(tab + 1), &text)) return fail(QStringLiteral("unknown escape"));
        if (!ValidUtf8(text)) return fail(QStringLiteral("invalid UTF-8"));
        if (!texts->emplace(id, text).second) return fail(QStringLiteral("duplicate id"));
    }
    return true;
}

QByteArray WriteLangFile(const std::map<uint32_t, QByteArray>& texts)
{
    QByteArray entries;
    QByteArray area;
    // The map's ascending order gives the strictly rising ids that ParseLangFile demands.
    for (const auto& [id, text] : texts) {
        PutU32(entries, id);
        // The area's size before the append is this text's offset. Texts 1 "ab" and 5 "c" give
        // entries (1, 0, 2) and (5, 2, 1) and the area "abc", 51 bytes in all with the header.
        PutU32(entries, static_cast<uint32_t>(area.size()));
        PutU32(entries, static_cast<uint32_t>(text.size()));
        area.append(text);
    }
    const QByteArray body = entries + area;
    QByteArray out(langfile::kSignature, sizeof langfile::kSignature);
    PutU16(out, langfile::kVersion);
    PutU16(out, 0);
    PutU32(out, static_cast<uint32_t>(texts.size()));
    PutU32(out, static_cast<uint32_t>(area.size()));
    PutU32(out, Crc32(body.constData(), body.size()));
    return out + body;
}

bool ParseLangFile(const QByteArray& bytes, TLangTable* table, QString* why)
{
    using namespace langfile;
    *table = TLangTable();
    const qint64 size = bytes.size();
    if (size > kMaxLangFileSize) return Fail(why, QStringLiteral("file too large"));
    // Must precede the reads below, which take fixed header offsets without checking bounds.
    if (size < kHeaderSize) return Fail(why, QStringLiteral("file shorter than its header"));
    const char* p = bytes.constData();
    if (std::memcmp(p, kSignature, sizeof kSignature) != 0) return Fail(why, QStringLiteral("not a language file"));
    if (GetU16(p + 8) != kVersion) return Fail(why, QStringLiteral("unknown format version"));
    if (GetU16(p + 10) != 0) return Fail(why, QStringLiteral("unknown flags"));
    const qint64 count = GetU32(p + 12);
    const qint64 areaSize = GetU32(p + 16);
    // 64-bit sums: the header's counts cannot overflow them.
    if (kHeaderSize + count * kEntrySize + areaSize != size)
        return Fail(why, QStringLiteral("size does not match the header"));
    // The checksum leaves out the header, whose fields are checked one by one.
    if (GetU32(p + 20) != Crc32(p + kHeaderSize, size - kHeaderSize))
        return Fail(why, QStringLiteral("checksum mismatch"));
    const char* area = p + kHeaderSize + count * kEntrySize;
    TLangTable result;
    // Starts below every id, so 0 is valid as the first; 64 bits hold both -1 and the largest
    // 32-bit id.
    int64_t lastId = -1;
    for (qint64 i = 0; i < count; ++i) {
        const char* e = p + kHeaderSize + i * kEntrySize;
        const uint32_t id = GetU32(e);
        const qint64 offset = GetU32(e + 4);
        const qint64 length = GetU32(e + 8);
        if (static_cast<int64_t>(id) <= lastId) return Fail(why, QStringLiteral("ids not ascending"));
        // An empty text may sit exactly at the end of the area.
        if (offset + length > areaSize) return Fail(why, QStringLiteral("text outside the text area"));
        lastId = id;
        // Copies the bytes, so the table does not depend on the file buffer. Entries go into a
        // local table, and a failure midway leaves the caller's empty.
        result.Insert(id, QByteArray(area + offset, static_cast<qsizetype>(length)));
    }
    *table = std::move(result);
    return true;
}

bool ReadLangFile(const QString& path, TLangTable* table, QString* why)
{
    *table = TLangTable();
    // Regular files only, opened without blocking: a named pipe in the folder must not hang start-up.
    QByteArray bytes;
    if (const int32_t error = ReadWholeFile(path, bytes, langfile::kMaxLangFileSize + 1))
        return Fail(why, syserr::SystemText(error));
    return ParseLangFile(bytes, table, why);
}
