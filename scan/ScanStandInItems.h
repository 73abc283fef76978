#pragma once
// Stand-ins for what the scan item takes from its neighbours until they are built: the video
// sampling plan and the media properties reader.
#include "platform/DateTime.h"

#include <QString>

#include <cstdint>
#include <functional>

// The frame-sampling plan of a video of a duration.
struct TSamplingPlan {
    uint32_t DurationMs = 0;
};

// The media properties of a local file by property flags; false when none could be read.
struct TMediaProperties {
    FILETIME CaptureTime = 0;
    float Latitude = -32768.0f;
    float Longitude = -32768.0f;
    int16_t Altitude = -32768;
    QString CameraModel, CameraSerial, Title, Album, Artist;
};
using TMediaPropertiesReader = std::function<bool(const QString& path, uint32_t flags, TMediaProperties& out)>;
// The run's reader; none until the metadata readers are built.
void SetMediaPropertiesReader(TMediaPropertiesReader reader);
const TMediaPropertiesReader& GetMediaPropertiesReader();
