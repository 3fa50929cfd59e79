#pragma once

#include "migration/CMigrationEngine.h"
#include "migration/MigrationOutput.h"
#include "db/CDBConnectionPool.h"
#include "tests/support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

// Bookkeeping columns every class table carries; h_id is the row id.
inline std::string bookkeepingColumns()
{
    return "h_id_h_LONGLONG INTEGER PRIMARY KEY, attachable_id_h_LONGLONG INTEGER, "
           "attachable_type_h_STRING TEXT, created_at_h_STRING TEXT, update_at_h_STRING TEXT";
}

inline std::string classTable(const std::string &name, const std::string &columns)
{
    return "CREATE TABLE \"" + name + "\" (" + bookkeepingColumns() + (columns.empty() ? "" : ", ") + columns
           + ");\n";
}

inline std::string linkTable(const std::string &owner)
{
    return "CREATE TABLE \"" + owner
           + "_polymorphic\" (parent_id INTEGER, child_id INTEGER, child_type TEXT, child_name TEXT);\n";
}

// The node classes of a small product database, written with plain SQL.
inline std::string nodeSchema(const std::string &extraNodeColumns = "")
{
    return classTable("CSessionData", "username_h_STRING TEXT, sessionId_h_STRING TEXT")
           + classTable("CNodeData",
                        "node_id_h_STRING TEXT, ip_h_STRING TEXT, type_h_LONGLONG INTEGER, "
                        "node_session_h_STRING TEXT, username_h_STRING TEXT, password_h_STRING TEXT, "
                        "baselines_h_STRINGLIST TEXT, settings_h_HINTENT TEXT, install_sets_h_HINTENTLIST TEXT, "
                        "federation_h_HINTENT TEXT"
                            + extraNodeColumns)
           + classTable("CNodeSettings", "poll_h_LONGLONG INTEGER, node_specific_data_h_HINTENT TEXT")
           + classTable("CNodeSpecificDataPlaceHolder", "data_h_STRING TEXT")
           + classTable("CInstallSet", "name_h_STRING TEXT, components_h_STRINGLIST TEXT")
           + classTable("CFederationNodeData", "federation_id_h_STRING TEXT, username_h_STRING TEXT, "
                                               "password_h_STRING TEXT")
           + linkTable("CNodeData") + linkTable("CNodeSettings");
}

// A temporary database the pool points at, and a sequence to run the record
// operations on.
// The engine's lines as the tool prints them: the dialogue's on standard
// output, the others on standard error.
class PrintingOutput : public MigrationOutput
{
public:
    void message(const QString &line) override { std::printf("%s\n", line.toUtf8().constData()); }
    void problem(const QString &line) override { std::fprintf(stderr, "%s\n", line.toUtf8().constData()); }
};

class MigrationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_engine = std::make_unique<CMigrationEngine>(CDBConnectionPool::instance(), m_output);
        useDatabase(QStringLiteral("test.pdb"));
    }

    void TearDown() override { CDBConnectionPool::instance().reset(); }

    // A new engine that re-encrypts credentials under the key, as for a
    // migration from a version that stored them in the weak form.
    void reencryptCredentials(const QByteArray &key)
    {
        m_engine = std::make_unique<CMigrationEngine>(CDBConnectionPool::instance(), m_output,
                                                      CredentialPolicy{true, key});
    }

    // Points the pool at a database file in the temporary directory.
    void useDatabase(const QString &name)
    {
        m_path = m_dir.filePath(name);
        execSql(m_path, "SELECT 1;");
        CDBConnectionPool::instance().reset();
        StdoutCapture quiet;
        CDBConnectionPool::instance().init(m_path);
        const std::string printed = quiet.text();
        EXPECT_EQ(printed, "");
    }

    ConnectionPtr connection() { return CDBConnectionPool::instance().acquire(); }

    QTemporaryDir m_dir;
    QString m_path;
    PrintingOutput m_output;
    std::unique_ptr<CMigrationEngine> m_engine;
    HIntentList m_sessions;
};
