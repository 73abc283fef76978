#pragma once
// Language files: string tables (id -> UTF-8 text) that the program reads as data, never as code.
// Two forms of the same table:
//
// Source form (resources/lang/*.txt), written by hand, UTF-8 (a leading byte-order mark is skipped):
//   - one text per line: the id in decimal, one TAB, the text up to the end of the line;
//   - the id may be followed by a space and the name the code knows it by ("124 kCancel"); the
//     build declares each named id once as textid::<name> in "foundation/TextIds.h";
//   - a CR before the LF ends no text: it is dropped;
//   - empty lines and lines starting with '#' are ignored;
//   - in the text, "\n" is a line feed, "\r" a carriage return, "\t" a TAB and "\\" a backslash;
//     any other backslash sequence is an error, as are a duplicate id or name and invalid UTF-8.
//
// Library form (*.lng, what the language folder holds and the program loads), all integers
// little-endian:
//   offset  size  field
//        0     8  signature "SVLNG" 0D 0A 1A (the bytes catch text-mode damage)
//        8     2  format version, 1
//       10     2  flags, 0
//       12     4  entry count N
//       16     4  text area size T in bytes
//       20     4  CRC-32 (zlib's) of the bytes from offset 24 to the end
//       24  12*N  entries: id, offset into the text area, length in bytes (4 bytes each),
//                 ids strictly ascending
//  24+12*N     T  text area: the texts' UTF-8 bytes, no terminators
// A file is accepted only when every field checks out and its size is exactly 24 + 12*N + T,
// at most kMaxLangFileSize. An entry of length 0 is a text that is present but empty.
#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <map>

namespace langfile {
constexpr char kSignature[8] = {'S', 'V', 'L', 'N', 'G', '\r', '\n', '\x1A'};
constexpr uint16_t kVersion = 1;
constexpr int kHeaderSize = 24;
constexpr int kEntrySize = 12;
// Far above any real table; keeps a damaged or hostile file from sizing our buffers.
constexpr qint64 kMaxLangFileSize = 16 * 1024 * 1024;
} // namespace langfile

// One table, texts kept as their stored UTF-8 bytes.
class TLangTable {
public:
    // True when the id is present (its text may be empty).
    bool Find(uint32_t id, QByteArray* text = nullptr) const;
    qsizetype Count() const { return mTexts.size(); }
    void Insert(uint32_t id, const QByteArray& text) { mTexts.insert(id, text); }

private:
    QHash<uint32_t, QByteArray> mTexts;
};

// Source form -> id/text pairs. False on the first error, with the reason in `why` and the
// line's number (from 1) in `lineNumber`.
bool ParseLangSource(const QByteArray& source, std::map<uint32_t, QByteArray>* texts, QString* why,
                     int* lineNumber = nullptr);

// Id/text pairs -> library form.
QByteArray WriteLangFile(const std::map<uint32_t, QByteArray>& texts);

// Library form -> table. False with the reason in `why` when any check fails.
bool ParseLangFile(const QByteArray& bytes, TLangTable* table, QString* why);
// Reads and checks one library file; a file larger than kMaxLangFileSize is refused unread.
bool ReadLangFile(const QString& path, TLangTable* table, QString* why);
