// Routes that have no decoder yet: the item is skipped for this search only.
#include "image/ScanFileImage.h"

#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "scan/ScanItem.h"

namespace {
constexpr QLatin1String kSourceUnit("ScanFileImage");

[[noreturn]] void NoRoute(const char* function, TScanItem* item)
{
    throw ExceptionEx(kSourceUnit, __LINE__, QString::fromUtf8(function),
                      QStringLiteral("File skipped: Cannot be processed!"), llInfoData,
                      item ? TScanItem::ToLogText(item) : QString(), -1);
}
} // namespace

void TScanFileImageTh::File2HashMethod_Thumbnail2Image(TScanItem* item) { NoRoute("File2HashMethod_Thumbnail2Image", item); }
void TScanFileImageTh::File2HashMethod_LibAvCodec(TScanItem* item) { NoRoute("File2HashMethod_LibAvCodec", item); }
