#pragma once
// Stand-in for what the scan item takes from its neighbours until it is built: the media
// properties reader.
#include "metadata/MediaInfo.h"
#include "platform/DateTime.h"

#include <QString>

#include <cstdint>
#include <functional>

// The media properties of a local file by property flags (TMediaPropertyFlags) into a cleared
// record; false when none could be read.
using TMediaPropertiesReader = std::function<bool(const QString& path, uint32_t flags, TMediaInfo& out)>;
// The run's reader; none until the metadata readers are built.
void SetMediaPropertiesReader(TMediaPropertiesReader reader);
const TMediaPropertiesReader& GetMediaPropertiesReader();
