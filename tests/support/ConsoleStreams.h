#pragma once

#include <QByteArray>

#include <cstdio>
#include <string>

// Streams for a console under test, in place of the process's own: the
// output and the error stream each in a temporary file of its own, or both
// in one (as a shell's 2>&1 makes them), and the input read from given
// bytes. The output is fully buffered, as on a pipe or a file, so that a
// missing flush shows in the merged order.
class ConsoleStreams
{
public:
    enum class Errors { Apart, Merged };

    explicit ConsoleStreams(const QByteArray &input = QByteArray(), Errors errors = Errors::Apart);
    ~ConsoleStreams();
    ConsoleStreams(const ConsoleStreams &) = delete;
    ConsoleStreams &operator=(const ConsoleStreams &) = delete;

    std::FILE *out() const { return m_out; }
    std::FILE *err() const { return m_err; }
    std::FILE *in() const { return m_in; }

    // Everything written to the output so far (with the error stream's
    // lines where they landed, when merged); flushes first.
    std::string outText();
    // Everything written to the error stream so far, when kept apart.
    std::string errText();
    // What the output's reader could see so far: only what was flushed.
    std::string outTextSeen() const;

private:
    std::FILE *m_out = nullptr;
    std::FILE *m_err = nullptr;
    std::FILE *m_in = nullptr;
};
