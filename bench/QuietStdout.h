#pragma once

#include <cstdio>
#include <memory>

// The job prints every batch and every reply to standard output. While one of
// these lives, that output goes to /dev/null and the benchmark writes its own
// figures to report(), the original standard output.
class QuietStdout {
public:
    QuietStdout();
    ~QuietStdout();
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

    std::FILE* report() const { return m_report.get(); }

private:
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, Closer> m_report;
    int m_savedFd = -1;
};
