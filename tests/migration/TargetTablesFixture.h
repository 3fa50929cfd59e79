#pragma once

#include "tests/migration/MigrationFixture.h"

#include "persistence/CHIntent.h"

// A target (current) database and a node as read from an older one, shared
// by the tests of converting and of saving: the target's node table has added
// `description`, dropped `legacy_note` and turned `weight` into text.
class TargetTablesFixture : public MigrationTest
{
protected:
    void SetUp() override
    {
        MigrationTest::SetUp();
        execSql(m_path,
                classTable("CNodeData",
                           "node_id_h_STRING TEXT, ip_h_STRING TEXT, big_h_LONGLONG INTEGER, weight_h_STRING TEXT,"
                           " username_h_STRING TEXT, password_h_STRING TEXT,"
                           " description_h_STRING TEXT, on_h_BOOL TEXT, ids_h_INTLIST TEXT,"
                           " federation_h_HINTENT TEXT, install_sets_h_HINTENTLIST TEXT")
                    + classTable("CFederationNodeData", "username_h_STRING TEXT, password_h_STRING TEXT")
                    + classTable("CInstallSet", "name_h_STRING TEXT, Password_h_STRING TEXT") + linkTable("CNodeData"));
    }

    // A node as read from an older database.
    HSharedPtr sourceNode(const QString &ip, bool withFederation)
    {
        HSharedPtr node(new CHIntent);
        node->setClassName("CNodeData");
        node->setLongLong("h_id", qlonglong(41));
        node->setLongLong("attachable_id", qlonglong(3));
        node->setString("attachable_type", "COld");
        node->setString("created_at", "Jan-01-2001 01:01:01:001 am");
        node->setString("update_at", "Jan-01-2001 01:01:01:001 am");
        node->setString("node_id", "id-" + ip);
        node->setString("ip", ip);
        node->setLongLong("big", qlonglong(1) << 40);
        node->setDouble("weight", 2.5);
        node->setString("username", "admin");
        node->setString("password", "736563726574"); // "secret" in the older hex form
        node->setString("legacy_note", "dropped");
        node->setBool("on", true);
        node->setIntList("ids", {7, qlonglong(1) << 40});
        if (withFederation) {
            HSharedPtr federation(new CHIntent);
            federation->setClassName("CFederationNodeData");
            federation->setLongLong("h_id", qlonglong(9));
            federation->setString("username", "feduser");
            federation->setString("password", "66656473656372657400ff"); // "fedsecret", then a zero byte
            node->setReference("federation", federation);
        } else {
            node->setReference("federation", HSharedPtr(new CHIntent)); // never filled
        }
        HSharedPtr set(new CHIntent);
        set->setClassName("CInstallSet");
        set->setString("name", "set-" + ip);
        set->setString("Password", "736563726574"); // only the exact names are credentials
        node->setReferenceList("install_sets", {set});
        return node;
    }
};
