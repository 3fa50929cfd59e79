#pragma once

#include <QString>

// The names the product's databases give their classes (each class is a table
// of that name, its links a table named after it with "_polymorphic") and the
// members the migration reads or sets by name. Written once here so that the
// reader, the writer and the driver cannot disagree on a spelling.
namespace SchemaNames {

// Classes.
inline const QString kSessionClass = QStringLiteral("CSessionData");
inline const QString kNodeClass = QStringLiteral("CNodeData");
inline const QString kSettingsClass = QStringLiteral("CNodeSettings");
inline const QString kInstallSetClass = QStringLiteral("CInstallSet");
inline const QString kPlaceHolderClass = QStringLiteral("CNodeSpecificDataPlaceHolder");
inline const QString kFederationClass = QStringLiteral("CFederationNodeData");

// The table of a class's links to its children: "<class>_polymorphic", one
// row per link, with these columns.
inline QString linkTable(const QString &className)
{
    return className + QStringLiteral("_polymorphic");
}
inline const QString kLinkParentIdColumn = QStringLiteral("parent_id");
inline const QString kLinkChildIdColumn = QStringLiteral("child_id");
inline const QString kLinkChildTypeColumn = QStringLiteral("child_type");
inline const QString kLinkChildNameColumn = QStringLiteral("child_name");

// The bookkeeping members every object carries besides its id: the id and
// class of the object it is attached to, and when it was made and changed.
inline const QString kAttachableIdMember = QStringLiteral("attachable_id");
inline const QString kAttachableTypeMember = QStringLiteral("attachable_type");
inline const QString kCreatedAtMember = QStringLiteral("created_at");
inline const QString kUpdatedAtMember = QStringLiteral("update_at");

// Every object's id: the member and the column that stores it.
inline const QString kIdMember = QStringLiteral("h_id");
inline const QString kIdColumn = QStringLiteral("h_id_h_LONGLONG");

// Members of a session.
inline const QString kUserNameMember = QStringLiteral("username");
inline const QString kSessionIdMember = QStringLiteral("sessionId");

// Members of a node.
inline const QString kIpMember = QStringLiteral("ip");
inline const QString kTypeMember = QStringLiteral("type");
inline const QString kNodeIdMember = QStringLiteral("node_id");
inline const QString kNodeSessionMember = QStringLiteral("node_session");
inline const QString kBaselinesMember = QStringLiteral("baselines");

// The credential member of a migrated node's children (besides username).
inline const QString kPasswordMember = QStringLiteral("password");

} // namespace SchemaNames
