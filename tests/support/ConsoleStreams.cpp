#include "tests/support/ConsoleStreams.h"

#include <fcntl.h>
#ifdef _WIN32
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
// Windows has no pread: the position is moved and put back, which does no
// harm, since every write to these files appends.
std::string fileContents(std::FILE *stream)
{
    std::string text;
    char buffer[4096];
    const int descriptor = _fileno(stream);
    const __int64 saved = _lseeki64(descriptor, 0, SEEK_CUR);
    _lseeki64(descriptor, 0, SEEK_SET);
    for (;;) {
        const int n = _read(descriptor, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, size_t(n));
    }
    _lseeki64(descriptor, saved, SEEK_SET);
    return text;
}

// The test program's own folder: the system's folder for temporary files
// follows TEMP and TMP, which tests change, and may leave unset, while they
// use a console.
const char *temporaryFolder()
{
    static const std::string folder = [] {
        char path[MAX_PATH + 1] = {};
        const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
        std::string program(path, length <= MAX_PATH ? length : 0);
        return program.substr(0, program.find_last_of("\\/") + 1);
    }();
    return folder.c_str();
}

// A stream on a new temporary file that every write appends to; the system
// removes the file once its last descriptor is closed. Binary, so that the
// text is what the console wrote, without carriage returns added.
std::FILE *appendingFile()
{
    // Named here rather than by _tempnam, which follows TMP wherever a test
    // has pointed it.
    static std::atomic<unsigned> made {0};
    const std::string name = std::string(temporaryFolder()) + "zorva-console-" + std::to_string(GetCurrentProcessId())
                             + "-" + std::to_string(made++);
    const int fd = _open(name.c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_APPEND | _O_BINARY | _O_TEMPORARY,
                         _S_IREAD | _S_IWRITE);
    return fd >= 0 ? _fdopen(fd, "ab+") : nullptr;
}
#else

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
#endif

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
#ifdef _WIN32
    m_err = errors == Errors::Merged ? _fdopen(_dup(_fileno(m_out)), "ab") : appendingFile();
#else
    m_err = errors == Errors::Merged ? fdopen(dup(fileno(m_out)), "a") : appendingFile();
#endif
    // Unbuffered, as standard error is.
    std::setvbuf(m_err, nullptr, _IONBF, 0);
#ifdef _WIN32
    // Windows' tmpfile makes its file in the drive's root folder, which an
    // ordinary account may not write.
    m_in = appendingFile();
#else
    m_in = std::tmpfile();
#endif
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
