#pragma once
// The bytes of a table file. A file is a 544-byte prefix (magic, format and kind bytes,
// filler, the table's name), a 64-byte header block, then rows from offset 608 on. The file
// is divided into views of kMapViewSize bytes; a row never crosses a view, and inside a view
// rows are chained by 16-bit distances. All integers are little-endian; the structs below
// are laid over the mapped bytes as they are, so the program only builds where that holds.
// A RowID is the 64-bit file offset of a row header; 0 means no row.
#include "foundation/MemoryMappedFile.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

static_assert(std::endian::native == std::endian::little, "table files are read in place as little-endian");

namespace dblite {

constexpr char kMagic[4] = {'D', 'B', 'L', 'T'};
constexpr uint8_t kFormatByte = 3;
constexpr uint8_t kKindByte = 0x54;   // 'T'
constexpr uint8_t kFillerByte = 0x58; // 'X'
constexpr uint32_t kFormatOffset = 4;
constexpr uint32_t kKindOffset = 5;
constexpr uint32_t kNameOffset = 24;
constexpr uint32_t kNameUnits = 260; // UTF-16 code units; a longer name is cut, a full one has no terminator
constexpr uint32_t kHeaderOffset = 544;
constexpr uint32_t kFirstRowOffset = 608;
constexpr char kDataMarker[8] = {'<', '=', 'D', 'A', 'T', 'A', '=', '>'};

// Ten allocation granules of 64 KiB whatever the page size: rows are placed by it, so it is
// part of the format.
constexpr int32_t kMapViewSize = 10 * ::kAllocationGranularity;

// Offsets are kept as signed 32-bit values by the mapping and the indexes: a file never
// reaches 2 GiB.
constexpr uint64_t kMaxFileSize = 0x7FFFFFFFull;
constexpr uint32_t kMaxRowSize = 65535;

constexpr uint8_t kReadWriteIdle = 0x52;    // 'R'
constexpr uint8_t kReadWriteWriting = 0x57; // 'W'

constexpr uint8_t kRowNormal = 0x43; // 'C'
constexpr uint8_t kRowLink = 0x4C;   // 'L'
constexpr uint8_t kRowDead = 0x44;   // 'D'

// The 64-byte header block at kHeaderOffset.
struct TDBLiteHeader {
    uint64_t iRowCount;
    uint32_t ReadWrite; // only the low byte changes after creation
    uint16_t TableVersion;
    uint16_t ColumnCount;
    uint16_t MinRowSize;
    uint16_t MaxRowSize;
    uint32_t Seq32;
    uint64_t Seq64;
    uint64_t tFirstRowID;
    uint64_t tLastRowID;
    uint64_t tSearchRowID;
    char DataMarker[8];
};
static_assert(sizeof(TDBLiteHeader) == 64);
static_assert(offsetof(TDBLiteHeader, ReadWrite) == 8 && offsetof(TDBLiteHeader, TableVersion) == 12 &&
              offsetof(TDBLiteHeader, MinRowSize) == 16 && offsetof(TDBLiteHeader, Seq32) == 20 &&
              offsetof(TDBLiteHeader, Seq64) == 24 && offsetof(TDBLiteHeader, tFirstRowID) == 32 &&
              offsetof(TDBLiteHeader, tLastRowID) == 40 && offsetof(TDBLiteHeader, tSearchRowID) == 48 &&
              offsetof(TDBLiteHeader, DataMarker) == 56);
static_assert(kHeaderOffset + sizeof(TDBLiteHeader) == kFirstRowOffset);
// The header block and the first row position of every view are aligned in the mapping.
static_assert(kHeaderOffset % 8 == 0 && kFirstRowOffset % 16 == 0 && kMapViewSize % 16 == 0);

// The 16-byte header in front of every row's data. A row starts right after the data of the
// row before it, at any byte: the header is read and written unaligned.
struct __attribute__((packed)) TDBRowHeader {
    uint8_t Reserved0; // never written, never read
    uint8_t Status;
    uint16_t DayStamp;
    uint32_t LockId;
    uint16_t uiPrevRowOff;
    uint16_t uiNextRowOff;
    uint16_t uiRowFieldsSize;
    uint16_t Reserved14;
};
static_assert(sizeof(TDBRowHeader) == 16 && alignof(TDBRowHeader) == 1);
static_assert(offsetof(TDBRowHeader, LockId) == 4 && offsetof(TDBRowHeader, uiPrevRowOff) == 8 &&
              offsetof(TDBRowHeader, uiNextRowOff) == 10 && offsetof(TDBRowHeader, uiRowFieldsSize) == 12);
constexpr uint32_t kRowHeaderSize = sizeof(TDBRowHeader);

// Column types: the high nibble is the class, the low byte the width of a number or of a
// variable field's length prefix.
enum TDBType : uint16_t {
    dbtInt8 = 0x1101, dbtInt16 = 0x1102, dbtInt32 = 0x1104, dbtInt64 = 0x1108,
    dbtUInt8 = 0x1201, dbtUInt16 = 0x1202, dbtUInt32 = 0x1204, dbtUInt64 = 0x1208,
    dbtFloat = 0x1304,
    dbtKey128 = 0x1410, dbtKey256 = 0x1420,
    dbtFixedText = 0x2200,
    dbtVarText8 = 0x4201, dbtVarText16 = 0x4502,
    dbtVarBytes8 = 0x4101, dbtVarBytes8b = 0x4301, dbtVarBytes16 = 0x4402, dbtVarBytes16b = 0x4602,
};
constexpr uint16_t kClassNumber = 1;
constexpr uint16_t kClassFixedText = 2;
constexpr uint16_t kClassVariable = 4;
constexpr uint16_t TypeClass(uint16_t type) { return type >> 12; }
constexpr uint16_t TypeWidth(uint16_t type) { return type & 0xFF; }

enum TDBIndexKind : uint32_t {
    ikNone = 0, ikBTreeUnique = 1, ikBTreeUniqueT2 = 2, ikBTreeNonUnique = 3, ikStdUnique = 4, ikStdNonUnique = 5,
};
enum TDBSequence : uint32_t { seqNone = 0, seqSeq32 = 4, seqSeq64 = 8 };

} // namespace dblite

// One column of a table as the program declares it; never stored in the file.
struct TDBColumnDesc {
    std::string_view Name; // kept scrambled; unscrambled only for the diagnostic text
    uint16_t Type;
    uint32_t Size;      // a number's width, a fixed text's field size, a variable field's largest content
    uint32_t IndexKind; // dblite::TDBIndexKind
    uint32_t Sequence;  // dblite::TDBSequence
};
