/*
 * Builds values tagged with the form that says which field counts, and compares them by form
 * first, so integer 1 and real 1.0 differ.
 */
#include "persistence/StoredValue.h"

StoredValue StoredValue::ofInteger(qint64 value)
{
    StoredValue stored;
    stored.form = StoredForm::Integer;
    stored.integer = value;
    return stored;
}

StoredValue StoredValue::ofReal(double value)
{
    StoredValue stored;
    stored.form = StoredForm::Real;
    stored.real = value;
    return stored;
}

StoredValue StoredValue::ofText(const QString &value)
{
    StoredValue stored;
    stored.form = StoredForm::Text;
    stored.text = value;
    return stored;
}

bool StoredValue::operator==(const StoredValue &other) const
{
    if (form != other.form)
        return false;
    switch (form) {
    case StoredForm::None:
        return true;
    case StoredForm::Integer:
        return integer == other.integer;
    case StoredForm::Real:
        // Plain double comparison: a NaN is unequal even to itself, while 0.0 equals -0.0.
        return real == other.real;
    case StoredForm::Text:
        return text == other.text;
    }
    // Reached only when form is none of the enumerators, since each case returns.
    return false;
}
