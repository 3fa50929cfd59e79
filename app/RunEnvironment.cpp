/*
 * Gathers the folder, account and variables of the process into one value, from which the
 * credential key and its file are then found.
 */
#include "app/RunEnvironment.h"

#include "platform/Platform.h"

#include <QCoreApplication>
#include <QDir>

CredentialKey RunEnvironment::credentialKey() const
{
    return loadCredentialKey(toolFolder, environment.value(QString::fromLatin1(kCredentialKeyVariable)).toUtf8());
}

QString RunEnvironment::credentialKeyFile() const
{
    return QDir::toNativeSeparators(QDir(toolFolder).filePath(QString::fromLatin1(kCredentialKeyFileName)));
}

// Needs the QCoreApplication to exist, as applicationDirPath() depends on it. The product's waits
// and the two lock times keep their defaults.
RunEnvironment RunEnvironment::ofThisProcess()
{
    RunEnvironment environment;
    environment.toolFolder = QCoreApplication::applicationDirPath();
    environment.accountName = platformAccountName();
    environment.environment = QProcessEnvironment::systemEnvironment();
    return environment;
}
