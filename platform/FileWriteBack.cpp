/*
 * Keeps one read-only descriptor from the first successful open until the destructor, and requests
 * write-back of the whole file through it.
 */
#include "platform/FileWriteBack.h"

#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <unistd.h>
#endif

FileWriteBack::FileWriteBack(const QString &path)
    : m_path(path.toUtf8())
{
}

FileWriteBack::~FileWriteBack()
{
#ifdef Q_OS_LINUX
    if (m_descriptor >= 0)
        ::close(m_descriptor);
#endif
}

void FileWriteBack::start()
{
#ifdef Q_OS_LINUX
    // A failed open leaves the descriptor negative, so the next call tries again.
    if (m_descriptor < 0)
        m_descriptor = ::open(m_path.constData(), O_RDONLY | O_CLOEXEC);
    // Only a request: a file system that refuses it loses nothing.
    if (m_descriptor >= 0)
        static_cast<void>(::sync_file_range(m_descriptor, 0, 0, SYNC_FILE_RANGE_WRITE));
#endif
}
