#include "migration/NodeConverter.h"

#include "crypto/CAescipher.h"
#include "migration/ClassStructureCache.h"
#include "migration/MigrationOutput.h"
#include "persistence/CHIntent.h"
#include "persistence/RealReference.h"
#include "persistence/SchemaNames.h"
#include "persistence/StorageFormat.h"

using namespace SchemaNames;

NodeConverter::NodeConverter(ClassStructureCache &target, MigrationOutput &output, CredentialPolicy credentials)
    : m_target(target)
    , m_output(output)
    , m_credentials(std::move(credentials))
{
}

// A class the current database has no table for takes its stand-in's
// structure, so that the node's INSERT meets the missing table and the
// statement's error says so.
HSharedPtr NodeConverter::targetStructure(const QString &className, const ConnectionPtr &connection)
{
    if (HSharedPtr structure = m_target.cachedClassStructure(className))
        return structure;
    HSharedPtr structure = m_target.getClassStructure(className, connection);
    if (!structure)
        return HSharedPtr();
    structure->setClassName(className);
    m_target.cacheClassStructure(className, structure);
    return structure;
}

// A new object graph shaped by the target database's tables, every object in
// it marked new. Members the target lacks are dropped; members it adds, or
// has with another kind, keep the structure's defaults. None when a class of
// the graph has no structure and no table in the target.
NodeConverter::Conversion NodeConverter::convertRecord(const HSharedPtr &source, const ConnectionPtr &connection)
{
    if (!source)
        return {};
    const QString className = source->className();
    const HSharedPtr structure = targetStructure(className, connection);
    if (!structure)
        return {};

    // A clone of the structure marked new, made once per structure: marking
    // each clone again would give the same object.
    NewObject &newObject = m_newObjects[className];
    if (newObject.structure != structure) {
        newObject.structure = structure;
        newObject.object = HSharedPtr(structure->clone());
        newObject.object->markAsNew();
    }
    HSharedPtr target(newObject.object->clone());

    // The target's members in turn, each found in the source by name (both
    // mostly list their members in the same order, so each search is short).
    for (qsizetype t = 0; t < target->memberCount(); ++t) {
        const QString name = target->memberNameAt(t);
        const int type = target->memberValueAt(t).userType();
        const qsizetype s = source->indexOfMember(name);
        if (s < 0 || source->memberValueAt(s).userType() != type)
            continue;
        const MemberKind kind = memberKindOf(type);
        if (kind == MemberKind::String && m_credentials.reencrypt
            && (name == kUserNameMember || name == kPasswordMember)) {
            QString problem = convertCredential(source, name);
            if (!problem.isEmpty())
                return {HSharedPtr(), std::move(problem)};
        }

        // Plain values and value lists are copied as they are; references
        // are converted object by object. The converted objects are this
        // graph's alone, so the target takes them as they are.
        const QVariant value = source->memberValueAt(s);
        if (kind != MemberKind::Reference && kind != MemberKind::ReferenceList) {
            target->setMemberValue(name, value);
        } else if (kind == MemberKind::Reference) {
            const HSharedPtr reference = value.value<HSharedPtr>();
            if (!isRealReference(reference))
                continue; // keeps the structure's default: no reference
            Conversion converted = convertRecord(reference, connection);
            if (!converted.graph)
                return converted;
            target->adoptReference(name, std::move(converted.graph));
        } else if (kind == MemberKind::ReferenceList) {
            HIntentList convertedList;
            for (const HSharedPtr &element : value.value<HIntentList>()) {
                if (!isRealReference(element))
                    continue;
                Conversion converted = convertRecord(element, connection);
                if (!converted.graph)
                    return converted;
                convertedList.append(std::move(converted.graph));
            }
            target->adoptReferenceList(name, std::move(convertedList));
        }
    }
    return {target, QString()};
}

// Re-encrypts a credential stored in the older form, in place: the user name
// was plain text, the password the hex form of its plain text. The bytes the
// database holds are what is encrypted, whatever text they are: a password
// that is not UTF-8 must still be the product's password.
//
// The reason, for a password that is not well-formed hexadecimal or decodes
// to nothing: stored empty, or as some
// other text, the product could no longer log in with it. A text that cannot
// be encrypted is reported and stored as empty text.
QString NodeConverter::convertCredential(const HSharedPtr &object, const QString &memberName)
{
    if (!object)
        return QString();
    bool ok = false;
    QByteArray plain = storedBytesOfText(object->getString(memberName, ok));
    if (memberName != kUserNameMember) {
        QString problem;
        const std::optional<QByteArray> decoded = decodeHexStrictly(plain, &problem);
        if (!decoded) {
            m_output.message(QStringLiteral("Error: Decryption failed.\n"));
            return QStringLiteral("the %1 of its %2 holds %3").arg(memberName, object->className(), problem);
        }
        plain = *decoded;
    }
    const std::optional<QString> encrypted = encryptBytes(plain, m_credentials.keyText);
    if (!encrypted)
        m_output.message(QStringLiteral("Error: Encryption failed.\n"));
    object->setString(memberName, encrypted.value_or(QString()));
    return QString();
}
