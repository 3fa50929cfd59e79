/*
 * Turns an object graph into one flat byte array and back. Packing goes depth first: packObject
 * writes an object's head and members and hands each value to packValue, which calls packObject
 * again for children, all appending to the same array. Unpacking takes the same steps in the same
 * order through a Reader, whose failure flag is never reset, so it can be tested after several
 * reads. Packing adds names to the packer's dictionary and unpacking only looks numbers up in it.
 * Any change to the order or width of a field has to be made on both sides.
 */
#include "persistence/IntentPacker.h"

#include "persistence/CHIntent.h"

#include <cstring>
#include <limits>

// The bytes of an object: its class name's number, its new flag, its number
// of members, then per member the member name's number, its kind and its
// value. Counts, numbers and integers are variable-length (integers
// zig-zag coded first), doubles their eight bytes. A text is a count whose
// two low bits tell null, Latin-1 (one byte per character) or UTF-16 (two);
// a reference is a byte (0: null) and the object. Bytes are native-endian:
// they never leave the process.

namespace {

// The values fit the two low bits of a text's header. The fourth pattern, 3, is never written, and
// Reader::text fails on it.
enum TextForm : quint32 { NullText = 0, Latin1Text = 1, Utf16Text = 2 };

constexpr qsizetype kTypicalGraphBytes = 2048;

// Seven bits go into each byte, lowest first, and the top bit says that more follow. 300 becomes
// 0xAC 0x02, and anything below 128 takes a single byte.
void putCount(QByteArray &out, quint64 value)
{
    while (value >= 0x80) {
        out.append(char(quint8(value) | 0x80));
        value >>= 7;
    }
    out.append(char(quint8(value)));
}

void putInteger(QByteArray &out, qint64 value)
{
    // Zig-zag coding puts the sign in the lowest bit, so small negative numbers stay short: 0, -1,
    // 1, -2 become 0, 1, 2, 3. The left shift is done unsigned, while the right shift is done
    // signed to give all ones for a negative value.
    putCount(out, (quint64(value) << 1) ^ quint64(value >> 63));
}

void putDouble(QByteArray &out, double value)
{
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    out.append(bytes, sizeof value);
}

void putText(QByteArray &out, const QString &text)
{
    // Null has to be tested before the size, since null and empty text both have size 0. Null gets
    // header 0, empty text header 1.
    if (text.isNull()) {
        putCount(out, NullText);
        return;
    }
    const qsizetype size = text.size();
    const ushort *units = text.utf16();
    bool latin1 = true;
    for (qsizetype i = 0; i < size && latin1; ++i)
        latin1 = units[i] <= 0xff;
    // The size is in characters, not bytes. Three Latin-1 characters give header 13 and three
    // bytes; if one of them is above 0xff the header is 14 and six bytes follow.
    putCount(out, (quint64(size) << 2) | (latin1 ? Latin1Text : Utf16Text));
    if (latin1) {
        const qsizetype start = out.size();
        out.resize(start + size);
        char *bytes = out.data() + start;
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = char(quint8(units[i]));
    } else {
        out.append(reinterpret_cast<const char *>(units), size * qsizetype(sizeof(char16_t)));
    }
}

} // namespace

// Reads what the functions above wrote; any read past the end, or a value
// out of its range, makes it fail for good.
class IntentPacker::Reader
{
public:
    // Keeps bare pointers into the array, so the array must outlive the reader and stay unchanged
    // meanwhile.
    explicit Reader(const QByteArray &bytes) : m_data(bytes.constData()), m_end(bytes.constData() + bytes.size()) {}

    bool failed() const { return m_failed; }
    bool atEnd() const { return m_data == m_end; }

