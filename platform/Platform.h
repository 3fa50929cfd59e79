#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <functional>

// The current account's name: on Windows the SAM-compatible form
// (DOMAIN\user); elsewhere the login name of the effective user, else $USER,
// else $LOGNAME, else empty.
QString platformAccountName();

// Blocks the calling thread; returns at once for 0 or less.
void platformSleepMs(int milliseconds);

// Whether the stream is a terminal (a console on Windows).
bool platformIsTerminal(std::FILE *stream);

// From platformCatchInterrupts on, Ctrl-C, a request to terminate and a
// hang-up (SIGINT, SIGTERM and SIGHUP; on Windows the console's Ctrl-C,
// Ctrl-Break and close events) no longer end the process: they only set a
// flag that platformInterruptRequested reads, so that work in progress can
// end cleanly. platformDefaultInterrupts restores the default: the process ends
// at once, after the endings below. A signal the process was started with
// ignored (under nohup, say) stays ignored.
void platformCatchInterrupts();
void platformDefaultInterrupts();
bool platformInterruptRequested();

// An action to run when an interrupt ends the process (while interrupts are
// not caught), with the signal's number (SIGINT for Ctrl-C on Windows,
// SIGTERM for its other events): on a thread of its own while the rest of
// the process goes on, then the process ends as the signal ends it. The
// newest ending runs first. The id returned takes it away again; once
// platformRemoveInterruptEnding returns, the action is not running and never
// will.
int platformAddInterruptEnding(std::function<void(int signalNumber)> ending);
void platformRemoveInterruptEnding(int id);

// How to start a batch file: always directly. Windows runs it through the
// command interpreter itself; elsewhere it must be an executable script.
void platformBatchCommand(const QString &batchPath, const QStringList &arguments, QString &program,
                          QStringList &programArguments);

// Creates the empty file path for a copy of model: with the model's
// permission bits from the first moment (never wider ones, whatever the
// umask), and, when running as the superuser, with the model's owner and
// group, so that a copy of a private file is as private as the file. False,
// with the system's reason in error, when the file exists already or cannot
// be made; then nothing is left at path.
[[nodiscard]] bool platformCreateFileLike(const QString &path, const QString &model, QString &error);

// Waits until the file's content, or the folder's list of names, is on the
// disk. False, with the system's reason in error, when the system says it is
// not. A folder cannot be synced on Windows: there it is always true.
[[nodiscard]] bool platformSyncFile(const QString &path, QString &error);
[[nodiscard]] bool platformSyncFolder(const QString &path, QString &error);

// Called with the path of every folder that platformSyncFolder syncs, before
// the sync; for a build that logs what reaches the disk when. Null: none.
void platformSetFolderSyncObserver(void (*observer)(const char *path));

// The system's reason why the file cannot be opened for reading (or, with
// forWriting, for writing), such as "Permission denied" or "Read-only file
// system"; empty when it can.
QString platformOpenError(const QString &path, bool forWriting);

// Whether another process holds a lock on any byte of [offset, offset +
// length) of the file, as SQLite's locks are taken; false when it does not,
// or when the file cannot be opened. Nothing is locked or written: on POSIX
// systems the lock is only asked about; on Windows it is taken and given back
// at once.
bool platformRangeLocked(const QString &path, qint64 offset, qint64 length);

// What the path names when it is there but is not a regular file, through
// symbolic links: "a FIFO", "a folder", "a device", "a socket" or "a file of
// another kind"; empty for a regular file and for a path where nothing is.
// Only asked of the file system: nothing is opened, so a FIFO cannot block.
QString platformIrregularFileKind(const QString &path);

// Up to size bytes from the start of a regular file; empty when the file is
// missing, cannot be read or is not a regular file. Opened so that the open
// itself cannot block (a FIFO put in the file's place after it was looked at).
QByteArray platformRegularFileHead(const QString &path, qint64 size);

// The system's reason why the account running the tool cannot write the file
// or folder (create and remove files in it, for a folder); empty when it can.
QString platformWriteAccessError(const QString &path);

// Whether the two paths name the same file (the same device and inode on
// POSIX systems, the same volume and file index on Windows), through links of
// either kind; false when either does not exist.
bool platformSameFile(const QString &first, const QString &second);

// The system's reason why the account running the tool cannot list the
// folder or reach the files in it (no read or no search permission), such as
// "Permission denied"; empty when it can.
QString platformFolderReadError(const QString &path);
