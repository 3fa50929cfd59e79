/*
 * Builds a directory with a copy of the tool and a workspace of sample databases, and runs that
 * copy as a child process. The constructor lays out tool/bin and temp/ZORVA, standardWorkspace()
 * fills the workspace through generate(), and run() starts the copy with TEMP pointing at temp().
 * Databases therefore have to be generated before the run that is meant to find them.
 */
#include "tests/support/Installation.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

Installation::Installation(const QString &tool)
{
    EXPECT_TRUE(m_root.isValid());
    QDir().mkpath(path("tool/bin"));
    QDir().mkpath(workspace());
    EXPECT_TRUE(QFile::copy(tool, path("tool/bin/zorva-migrate" + kExecutableSuffix)));
}

void Installation::generate(const QString &version, const QString &flavour, const QString &user,
                            const QString &session, int nodes, const QStringList &extra) const
{
    QDir().mkpath(workspace() + "/" + version);
    const ProcessResult result = runProgram(
        builtSampleToolPath(),
        // The credentials of the later versions under the product's key,
        // as the product stores them.
        QStringList{"--db", database(version), "--flavour", flavour, "--user", user, "--session", session,
                    "--nodes", QString::number(nodes), "--key", kCredentialKey}
            + extra,
        QByteArray(), QProcessEnvironment::systemEnvironment());
    EXPECT_EQ(result.exitCode, 0) << str(result.output);
}

void Installation::standardWorkspace(const QString &oldVersion, const QString &flavour) const
{
    generate(oldVersion, flavour, expectedUserName(), kOldSession, 5,
             {"--other-user", "someone", "--other-session", "S-OLD-2", "--other-nodes", "2"});
    // This call has to come before the insert below: execSql() creates a missing file, so without
    // the tables made here the insert would fail on an empty database.
    generate("7_6_2_0", "current", expectedUserName(), kCurrentSession, 1,
             {"--other-user", "someone", "--other-session", "S-CUR-2"});
    // A current node with another id but the address of the user's second
    // old node: only ids make duplicates.
    execSql(current(), "INSERT INTO CNodeData (node_id_h_STRING, ip_h_STRING, type_h_LONGLONG,"
                       " node_session_h_STRING) VALUES ('elsewhere', '10.0.0.2', 1001, 'S-CUR-1');");
}

QProcessEnvironment Installation::environment(bool withKey) const
{
    QProcessEnvironment environment = environmentWithTemp(temp());
    if (withKey)
        environment.insert("ZORVA_CREDENTIAL_KEY", kCredentialKey);
    return environment;
}

ProcessResult Installation::run(const QByteArray &input, bool withKey) const
{
    return runProgram(path("tool/bin/zorva-migrate" + kExecutableSuffix), {}, input, environment(withKey));
}

// The caller's environment is used as it stands, so TEMP and the key have to be in it already, for
// instance from environment(). The empty QString leaves the child in the test's own working
// directory.
ProcessResult Installation::runSeparately(const QByteArray &input, const QProcessEnvironment &environment,
                                          int timeoutMs) const
{
    return runProgram(path("tool/bin/zorva-migrate" + kExecutableSuffix), {}, input, environment, QString(),
                      timeoutMs, false);
}
