#include "tests/support/ConsoleStreams.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

// The whole file behind a stream, from its start, whatever the stream's
// position; without what the stream still buffers.
std::string fileContents(std::FILE *stream)
{
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = pread(fileno(stream), buffer, sizeof buffer, offset);
        if (n <= 0)
            return text;
        text.append(buffer, size_t(n));
        offset += n;
    }
}

// A stream on a new temporary file that every write appends to, as to a
// pipe; the file is gone once the stream is closed.
std::FILE *appendingFile()
{
    char pattern[] = "/tmp/zorva-console-XXXXXX";
    const int fd = mkstemp(pattern);
    if (fd < 0)
        return nullptr;
    unlink(pattern);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_APPEND);
    return fdopen(fd, "a");
}

std::string fileText(std::FILE *stream)
{
    std::fflush(stream);
    return fileContents(stream);
}

} // namespace

ConsoleStreams::ConsoleStreams(const QByteArray &input, Errors errors)
{
    m_out = appendingFile();
    std::setvbuf(m_out, nullptr, _IOFBF, 1 << 16);
    // Merged, the error stream writes to the output's file, as 2>&1 makes it
    // write to the output's pipe.
    m_err = errors == Errors::Merged ? fdopen(dup(fileno(m_out)), "a") : appendingFile();
    // Unbuffered, as standard error is.
    std::setvbuf(m_err, nullptr, _IONBF, 0);
    m_in = std::tmpfile();
    std::fwrite(input.constData(), 1, size_t(input.size()), m_in);
    std::rewind(m_in);
}

ConsoleStreams::~ConsoleStreams()
{
    for (std::FILE *stream : {m_out, m_err, m_in}) {
        if (stream)
            std::fclose(stream);
    }
}

std::string ConsoleStreams::outText()
{
    return fileText(m_out);
}

std::string ConsoleStreams::errText()
{
    return fileText(m_err);
}

std::string ConsoleStreams::outTextSeen() const
{
    return fileContents(m_out);
}
