// kavro_nightly_inject: kavro-nightly over the injecting host (injecting_host.h), which counts
// its calls and, for the tests alone, fails or dies at a chosen one.
#include "injecting_host.h"
#include "nightly/nightly.h"

int main(int argc, char** argv) {
    kavro::testhost::install_injecting_host();
    kavro::nightly::run_program(argc, argv);
}
