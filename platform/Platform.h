#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>

// The current account's name: on Windows the SAM-compatible form
// (DOMAIN\user); elsewhere the login name of the effective user, else $USER,
// else $LOGNAME, else empty.
QString platformAccountName();

// Blocks the calling thread; returns at once for 0 or less.
void platformSleepMs(int milliseconds);

// Whether the stream is a terminal (a console on Windows).
bool platformIsTerminal(std::FILE *stream);

// From platformCatchInterrupts on, Ctrl-C and a request to terminate (SIGINT
// and SIGTERM; on Windows the console's Ctrl-C, Ctrl-Break and close events)
// no longer end the process: they only set a flag that
// platformInterruptRequested reads, so that work in progress can end
// cleanly. platformDefaultInterrupts restores the default: the process ends
// at once.
void platformCatchInterrupts();
void platformDefaultInterrupts();
bool platformInterruptRequested();

// How to start a batch file: always directly. Windows runs it through the
// command interpreter itself; elsewhere it must be an executable script.
void platformBatchCommand(const QString &batchPath, const QStringList &arguments, QString &program,
                          QStringList &programArguments);
