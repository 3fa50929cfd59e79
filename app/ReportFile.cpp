#include "app/ReportFile.h"

#include "app/Texts.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <system_error>

namespace {

// A report of a very large run is a few megabytes; a file much larger than
// any report is not read to find out.
constexpr qint64 kLargestReport = qint64(256) * 1024 * 1024;

std::filesystem::path nativePath(const QString &path)
{
    return std::filesystem::path(QDir::toNativeSeparators(path).toStdU16String());
}

// The absolute path with its existing folder's links resolved, for a file
// that does not exist (yet).
QString resolvedPath(const QString &path)
{
    const QFileInfo info(path);
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? QDir::cleanPath(info.absoluteFilePath())
                            : QDir(folder).absoluteFilePath(info.fileName());
}

} // namespace

ReportFile::ReportFile(QString path)
    : m_path(std::move(path))
{
}

bool ReportFile::isSameFileAs(const QString &other) const
{
    // Two files that exist are one when the system says so (a hard link, a
    // symbolic link); a report not written yet is one with the path its
    // name resolves to.
    if (platformSameFile(m_path, other))
        return true;
#ifdef Q_OS_WIN
    return resolvedPath(m_path).compare(resolvedPath(other), Qt::CaseInsensitive) == 0;
#else
    return resolvedPath(m_path) == resolvedPath(other);
#endif
}

QString ReportFile::refusal() const
{
    std::error_code error;
    // Links are followed: what matters is the file a write would replace.
    const std::filesystem::file_status status = std::filesystem::status(nativePath(m_path), error);
    if (status.type() == std::filesystem::file_type::not_found)
        return QString();
    if (status.type() == std::filesystem::file_type::directory)
        return Texts::reportIsAFolder();
    // A FIFO or a device could block the read, and is no earlier report.
    if (status.type() != std::filesystem::file_type::regular)
        return Texts::reportIsNotARegularFile();
    QFile file(m_path);
    if (file.size() > kLargestReport)
        return Texts::reportIsNoReport();
    if (!file.open(QIODevice::ReadOnly))
        return Texts::reportUnreadable(file.errorString());
    if (!isReport(file.readAll()))
        return Texts::reportIsNoReport();
    return QString();
}

bool ReportFile::isReport(const QByteArray &bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    return error.error == QJsonParseError::NoError && document.isObject()
           && document.object().value(QStringLiteral("tool")) == QJsonValue(Texts::kToolName);
}
