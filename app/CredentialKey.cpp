#include "app/CredentialKey.h"

#include <QDir>
#include <QFile>

const char kCredentialKeyVariable[] = "ZORVA_CREDENTIAL_KEY";
const char kCredentialKeyFileName[] = "credential.key";

namespace {

constexpr int kCredentialKeyLength = 64;
// More than any key line needs; a longer first line is not a key anyway.
constexpr qint64 kMaximumLineLength = 4096;

// The trimmed first line of the key file; empty when it is missing or cannot
// be read.
QByteArray readKeyFileLine(const QString &toolDirectory)
{
    QFile file(QDir(toolDirectory).filePath(QString::fromLatin1(kCredentialKeyFileName)));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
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
    if (text.size() != kCredentialKeyLength)
        return false;
    for (const char character : text) {
        const bool digit = (character >= '0' && character <= '9') || (character >= 'a' && character <= 'f')
                           || (character >= 'A' && character <= 'F');
        if (!digit)
            return false;
    }
    return true;
}

CredentialKey loadCredentialKey(const QString &toolDirectory)
{
    QByteArray value = qgetenv(kCredentialKeyVariable).trimmed();
    if (value.isEmpty())
        value = readKeyFileLine(toolDirectory);

    CredentialKey result;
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
