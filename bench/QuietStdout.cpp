#include "QuietStdout.h"

#include <fcntl.h>
#include <unistd.h>

QuietStdout::QuietStdout() {
    std::fflush(stdout);
    m_savedFd = ::dup(STDOUT_FILENO);
    const int reportFd = ::dup(STDOUT_FILENO);
    m_report.reset(::fdopen(reportFd, "w"));
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
}

QuietStdout::~QuietStdout() {
    std::fflush(stdout);
    m_report.reset();
    if (m_savedFd >= 0) {
        ::dup2(m_savedFd, STDOUT_FILENO);
        ::close(m_savedFd);
    }
}
