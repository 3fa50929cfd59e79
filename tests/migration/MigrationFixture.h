#pragma once

#include "db/CDBDatabase.h"
#include "db/CDBTransaction.h"
#include "db/DbMessages.h"
#include "migration/ClassStructureCache.h"
#include "migration/GraphWriter.h"
#include "migration/MigrationOutput.h"
#include "migration/NodeConverter.h"
#include "migration/NodeSaver.h"
#include "migration/RecordReader.h"
#include "migration/SessionNodeReader.h"
#include "persistence/CHIntent.h"
#include "tests/migration/RecordingOutput.h"
#include "tests/support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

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

// The node as the run lists it to be written: the graph itself, held whole.
inline ListedNode listedWhole(const HSharedPtr &node, qsizetype listedAt = -1)
{
    ListedNode listed;
    bool ok = false;
    listed.ip = node->getString("ip", ok);
    listed.nodeId = node->getString("node_id", ok);
    listed.type = node->getInt("type", listed.hasType);
    listed.listedAt = listedAt;
    listed.graph = node;
    return listed;
}

inline ListedNodes listedWhole(const HIntentList &nodes)
{
    ListedNodes listed;
    for (const HSharedPtr &node : nodes)
        listed.append(listedWhole(node, listed.size()));
    return listed;
}

// A temporary database, and the record classes working on it: its structure
// cache, a reader of its records, of its sessions and nodes, a writer and a
// saver into it.
class MigrationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        useDatabase(QStringLiteral("test.pdb"));
    }

    // A saver that re-encrypts credentials under the key, as for a migration
    // from a version that stored them in the weak form.
    void reencryptCredentials(const QByteArray &key) { makeSaver(CredentialPolicy{true, key}); }

    // A database file in the temporary directory, in WAL mode, and new
    // record classes on it.
    void useDatabase(const QString &name)
    {
        m_path = m_dir.filePath(name);
        execSql(m_path, "SELECT 1;");
        const std::size_t printedBefore = m_output.text().size();
        EXPECT_TRUE(database().enableWal());
        EXPECT_EQ(m_output.text().substr(printedBefore), "");
        m_structures = std::make_unique<ClassStructureCache>(m_output);
        m_records = std::make_unique<RecordReader>(*m_structures, m_output);
        m_reader = std::make_unique<SessionNodeReader>(database(), *m_structures, m_output);
        m_writer = std::make_unique<GraphWriter>(m_output);
        makeSaver({});
    }

    void makeSaver(const CredentialPolicy &credentials)
    {
        m_converter = std::make_unique<NodeConverter>(*m_structures, m_output, credentials);
        m_saver = std::make_unique<NodeSaver>(database(), *m_structures, m_output, credentials);
    }

    // The database's texts join the record classes' lines in m_output.
    CDBDatabase database() const { return CDBDatabase::writable(m_path, m_output.policy()); }
    ConnectionPtr connection() { return database().connect(); }

    // The nodes of those sessions, as readNodes lists them in that form, as
    // graphs: the node itself (Whole), its graph unpacked (Packed), or an
    // object with the members the run shows and compares (Summary).
    bool readNodes(const QStringList &sessionIds, HIntentList &list, NodeForm form = NodeForm::Whole,
                   HIntentList *unreadable = nullptr)
    {
        ListedNodes listed;
        ListedNodes notWhole;
        const bool ok = m_reader->readNodes(sessionIds, listed, form, unreadable ? &notWhole : nullptr);
        for (const ListedNode &node : listed)
            list.append(graphOf(node));
        for (const ListedNode &node : notWhole)
            unreadable->append(graphOf(node));
        return ok;
    }
    bool readNodes(const QString &sessionId, HIntentList &list) { return readNodes(QStringList{sessionId}, list); }

    static HSharedPtr graphOf(const ListedNode &node)
    {
        if (HSharedPtr graph = node.wholeGraph())
            return graph;
        HSharedPtr summary(new CHIntent);
        summary->setClassName("CNodeData");
        summary->setString("ip", node.ip);
        if (node.hasType)
            summary->setLongLong("type", qlonglong(node.type));
        summary->setString("node_id", node.nodeId);
        return summary;
    }

    // Writes the graph in a transaction of its own, as the run writes a
    // node: rolled back when anything failed.
    std::optional<qint64> insertInTransaction(const HSharedPtr &object, const ConnectionPtr &connection)
    {
        CDBTransaction transaction(connection);
        if (!transaction.begin())
            return std::nullopt;
        const std::optional<qint64> id = m_writer->insertRecord(object, connection, -1, QString());
        if (!id || !transaction.commit())
            return std::nullopt;
        return id;
    }

    QTemporaryDir m_dir;
    QString m_path;
    RecordingOutput m_output;
    std::unique_ptr<ClassStructureCache> m_structures;
    std::unique_ptr<RecordReader> m_records;
    std::unique_ptr<SessionNodeReader> m_reader;
    std::unique_ptr<GraphWriter> m_writer;
    std::unique_ptr<NodeConverter> m_converter;
    std::unique_ptr<NodeSaver> m_saver;
    HIntentList m_sessions;
};
