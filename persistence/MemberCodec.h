#pragma once

#include <QString>
#include <QVariant>

#include <optional>

#include "persistence/MemberTypes.h"
#include "persistence/StoredValue.h"

// Everything the program knows about one member kind in one place: its tag,
// the value a class structure gives a new member, how its column is read and
// decoded, how its value is encoded and bound. The structure builder, the
// record reader, the record writer and the conversion all go through it, so
// a kind is never handled one way in one of them and another way in the next.
//
// A kind is not read and bound the same way everywhere: a reference is bound
// as text (a class name) but never read, its objects come from link rows.
// readForm and bindForm are therefore separate.
struct MemberCodec
{
    MemberKind kind;

    // How the column is read: columnInt64, columnDouble or columnText. None
    // for the reference kinds; decode is then called with an empty
    // StoredValue (form None).
    StoredForm readForm;
    // How the value is bound: bindInt64, bindDouble or bindText (as UTF-8).
    StoredForm bindForm;

    // True for the reference kinds: their values are objects, which a
    // conversion converts one by one. Any other value is copied as it is.
    bool holdsObjects;

    // A new member's value in a class structure: 0, false, 0.0, empty
    // (non-null) text, empty lists, and for a reference a new empty object
    // of its own (the empty default, see isRealReference).
    QVariant (*defaultValue)();

    // The member's value from a column read in readForm (only that field of
    // `stored` is used). nullopt: the member keeps the value it has (a
    // reference, which its link rows restore).
    std::optional<QVariant> (*decode)(const StoredValue &stored);

    // The value to bind for a member holding `value`, in bindForm. Form None
    // when `value` is not of this kind: it cannot be bound.
    StoredValue (*encode)(const QVariant &value);

    // The type tag: LONGLONG, BOOL, ... HINTENTLIST.
    QString tag() const;
};

// The codec of a kind; null for MemberKind::None.
const MemberCodec *codecOf(MemberKind kind);
// The codec of a column's type tag, by the one rule for tags (kindOfTag: in
// any letter case); null for any other text.
const MemberCodec *codecOfTag(const QString &tag);
// The codec of a member holding a value of this QVariant user type; null for
// a type that is none of the ten kinds (0 for a missing member included).
const MemberCodec *codecOfType(int userType);
