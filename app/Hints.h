#pragma once

#include <QString>
#include <QStringList>

// The lines on standard error that tell an administrator what to do next,
// where the dialogue's own message leaves it unclear. Paths in them are
// shown with shownPath, ready to paste into a shell.

// A statement has waited a while for a lock on databasePath.
QString lockWaitNotice(const QString &databasePath);

// The product's batch file at batchPath could not be started; reason is the
// system's. Tells a missing file from one that is there but cannot run.
QString batchFileHint(const QString &batchPath, const QString &reason);

// Standard input ended at a menu: the options that answer the menus, with
// what this one offers. versionMenu tells the version menu from the
// database menu.
QString menuInputHint(bool versionMenu, const QStringList &offer);
