// Run right after Wine's first start: when this fails, Wine cannot run mingw programs at all,
// and the boundary run's result would say nothing about the plug-in.
#include <cstdio>

int main() {
    std::puts("wine runs mingw programs");
    return 0;
}
