#pragma once

#include <QByteArray>
#include <QString>

// Asks the system to start writing the changed pages of a file to the disk,
// without waiting for them. A later sync of the file then finds most of them
// written already, so the disk works while the program goes on. It changes
// nothing about what is on the disk when: only a sync says that. Where the
// system has no such request (Windows), or the file cannot be opened, start
// does nothing.
class FileWriteBack
{
public:
    explicit FileWriteBack(const QString &path);
    ~FileWriteBack();
    FileWriteBack(const FileWriteBack &) = delete;
    FileWriteBack &operator=(const FileWriteBack &) = delete;

    // Opens the file on the first call (read-only; it is never created) and
    // asks for its changed pages to be written.
    void start();

private:
    QByteArray m_path;
    int m_descriptor = -1;
};
