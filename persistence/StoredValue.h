#pragma once

#include <QString>
#include <QtGlobal>

// How a member's column is read, or its statement parameter bound: as a
// 64-bit integer, a double or UTF-8 text. None: not at all.
enum class StoredForm { None, Integer, Real, Text };

// One column's value as read, or one parameter's value to bind. Only the
// field of its form is meaningful; the others keep their defaults, which are
// what SQLite gives for a NULL read in any form (0, 0.0, null text).
struct StoredValue
{
    StoredForm form = StoredForm::None;
    qint64 integer = 0;
    double real = 0.0;
    QString text;

    static StoredValue ofInteger(qint64 value);
    static StoredValue ofReal(double value);
    static StoredValue ofText(const QString &value);

    // Same form and the same value in it (texts compared as QString does,
    // so a null text equals an empty one).
    bool operator==(const StoredValue &other) const;
    bool operator!=(const StoredValue &other) const { return !(*this == other); }
};
