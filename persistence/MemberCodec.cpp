#include "persistence/MemberCodec.h"

#include "persistence/CHIntent.h"
#include "persistence/RealReference.h"
#include "persistence/StorageFormat.h"

namespace {

template <typename T>
QVariant variantOf(const T &value)
{
    return QVariant::fromValue<T>(value);
}

bool isOfKind(const QVariant &value, MemberKind kind)
{
    return memberKindOf(value.userType()) == kind;
}

// LONGLONG: an integer column, all 64 bits of it.
QVariant longLongDefault() { return variantOf<qlonglong>(0); }
std::optional<QVariant> decodeLongLong(const StoredValue &stored) { return variantOf<qlonglong>(stored.integer); }
StoredValue encodeLongLong(const QVariant &value)
{
    if (!isOfKind(value, MemberKind::LongLong))
        return StoredValue();
    return StoredValue::ofInteger(value.toLongLong());
}

// BOOL: the text "TRUE" or "FALSE"; nothing but "TRUE" reads as true.
QVariant boolDefault() { return variantOf<bool>(false); }
std::optional<QVariant> decodeBoolText(const StoredValue &stored) { return variantOf<bool>(decodeBool(stored.text)); }
StoredValue encodeBoolText(const QVariant &value)
{
    if (!isOfKind(value, MemberKind::Bool))
        return StoredValue();
    return StoredValue::ofText(encodeBool(value.toBool()));
}

// DOUBLE: a real column, at full precision.
QVariant doubleDefault() { return variantOf<double>(0.0); }
std::optional<QVariant> decodeDouble(const StoredValue &stored) { return variantOf<double>(stored.real); }
StoredValue encodeDouble(const QVariant &value)
{
    if (!isOfKind(value, MemberKind::Double))
        return StoredValue();
    return StoredValue::ofReal(value.toDouble());
}

// STRING: the text itself. The default is empty but not null text.
QVariant stringDefault() { return variantOf<QString>(QString(QLatin1String(""))); }
std::optional<QVariant> decodeString(const StoredValue &stored) { return variantOf<QString>(stored.text); }
StoredValue encodeString(const QVariant &value)
{
    if (!isOfKind(value, MemberKind::String))
        return StoredValue();
    return StoredValue::ofText(value.toString());
}

// The value lists: text, elements joined with the list separator.
QVariant stringListDefault() { return variantOf<QStringList>(QStringList()); }
std::optional<QVariant> decodeStringListText(const StoredValue &stored)
{
    return variantOf<QStringList>(decodeStringList(stored.text));
}
StoredValue encodeStringListText(const QVariant &value)
{
    if (!isOfKind(value, MemberKind::StringList))
        return StoredValue();
    return StoredValue::ofText(encodeStringList(value.toStringList()));
}

QVariant intListDefault() { return variantOf<IntList>(IntList()); }
std::optional<QVariant> decodeIntListText(const StoredValue &stored)
{
    return variantOf<IntList>(decodeIntList(stored.text));
}
StoredValue encodeIntListText(const QVariant &value)
{
    if (!isOfKind(value, MemberKind::Integers))
        return StoredValue();
    return StoredValue::ofText(encodeIntList(value.value<IntList>()));
}

QVariant doubleListDefault() { return variantOf<DoubleList>(DoubleList()); }
std::optional<QVariant> decodeDoubleListText(const StoredValue &stored)
{
    return variantOf<DoubleList>(decodeDoubleList(stored.text));
}
StoredValue encodeDoubleListText(const QVariant &value)
{
    if (!isOfKind(value, MemberKind::Doubles))
        return StoredValue();
    return StoredValue::ofText(encodeDoubleList(value.value<DoubleList>()));
}

QVariant boolListDefault() { return variantOf<BoolList>(BoolList()); }
std::optional<QVariant> decodeBoolListText(const StoredValue &stored)
{
    return variantOf<BoolList>(decodeBoolList(stored.text));
}
StoredValue encodeBoolListText(const QVariant &value)
{
    if (!isOfKind(value, MemberKind::Booleans))
        return StoredValue();
    return StoredValue::ofText(encodeBoolList(value.value<BoolList>()));
}

// HINTENT: the column holds the referenced object's class name, but the
// reference itself lives in a link row; reading the column leaves the member
// alone. An empty default or a missing object has no class to name.
QVariant referenceDefault() { return variantOf<HSharedPtr>(HSharedPtr(new CHIntent)); }
std::optional<QVariant> keepReference(const StoredValue &) { return std::nullopt; }
StoredValue encodeReference(const QVariant &value)
{
    if (!isOfKind(value, MemberKind::Reference))
        return StoredValue();
    const HSharedPtr object = value.value<HSharedPtr>();
    return StoredValue::ofText(isRealReference(object) ? object->className() : QString());
}

// HINTENTLIST: the column holds the class name of the first element that is
// a reference at all; the elements come from link rows only, so reading the
// column empties the list for them.
QVariant referenceListDefault() { return variantOf<HIntentList>(HIntentList()); }
std::optional<QVariant> emptyReferenceList(const StoredValue &) { return variantOf<HIntentList>(HIntentList()); }
StoredValue encodeReferenceList(const QVariant &value)
{
    if (!isOfKind(value, MemberKind::ReferenceList))
        return StoredValue();
    for (const HSharedPtr &element : value.value<HIntentList>()) {
        if (isRealReference(element))
            return StoredValue::ofText(element->className());
    }
    return StoredValue::ofText(QString());
}

// In tag order. Plain data only, so the table exists before any static
// initialiser could ask for it.
const MemberCodec kCodecs[] = {
    {MemberKind::LongLong, StoredForm::Integer, StoredForm::Integer, false, longLongDefault, decodeLongLong,
     encodeLongLong},
    {MemberKind::Bool, StoredForm::Text, StoredForm::Text, false, boolDefault, decodeBoolText, encodeBoolText},
    {MemberKind::Double, StoredForm::Real, StoredForm::Real, false, doubleDefault, decodeDouble, encodeDouble},
    {MemberKind::String, StoredForm::Text, StoredForm::Text, false, stringDefault, decodeString, encodeString},
    {MemberKind::Reference, StoredForm::None, StoredForm::Text, true, referenceDefault, keepReference,
     encodeReference},
    {MemberKind::StringList, StoredForm::Text, StoredForm::Text, false, stringListDefault, decodeStringListText,
     encodeStringListText},
    {MemberKind::Integers, StoredForm::Text, StoredForm::Text, false, intListDefault, decodeIntListText,
     encodeIntListText},
    {MemberKind::Doubles, StoredForm::Text, StoredForm::Text, false, doubleListDefault, decodeDoubleListText,
     encodeDoubleListText},
    {MemberKind::Booleans, StoredForm::Text, StoredForm::Text, false, boolListDefault, decodeBoolListText,
     encodeBoolListText},
    {MemberKind::ReferenceList, StoredForm::None, StoredForm::Text, true, referenceListDefault, emptyReferenceList,
     encodeReferenceList},
};

} // namespace

QString MemberCodec::tag() const
{
    return typeTagOf(kind);
}

const MemberCodec *codecOf(MemberKind kind)
{
    for (const MemberCodec &codec : kCodecs) {
        if (codec.kind == kind)
            return &codec;
    }
    return nullptr;
}

const MemberCodec *codecOfTag(const QString &tag)
{
    return codecOf(kindOfTag(tag));
}

const MemberCodec *codecOfType(int userType)
{
    return codecOf(memberKindOf(userType));
}
