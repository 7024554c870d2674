// kavro-nightly: the program on the host's own platform.
#include "nightly/nightly.h"

int main(int argc, char** argv) {
    kavro::nightly::run_program(argc, argv);
}
