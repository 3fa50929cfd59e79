#pragma once

#include <QHash>
#include <QString>

#include "db/CDBConnection.h"
#include "migration/CredentialPolicy.h"
#include "persistence/MemberTypes.h"

class ClassStructureCache;
class MigrationOutput;

// Turns a node graph read from the older database into a new graph shaped
// by the current database's tables, every object marked new, re-encrypting
// credentials stored in the older form when the policy asks for it.
class NodeConverter
{
public:
    // target: the structures of the current database, learned from it when
    // missing.
    NodeConverter(ClassStructureCache &target, MigrationOutput &output, CredentialPolicy credentials = {});

    // A converted graph, or none; and why none, when a value of the node was
    // the reason (empty otherwise: a class without structure or table).
    struct Conversion
    {
        HSharedPtr graph;
        QString problem;
    };
    // A new object graph shaped by the target database's tables, every
    // object marked new; none when a class has no structure and no table,
    // or a credential cannot be converted.
    Conversion convertRecord(const HSharedPtr &source, const ConnectionPtr &connection);
    // Re-encrypts a credential stored in the older form, in place. Why not,
    // for a password whose stored form cannot be decoded: its node must not
    // be written; empty when it was converted.
    QString convertCredential(const HSharedPtr &object, const QString &memberName);

private:
    // The structure the target gives the class, learned and cached when it
    // is not known yet; null when there is none.
    HSharedPtr targetStructure(const QString &className, const ConnectionPtr &connection);

    ClassStructureCache &m_target;
    MigrationOutput &m_output;
    const CredentialPolicy m_credentials;
    // Per class, the structure conversion last used and a clone of it marked
    // new; the share of the structure keeps a replaced one from being taken
    // for its successor.
    struct NewObject
    {
        HSharedPtr structure;
        HSharedPtr object;
    };
    QHash<QString, NewObject> m_newObjects;
};
