/*
 * Writes an object as its class name and its members in the order memberNames() gives, descending
 * into references depth first. An object reached along two paths is written out in full at each,
 * and a cycle of references would never end, so the graph must have none.
 */
#pragma once

// An object graph as text that shows everything about it: class names, new
// flags, member order, each member's kind and exact value (the null-ness of
// texts, doubles bit for bit, null references). Two graphs are equal for the
// migration when their texts are.

#include "persistence/CHIntent.h"

#include <QStringList>

#include <cstdio>
#include <cstring>
#include <string>

inline std::string graphText(const HSharedPtr &object);

// Every UTF-16 code unit beyond printable ASCII, and the backslash, as
// \uXXXX, so that no two texts read alike.
inline std::string textOf(const QString &text)
{
    // Written without quotes, so a null text differs both from an empty one and from the literal
    // text "<null>", which is quoted.
    if (text.isNull())
        return "<null>";
    std::string out = "\"";
    for (const QChar c : text) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7f && c != QLatin1Char('\\')) {
            out += char(c.unicode());
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(c.unicode()));
            out += escaped;
        }
    }
    return out + "\"";
}

inline std::string doubleBits(double value)
{
    unsigned long long bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return std::to_string(value) + "#" + std::to_string(bits);
}

inline std::string graphText(const HSharedPtr &object)
{
    if (!object)
        return "<no object>";
    std::string text = object->className().toStdString() + (object->isNew() ? "(new){" : "{");
    bool ok = false;
    for (const QString &name : object->memberNames()) {
        text += name.toStdString() + ":";
        const QVariant value = object->memberValue(name);
        // The prefix for the kind keeps equal looking values apart: the number 1 reads "ll=1" and
        // the truth value "b=1".
        switch (memberKindOf(object->memberType(name))) {
        case MemberKind::LongLong:
            text += "ll=" + std::to_string(value.value<qlonglong>());
            break;
        case MemberKind::Bool:
            text += std::string("b=") + (value.value<bool>() ? "1" : "0");
            break;
        case MemberKind::Double:
            text += "d=" + doubleBits(value.value<double>());
            break;
        case MemberKind::String:
            text += "s=" + textOf(value.value<QString>());
            break;
        case MemberKind::StringList:
            text += "sl=[";
            // The comma follows each element, so an empty list reads "[]" and a list of one empty
            // text reads "["",]".
            for (const QString &element : value.value<QStringList>())
                text += textOf(element) + ",";
            text += "]";
            break;
        case MemberKind::Integers:
            text += "il=[";
            for (const qlonglong element : value.value<IntList>())
                text += std::to_string(element) + ",";
            text += "]";
            break;
        case MemberKind::Doubles:
            text += "dl=[";
            for (const double element : value.value<DoubleList>())
                text += doubleBits(element) + ",";
            text += "]";
            break;
        case MemberKind::Booleans:
            text += "bl=[";
            for (const bool element : value.value<BoolList>())
                text += element ? "1," : "0,";
            text += "]";
            break;
        case MemberKind::Reference:
            // A null reference comes back from the recursion as "<no object>".
            text += "ref=" + graphText(object->getReference(name, ok));
            break;
        case MemberKind::ReferenceList:
            text += "refs=[";
            for (const HSharedPtr &element : object->getReferenceList(name, ok))
                text += graphText(element) + ",";
            text += "]";
            break;
        case MemberKind::None:
            // The member is still named in the text, so a graph without it compares as different.
            text += "<no kind>";
            break;
        }
        text += ";";
    }
    return text + "}";
}
