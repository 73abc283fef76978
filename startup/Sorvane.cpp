// The program's entry point.
#include <cstdio>

int main()
{
    std::fprintf(stderr, "Sorvane has no window yet.\n");
    return 1;
}
