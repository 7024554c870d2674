#include "driver/run.h"

// The command line is ignored.
int main() {
    kavro::driver::run_utility();
}
