#pragma once

#include <QProcessEnvironment>
#include <QString>

#include "app/ProductRunner.h"
#include "crypto/CredentialKey.h"
#include "db/DatabasePolicy.h"

// What a run takes from outside the command line, gathered once in main: the
// driver and its steps read none of it from the process themselves, so that
// a test can run the driver in its own process with an environment of its
// own.
struct RunEnvironment
{
    // The tool's own folder: "credential.key" lies in it, and the product's
    // batch file in the folder above.
    QString toolFolder;
    // The account running the tool, as the system names it.
    QString accountName;
    // The variables the run reads (TEMP, TMP, USERPROFILE, the credential
    // key's), and those the product is started with.
    QProcessEnvironment environment;
    // How long the product is given after it is started and shut down.
    ProductRunner::Waits productWaits;
    // How long a statement waits for another program's lock, and how long
    // such a wait lasts before it is said.
    qint64 busyTimeoutMs = DatabasePolicy::kDefaultBusyTimeoutMs;
    qint64 lockNoticeAfterMs = DatabasePolicy::kDefaultLockNoticeAfterMs;

    // The credential key, from the environment's variable or else the file
    // in the tool's folder.
    CredentialKey credentialKey() const;
    // That file, as messages show it.
    QString credentialKeyFile() const;

    // This process's.
    static RunEnvironment ofThisProcess();
};
