#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "persistence/MemberTypes.h"

// Whole object graphs held as bytes, for a run that holds many graphs at
// once: a fraction of the memory that the objects take. unpack gives back an
// equal graph: the same class names and new flags, the members in the same
// order with values of the same kinds, texts with their null-ness, doubles
// bit for bit, null references and empty default objects where they were.
//
// Class and member names are kept once, in the packer's dictionary, and
// packed as numbers: bytes are unpacked only by the packer that packed them.
class IntentPacker
{
public:
    // The graph as bytes; none when a member of it holds a value of no member
    // kind (such a graph cannot be packed and is kept as it is).
    std::optional<QByteArray> pack(const CHIntent &object);
    // A new graph from bytes that pack gave; null for any other bytes.
    HSharedPtr unpack(const QByteArray &bytes) const;

private:
    class Reader;
    bool packObject(const CHIntent &object, QByteArray &out);
    bool packValue(MemberKind kind, const QVariant &value, QByteArray &out);
    quint32 numberOf(const QString &name);
    HSharedPtr unpackObject(Reader &in) const;

    // A class name's number, and the member names of the last object of the
    // class packed with their numbers: the objects of one class have the
    // same members in the same order, almost always, and comparing a name
    // with the one at its place costs less than looking it up.
    struct ClassNames
    {
        quint32 number = 0;
        std::vector<std::pair<QString, quint32>> members;
    };
    ClassNames &classNamesOf(const QString &className);

    QStringList m_names;
    QHash<QString, quint32> m_numbers;
    // A deque: packing a child adds classes while its parent's entry is in use.
    std::deque<ClassNames> m_classes;
    QHash<QString, size_t> m_classIndexes;
};
