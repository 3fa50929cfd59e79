#pragma once

#include "tests/support/TestSupport.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The sessions of the user in a standard workspace: the older database's and
// the current one's.
inline const QString kOldSession = "S-OLD-1";
inline const QString kCurrentSession = "S-CUR-1";

// One installation of the tool and a workspace, in a directory of its own,
// for tests that run the real executable.
class Installation
{
public:
    // tool: the executable to install, the shipped tool unless a test needs
    // the copy with test hooks (testToolPath()).
    explicit Installation(const QString &tool = builtToolPath());

    QString path(const QString &relative) const { return m_root.filePath(relative); }
    QString temp() const { return path("temp"); }
    QString workspace() const { return temp() + "/ZORVA"; }
    QString database(const QString &version) const { return workspace() + "/" + version + "/zorva.pdb"; }
    QString current() const { return database("7_6_2_0"); }

    // A database of the version written by the sample generator.
    void generate(const QString &version, const QString &flavour, const QString &user, const QString &session,
                  int nodes, const QStringList &extra = {}) const;

    // An older legacy version with four nodes of the user and two of someone
    // else, and the current version that already has the user's first node.
    void standardWorkspace(const QString &oldVersion = "6_5_0_0", const QString &flavour = "legacy") const;

    // The arguments of a run told every choice on the command line: this
    // workspace, the older version 6_5_0_0, its zorva.pdb and the user; more
    // after them.
    QStringList scriptedArguments(const QString &user, const QStringList &more = {}) const
    {
        return QStringList{"--workspace", workspace(), "--from", "6_5_0_0", "--database", "zorva.pdb", "--user", user}
               + more;
    }

    // TEMP at the installation's, and the credential key unless told not to.
    QProcessEnvironment environment(bool withKey = true) const;

    ProcessResult run(const QByteArray &input, bool withKey = true) const;

    // A run with standard error kept apart from standard output.
    ProcessResult runSeparately(const QByteArray &input, const QProcessEnvironment &environment,
                                int timeoutMs = 300000) const;

private:
    QTemporaryDir m_root;
};