    quint64 count()
    {
        quint64 value = 0;
        // At most ten bytes are taken, enough for 64 bits at seven per byte. Running out of bytes,
        // or a tenth byte that still announces another, ends in the failure below.
        for (int shift = 0; shift < 64; shift += 7) {
            if (m_data == m_end)
                break;
            const quint8 byte = quint8(*m_data++);
            value |= quint64(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return value;
        }
        m_failed = true;
        return 0;
    }

    // A count that can be a size in memory.
    qsizetype size()
    {
        const quint64 value = count();
        // Whatever is counted takes at least one byte per element, so a count above the bytes left
        // cannot be right. Refusing it here also bounds what callers reserve before they have read
        // a single element.
        if (value > quint64(m_end - m_data)) {
            m_failed = true;
            return 0;
        }
        return qsizetype(value);
    }

    qint64 integer()
    {
        const quint64 value = count();
        // Undoes the zig-zag coding: 3 gives 1 ^ -1, which is -2, and 4 gives 2 ^ 0, which is 2.
        return qint64(value >> 1) ^ -qint64(value & 1);
    }

    quint8 byte()
    {
        if (m_data == m_end) {
            m_failed = true;
            return 0;
        }
        return quint8(*m_data++);
    }

    double real()
    {
        double value = 0.0;
        if (m_end - m_data < qsizetype(sizeof value)) {
            m_failed = true;
            return value;
        }
        // Copied rather than read through a cast pointer, because the value can start at any
        // offset in the array.
        std::memcpy(&value, m_data, sizeof value);
        m_data += sizeof value;
        return value;
    }

    QString text()
    {
        const quint64 header = count();
        const quint64 length = header >> 2;
        switch (header & 3) {
        case NullText:
            if (length == 0)
                return QString();
            break;
        case Latin1Text:
            // Empty text must come back as empty and not null, so it is kept apart from the
            // NullText case.
            if (length == 0)
                return QStringLiteral("");
            if (length <= quint64(m_end - m_data)) {
                const QString value = QString::fromLatin1(m_data, qsizetype(length));
                m_data += length;
                return value;
            }
            break;
        case Utf16Text:
            // Dividing the bytes left, instead of doubling the length, keeps a huge length from
            // overflowing the comparison. Length 0 is refused because putText writes empty text as
            // Latin-1.
            if (length > 0 && length <= quint64(m_end - m_data) / sizeof(char16_t)) {
                QString value(qsizetype(length), Qt::Uninitialized);
                std::memcpy(value.data(), m_data, length * sizeof(char16_t));
                m_data += length * sizeof(char16_t);
                return value;
            }
            break;
        default:
            break;
        }
        m_failed = true;
        return QString();
    }

private:
    const char *m_data;
    const char *m_end;
    bool m_failed = false;
};

// Not const, as new names enter the dictionary. When packing fails the partial bytes are dropped,
// but names numbered by then keep their numbers.
std::optional<QByteArray> IntentPacker::pack(const CHIntent &object)
{
    QByteArray out;
    // Room for a node graph's bytes as the sample nodes have them, so that
    // the array seldom grows while it is written; squeezed at the end.
    out.reserve(kTypicalGraphBytes);
    if (!packObject(object, out))
        return std::nullopt;
    out.squeeze();
    return out;
}

HSharedPtr IntentPacker::unpack(const QByteArray &bytes) const
{
    Reader in(bytes);
    HSharedPtr object = unpackObject(in);
    // Bytes left over after the root object count as a failure too. The root has no null byte in
    // front of it, unlike a child.
    if (!object || in.failed() || !in.atEnd())
        return HSharedPtr();
    return object;
}

// A name's number is its index in m_names. Entries are only ever appended, so numbers in bytes
// packed earlier keep their meaning. Class and member names share the one numbering.
quint32 IntentPacker::numberOf(const QString &name)
{
    auto it = m_numbers.constFind(name);
    if (it == m_numbers.cend()) {
        it = m_numbers.insert(name, quint32(m_names.size()));
        m_names.append(name);
    }
    return *it;
}

IntentPacker::ClassNames &IntentPacker::classNamesOf(const QString &className)
{
    auto it = m_classIndexes.constFind(className);
    if (it == m_classIndexes.cend()) {
        ClassNames names;
        names.number = numberOf(className);
        m_classes.push_back(std::move(names));
        // This is the place in m_classes, not the dictionary number: if the first class has two
        // plain members with new names, the next new class gets number 3 but index 1.
        it = m_classIndexes.insert(className, m_classes.size() - 1);
    }
    return m_classes[*it];
}

// Keeps no record of objects already written: one held by two references is written twice and
// comes back as two objects. The recursion relies on the graph having no cycles.
bool IntentPacker::packObject(const CHIntent &object, QByteArray &out)
{
    ClassNames &names = classNamesOf(object.m_className);
    putCount(out, names.number);
    out.append(char(object.m_isNew ? 1 : 0));
    putCount(out, object.m_members.size());
    for (size_t i = 0; i < object.m_members.size(); ++i) {
        const CHIntent::Member &member = object.m_members[i];
        const MemberKind kind = memberKindOf(member.value.userType());
        if (kind == MemberKind::None)
            return false;
        // The remembered names are corrected as the object is walked. After {a, b}, an object with
        // {a, c, d} replaces b with c and appends d. A shorter object leaves the tail alone, which
        // does no harm because each name is compared before its number is used.
        if (i >= names.members.size())
            names.members.emplace_back(member.name, numberOf(member.name));
        else if (names.members[i].first != member.name)
            names.members[i] = {member.name, numberOf(member.name)};
        // The number is written before packValue runs, because a child of the same class works on
        // this same list and may replace the entry at i.
        putCount(out, names.members[i].second);
        out.append(char(kind));
        if (!packValue(kind, member.value, out))
            return false;
    }
    return true;
}

// The kind must be the one memberKindOf gave for this value, so that each value<T>() reads the
// type actually held. False comes from kind None or from a child that could not be packed.
bool IntentPacker::packValue(MemberKind kind, const QVariant &value, QByteArray &out)
{
    switch (kind) {
    case MemberKind::LongLong:
        putInteger(out, value.value<qlonglong>());
        return true;
    case MemberKind::Bool:
        out.append(char(value.value<bool>() ? 1 : 0));
        return true;
    case MemberKind::Double:
        putDouble(out, value.value<double>());
        return true;
    case MemberKind::String:
        putText(out, value.value<QString>());
        return true;
    case MemberKind::StringList: {
        const QStringList list = value.value<QStringList>();
        putCount(out, quint64(list.size()));
        for (const QString &text : list)
            putText(out, text);
        return true;
    }
    case MemberKind::Integers: {
        const IntList list = value.value<IntList>();
        putCount(out, quint64(list.size()));
        for (const qlonglong element : list)
            putInteger(out, element);
        return true;
    }
    case MemberKind::Doubles: {
        const DoubleList list = value.value<DoubleList>();
        putCount(out, quint64(list.size()));
        for (const double element : list)
            putDouble(out, element);
        return true;
    }
    case MemberKind::Booleans: {
        const BoolList list = value.value<BoolList>();
        putCount(out, quint64(list.size()));
        for (const bool element : list)
            out.append(char(element ? 1 : 0));
        return true;
    }
    case MemberKind::Reference: {
        const HSharedPtr child = value.value<HSharedPtr>();
        out.append(char(child ? 1 : 0));
        // A null child is a success: its 0 byte is all that is written.
        return !child || packObject(*child, out);
    }
    case MemberKind::ReferenceList: {
        const HIntentList list = value.value<HIntentList>();
        putCount(out, quint64(list.size()));
        for (const HSharedPtr &child : list) {
            out.append(char(child ? 1 : 0));
            if (child && !packObject(*child, out))
                return false;
        }
        return true;
    }
    case MemberKind::None:
        break;
    }
    return false;
}

HSharedPtr IntentPacker::unpackObject(Reader &in) const
{
    const quint64 className = in.count();
    const quint8 isNew = in.byte();
    const qsizetype members = in.size();
    // The class number must be checked before it indexes m_names. A new flag other than 0 or 1 is
    // refused as well.
    if (in.failed() || className >= quint64(m_names.size()) || isNew > 1)
        return HSharedPtr();
    HSharedPtr object(new CHIntent);
    object->m_className = m_names.at(qsizetype(className));
    object->m_isNew = isNew == 1;
    object->m_members.reserve(size_t(members));
    for (qsizetype m = 0; m < members && !in.failed(); ++m) {
        const quint64 name = in.count();
        const quint8 kind = in.byte();
        if (in.failed() || name >= quint64(m_names.size()))
            return HSharedPtr();
        QVariant value;
        // A byte that matches no kind, or that is MemberKind::None, reaches the default branch and
        // gives up the whole graph.
        switch (MemberKind(kind)) {
        case MemberKind::LongLong:
            // The type is spelled out so that the value gets the user type which memberKindOf maps
            // back to the same kind.
            value = QVariant::fromValue<qlonglong>(in.integer());
            break;
        case MemberKind::Bool:
            value = QVariant::fromValue<bool>(in.byte() != 0);
            break;
        case MemberKind::Double:
            value = QVariant::fromValue<double>(in.real());
            break;
        case MemberKind::String:
            value = QVariant::fromValue<QString>(in.text());
            break;
        case MemberKind::StringList: {
            QStringList list;
            const qsizetype size = in.size();
            list.reserve(size);
            for (qsizetype i = 0; i < size && !in.failed(); ++i)
                list.append(in.text());
            value = QVariant::fromValue<QStringList>(list);
            break;
        }
        case MemberKind::Integers: {
            IntList list;
            const qsizetype size = in.size();
            list.reserve(size);
            for (qsizetype i = 0; i < size && !in.failed(); ++i)
                list.append(in.integer());
            value = QVariant::fromValue(list);
            break;
        }
        case MemberKind::Doubles: {
            DoubleList list;
            const qsizetype size = in.size();
            list.reserve(size);
            for (qsizetype i = 0; i < size && !in.failed(); ++i)
                list.append(in.real());
            value = QVariant::fromValue(list);
            break;
        }
        case MemberKind::Booleans: {
            BoolList list;
            const qsizetype size = in.size();
            list.reserve(size);
            for (qsizetype i = 0; i < size && !in.failed(); ++i)
                list.append(in.byte() != 0);
            value = QVariant::fromValue(list);
            break;
        }
        case MemberKind::Reference: {
            HSharedPtr child;
            // Byte 0 leaves the child null, which is a valid value. A null from unpackObject after
            // a nonzero byte means failure, and it is passed up at once so that it cannot pass for
            // a null reference.
            if (in.byte() != 0 && !(child = unpackObject(in)))
                return HSharedPtr();
            value = QVariant::fromValue(child);
            break;
        }
        case MemberKind::ReferenceList: {
            HIntentList list;
            const qsizetype size = in.size();
            list.reserve(size);
            for (qsizetype i = 0; i < size && !in.failed(); ++i) {
                HSharedPtr child;
                if (in.byte() != 0 && !(child = unpackObject(in)))
                    return HSharedPtr();
                list.append(child);
            }
            value = QVariant::fromValue(list);
            break;
        }
        default:
            return HSharedPtr();
        }
        object->m_members.push_back(CHIntent::Member{m_names.at(qsizetype(name)), std::move(value)});
    }
    // Needed because a failed read inside a value does not return by itself: it yields a zero,
    // null or shortened value, which is stored before the loop stops.
    if (in.failed())
        return HSharedPtr();
    return object;
}
