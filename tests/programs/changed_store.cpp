// Writes the fixture store with the second flight of the stadium (the mound
// and the ditch of changed_collection.h) into a folder, for the screenshot
// scripts that show two flights compared.
//
//   changed_store <folder>
#include <cstdio>
#include <exception>

#include "changed_collection.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: changed_store <folder>\n");
        return 2;
    }
    try {
        ombrivo::testing::make_store_with_changed_collection(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
