// The codec object's audio path.
#include "audiovideo/AVcodec.h"

void TAVcodec::ProcessAudio(const QString&, const QString&, uint32_t*, TAudioStreamInfo& info, bool)
{
    info.Status = 99; // no audio decoder yet
}
