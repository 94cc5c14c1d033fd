// Entry point. The main window is not built yet; say so plainly.
#include <cstdio>

int main() {
    std::puts("Ombrivo: the main window is not built yet; nothing to show.");
    return 1;
}
