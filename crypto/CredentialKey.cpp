#include "crypto/CredentialKey.h"

#include "crypto/HexDigits.h"

#include "platform/ShownPath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

const char kCredentialKeyVariable[] = "ZORVA_CREDENTIAL_KEY";
const char kCredentialKeyFileName[] = "credential.key";

namespace {

constexpr int kCredentialKeyLength = 64;
// More than any key line needs; a longer first line is not a key anyway.
constexpr qint64 kMaximumLineLength = 4096;
// More than any key file needs.
constexpr qint64 kMaximumFileSize = 65536;

// The trimmed first line of the key file; empty when it is missing or cannot
// be read (then warning says why, when the file exists).
//
// Only a regular file (or a link to one) of a key file's size is opened:
// opening a FIFO blocks until some other program writes to it, and a device
// may never end a line.
QByteArray readKeyFileLine(const QString &toolDirectory, QString &warning)
{
    const QString path = QDir(toolDirectory).filePath(QString::fromLatin1(kCredentialKeyFileName));
    const QFileInfo info(path);
    if (!info.exists())
        return QByteArray();
    const QString shown = shownPath(info.absoluteFilePath());
    if (!info.isFile()) {
        warning = QStringLiteral("Warning :: The credential key file %1 is not read: it is not a regular file")
                      .arg(shown);
        return QByteArray();
    }
    if (info.size() > kMaximumFileSize) {
        warning = QStringLiteral("Warning :: The credential key file %1 is not read: it is larger than %2 bytes")
                      .arg(shown)
                      .arg(kMaximumFileSize);
        return QByteArray();
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        warning = QStringLiteral("hint: the credential key file %1 exists but cannot be read: %2")
                      .arg(shown, file.errorString());
        return QByteArray();
    }
    QByteArray line = file.readLine(kMaximumLineLength);
    file.close();
    // Editors on Windows like to start a text file with a byte order mark.
    if (line.startsWith("\xEF\xBB\xBF"))
        line.remove(0, 3);
    return line.trimmed();
}

} // namespace

bool isValidCredentialKey(const QByteArray &text)
{
    return text.size() == kCredentialKeyLength && isHexDigits(text);
}

CredentialKey loadCredentialKey(const QString &toolDirectory, const QByteArray &variableValue)
{
    CredentialKey result;
    QByteArray value = variableValue.trimmed();
    if (value.isEmpty())
        value = readKeyFileLine(toolDirectory, result.warning);

    if (value.isEmpty()) {
        result.status = CredentialKey::Status::Absent;
    } else if (isValidCredentialKey(value)) {
        result.status = CredentialKey::Status::Valid;
        result.key = value;
    } else {
        result.status = CredentialKey::Status::Invalid;
    }
    return result;
}
