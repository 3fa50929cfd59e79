#pragma once

#include <QString>
#include <QStringList>

// The current account's name: on Windows the SAM-compatible form
// (DOMAIN\user); elsewhere the login name of the effective user, else $USER,
// else $LOGNAME, else empty.
QString platformAccountName();

// Blocks the calling thread; returns at once for 0 or less.
void platformSleepMs(int milliseconds);

// How to start a batch file: always directly. Windows runs it through the
// command interpreter itself; elsewhere it must be an executable script.
void platformBatchCommand(const QString &batchPath, const QStringList &arguments, QString &program,
                          QStringList &programArguments);
