#pragma once

#include "support/StdoutCapture.h"

#include <cstdio>

// The job prints every batch and every reply to standard output. While one of
// these lives, that output goes nowhere and the benchmark writes its own
// figures to report(), the original standard output.
class QuietStdout {
public:
    QuietStdout();

    std::FILE* report() { return m_capture.original(); }

private:
    StdoutCapture m_capture{StdoutCapture::Keep::Nothing};
};
