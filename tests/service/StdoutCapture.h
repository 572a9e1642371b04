#pragma once

#include <QByteArray>

#include <cstdio>
#include <unistd.h>

// Sends this process's standard output into a temporary file until finish(). Assert only
// after finish(): QTest writes its own messages to standard output too.
class StdoutCapture {
public:
    StdoutCapture()
        : m_file(std::tmpfile()) {
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        if (m_file)
            ::dup2(::fileno(m_file), STDOUT_FILENO);
    }

    ~StdoutCapture() { finish(); }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    QByteArray finish() {
        if (m_saved < 0)
            return m_text;
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
        m_saved = -1;
        if (m_file) {
            std::rewind(m_file);
            char buffer[4096];
            size_t n = 0;
            while ((n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0)
                m_text.append(buffer, int(n));
            std::fclose(m_file);
            m_file = nullptr;
        }
        return m_text;
    }

private:
    std::FILE* m_file;
    int m_saved = -1;
    QByteArray m_text;
};
