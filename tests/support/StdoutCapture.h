#pragma once

#include <QByteArray>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// Sends this process's standard output into a temporary file (Keep::Text) or nowhere
// (Keep::Nothing) until finish(). Assert only after finish(): QTest writes its own messages
// to standard output too. original() is the standard output from before, for a program's
// own report while the rest is silenced.
class StdoutCapture {
public:
    enum class Keep { Text, Nothing };

    explicit StdoutCapture(Keep keep = Keep::Text)
        : m_file(keep == Keep::Text ? std::tmpfile() : std::fopen("/dev/null", "w")) {
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        if (m_file)
            ::dup2(::fileno(m_file), STDOUT_FILENO);
        if (keep == Keep::Nothing) {
            std::fclose(m_file);
            m_file = nullptr;
        }
    }

    ~StdoutCapture() {
        finish();
        if (m_original)
            std::fclose(m_original);
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Restores standard output; what was written meanwhile (nothing for Keep::Nothing).
    QByteArray finish() {
        if (m_saved < 0)
            return m_text;
        std::fflush(stdout);
        if (m_original)
            std::fflush(m_original);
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

    // A stream on the standard output from before; stays usable after finish().
    std::FILE* original() {
        if (!m_original && m_saved >= 0)
            m_original = ::fdopen(::dup(m_saved), "w");
        return m_original;
    }

private:
    std::FILE* m_file;
    std::FILE* m_original = nullptr;
    int m_saved = -1;
    QByteArray m_text;
};
