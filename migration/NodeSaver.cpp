#include "app/CMigrationSequence.h"

#include "app/CAescipher.h"
#include "app/Console.h"
#include "db/CDBConnection.h"
#include "db/CDBConnectionPool.h"
#include "migration/ReferenceRules.h"
#include "persistence/CHIntent.h"

#include <QMetaType>

namespace {

const QString kUserNameMember = QStringLiteral("username");
const QString kPasswordMember = QStringLiteral("password");

} // namespace

// A new object graph shaped by the target database's tables, every object in
// it marked new. Members the target lacks are dropped; members it adds, or
// has with another kind, keep the structure's defaults. Null when a class of
// the graph has no structure and no table in the target.
HSharedPtr CMigrationSequence::convertRecord(const HSharedPtr &source, const ConnectionPtr &connection)
{
    if (!source)
        return HSharedPtr();
    const QString className = source->className();
    HSharedPtr structure = cachedClassStructure(className);
    if (!structure) {
        structure = getClassStructure(className, connection);
        if (!structure)
            return HSharedPtr();
        structure->setClassName(className);
        classStructures.insert(className, structure);
    }

    HSharedPtr target(structure->clone());
    target->markAsNew();

    bool ok = false;
    const QStringList names = target->memberNames();
    for (const QString &name : names) {
        const int type = target->memberType(name);
        if (!source->hasMember(name) || source->memberType(name) != type)
            continue;
        if (type == QMetaType::QString && legacyCredentials
            && (name == kUserNameMember || name == kPasswordMember))
            convertCredential(source, name);

        if (type == QMetaType::LongLong) {
            target->setLongLong(name, source->getLongLong(name, ok));
        } else if (type == QMetaType::Bool) {
            target->setBool(name, source->getBool(name, ok));
        } else if (type == QMetaType::Double) {
            target->setDouble(name, source->getDouble(name, ok));
        } else if (type == QMetaType::QString) {
            target->setString(name, source->getString(name, ok));
        } else if (type == QMetaType::QStringList) {
            target->setStringList(name, source->getStringList(name, ok));
        } else if (type == intListTypeId) {
            target->setIntList(name, source->getIntList(name, ok));
        } else if (type == doubleListTypeId) {
            target->setDoubleList(name, source->getDoubleList(name, ok));
        } else if (type == boolListTypeId) {
            target->setBoolList(name, source->getBoolList(name, ok));
        } else if (type == sharedPtrTypeId) {
            const HSharedPtr reference = source->getReference(name, ok);
            if (!isRealReference(reference))
                continue; // keeps the structure's default: no reference
            const HSharedPtr converted = convertRecord(reference, connection);
            if (!converted)
                return HSharedPtr();
            target->setReference(name, converted);
        } else if (type == intentListTypeId) {
            HIntentList convertedList;
            for (const HSharedPtr &element : source->getReferenceList(name, ok)) {
                if (!isRealReference(element))
                    continue;
                const HSharedPtr converted = convertRecord(element, connection);
                if (!converted)
                    return HSharedPtr();
                convertedList.append(converted);
            }
            target->setReferenceList(name, convertedList);
        }
    }
    return target;
}

// Re-encrypts a credential stored in the older form, in place: the user name
// was plain text, the password the hex form of its plain text.
void CMigrationSequence::convertCredential(const HSharedPtr &object, const QString &memberName)
{
    if (!object)
        return;
    bool ok = false;
    const QString stored = object->getString(memberName, ok);
    if (memberName == kUserNameMember)
        object->setString(memberName, encryptText(stored));
    else
        object->setString(memberName, encryptText(decodeHexText(stored)));
}

// Converts and writes every node of `nodes` into the pooled (current)
// database, one transaction per node. A node that fails is reported and the
// next one is tried, unless the failure was a wait for a lock that ran out:
// then every later node would wait as long and fail the same way, so they are
// not tried and count as failed.
SaveResult CMigrationSequence::saveNodes()
{
    SaveResult result;
    const ConnectionPtr connection = CDBConnectionPool::instance().acquire();
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        const HSharedPtr &node = nodes.at(i);
        const HSharedPtr converted = convertRecord(node, connection);
        std::optional<qint64> newId;
        if (converted) {
            converted->resetGraphIdentity();
            newId = insertRecord(converted, connection, -1, QString());
        }
        if (newId) {
            ++result.written;
            continue;
        }
        bool ok = false;
        consolePrint(QStringLiteral("Failed to save Node data for %1").arg(node->getString(QStringLiteral("ip"), ok)));
        ++result.failed;
        // The connection knows when one of its statements gave up waiting
        // for another program's lock, BEGIN and COMMIT included.
        if (connection->lockWaitExpired()) {
            result.stoppedByLock = true;
            result.failed += int(nodes.size() - i - 1);
            break;
        }
    }
    return result;
}
