#pragma once

#include <QByteArray>
#include <QString>

// The file that --report names, and whether a report may be written there.
// A report never destroys a file: it goes where no file is, or over an
// earlier report of this tool, and never over a database of the run,
// however that is named (another path, a link, a hard link).
class ReportFile
{
public:
    explicit ReportFile(QString path);

    const QString &path() const { return m_path; }

    // Whether the report's path names the file other names: where both
    // exist, the same file to the system (device and inode), also through
    // links; otherwise the same absolute path.
    bool isSameFileAs(const QString &other) const;
    // Why no report may be written at the path: a folder, or an existing
    // file that is not a report of this tool (any other kind of file, one
    // that cannot be read). Empty when one may.
    QString refusal() const;

    // Whether the bytes are a report of this tool: a JSON object whose
    // "tool" is "zorva-migrate".
    static bool isReport(const QByteArray &bytes);

private:
    QString m_path;
};
