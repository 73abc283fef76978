#include "sources/Wpd.h"

bool IsWpdPath(const QString& path)
{
    return path.startsWith(kWpdPrefix);
}
