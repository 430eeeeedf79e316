#include "installer/entry.hpp"

int main(int argc, char** argv) {
    return installer::run_main(argc, argv);
}
