#pragma once

#include <QString>
#include <QStringList>

// Every node that the report of a real run (--report) says was migrated,
// compared with its source by the comparison --verify makes (GraphComparison):
// one line per difference or missing node, empty when the current database
// holds each node as the migration makes it of the older database's.
// reencrypted: whether the run re-encrypted the credentials (a legacy source),
// under kCredentialKey.
QStringList migratedGraphDifferences(const QString &reportPath, bool reencrypted);
