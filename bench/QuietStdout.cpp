#include "QuietStdout.h"

QuietStdout::QuietStdout() {
    // Opened now, while the original standard output is still at hand.
    report();
}
