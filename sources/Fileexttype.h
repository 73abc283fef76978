#pragma once
// Every file is classified by its name's extension in two independent ways: its media type
// (which pool of a search it goes to) from the run's extension table, and its format code
// (which reader decodes it) from a fixed list plus the camera-RAW setting.
//
// The table is filled once, before it is published, from the shared MIME database and the
// built-in lists, each filtered by the excluded-extension settings; afterwards every thread
// reads it without a lock, and nothing writes it until it is destroyed at shut-down.
// A Linux name may hold any byte but '/' and NUL: quotes, '<', '>', '|' and control
// characters are ordinary, so taking an extension never fails.
#include "metadata/FileKind.h"

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

// Media types as the table gives them; 0 to 3 also number a search's pools.
namespace media {
constexpr uint8_t kAnyFile = 0; // the identical mode's pool; never given by the table
constexpr uint8_t kImage = 1;
constexpr uint8_t kVideo = 2;
constexpr uint8_t kAudio = 3;
constexpr uint8_t kText = 4;
constexpr uint8_t kOther = 5; // no extension, or one the table does not hold
} // namespace media

// One extension the system knows, with the kind of content it says the extension holds
// ("image", "video", "audio", "text" or anything else).
struct TRegisteredExt {
    QString Extension; // with its dot, any case
    QString PerceivedType;
};

class TFileExtType final : public IFileKinds {
public:
    // The run's table: the MIME database's extensions, then the built-in lists with the
    // camera-RAW setting, each type filtered by its excluded list ("ext|ext|").
    static std::unique_ptr<TFileExtType> Load(const QString& imageExcluded, const QString& videoExcluded,
                                              const QString& audioExcluded, const QString& textExcluded);
    // The same from a given list of registered extensions and camera-RAW list.
    TFileExtType(const std::vector<TRegisteredExt>& registered, const QString& rawExtensions,
                 const QString& imageExcluded, const QString& videoExcluded, const QString& audioExcluded,
                 const QString& textExcluded);
    TFileExtType(const TFileExtType&) = delete;
    TFileExtType& operator=(const TFileExtType&) = delete;

    // media::kOther when the name has no extension or the table lacks it.
    uint8_t GetMediaType(const QString& name) const;
    // The media readers below choose their reader by the same two codes.
    TFileKind KindOf(const QString& path) const override;
    int Count() const { return static_cast<int>(mTypes.size()); }

    // What the MIME database says of every extension it knows, in code-unit order.
    static std::vector<TRegisteredExt> RegisteredExtensions();

private:
    // Items cut at '|' and blanks; an item found anywhere in excluded is left out.
    void AddList(const QString& list, const QString& excluded, uint8_t type);

    std::map<QString, uint8_t> mTypes; // lower-case extension with its dot
};

// The extension of the last component of a name or path, dot included; empty without a dot.
QString ExtractFileExt(const QString& name);

// The format code (0 none, 2 JPEG .. 35 WAV). An argument that begins with a dot is taken as
// the extension as it stands; otherwise the name's extension is lowered first.
uint8_t GetFileExtIndex(const QString& name);
// The same against a given camera-RAW list (the setting's text otherwise).
uint8_t GetFileExtIndex(const QString& name, const QString& rawExtensions);
