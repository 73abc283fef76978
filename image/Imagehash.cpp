#include "image/Imagehash.h"

TImageHash::TImageHash(int32_t n)
{
    Init(n);
    Grid.Resize(n, n);
}
