#include "migration/GraphComparison.h"

#include "crypto/CAescipher.h"
#include "crypto/CipherTextCheck.h"
#include "db/CDBConnection.h"
#include "db/CDBStatement.h"
#include "db/CDBTransaction.h"
#include "migration/ClassStructureCache.h"
#include "migration/LinkIndex.h"
#include "migration/MigrationOutput.h"
#include "migration/RowScan.h"
#include "persistence/CHIntent.h"
#include "persistence/MemberCodec.h"
#include "persistence/RealReference.h"
#include "persistence/SchemaNames.h"
#include "persistence/StorageFormat.h"
#include "persistence/StoredValue.h"
#include "platform/ShownText.h"

#include <QDate>
#include <QLocale>
#include <QSet>

#include <cmath>

using namespace SchemaNames;

namespace {

const QString kAttachableId = QStringLiteral("attachable_id");
const QString kAttachableType = QStringLiteral("attachable_type");
const QString kCreatedAt = QStringLiteral("created_at");
const QString kUpdatedAt = QStringLiteral("update_at");
const QString kTimestampFormat = QStringLiteral("MMM-dd-yyyy hh:mm:ss:zzz ap");
// The product pads credentials to whole units of this many bytes.
constexpr int kCredentialUnit = 32;

// Whether text has the writer's timestamp form, "MMM-dd-yyyy hh:mm:ss:zzz
// ap" in English (Aug-03-2017 02:05:09:042 pm), with a real date and a
// twelve-hour clock. Checked by hand: parsing a date costs as much as the
// rest of a node's comparison.
bool hasTimestampForm(const QString &text)
{
    static const QStringList months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // "Aug-03-2017 02:05:09:042 pm": where the digits are, and what lies
    // between them.
    static const QString shape = QStringLiteral("___-99-9999 99:99:99:999 __");
    if (text.size() != shape.size())
        return false;
    for (qsizetype i = 3; i < shape.size() - 2; ++i) {
        const QChar c = text.at(i);
        if (shape.at(i) == QLatin1Char('9') ? !(c >= QLatin1Char('0') && c <= QLatin1Char('9')) : c != shape.at(i))
            return false;
    }
    const int month = int(months.indexOf(text.left(3))) + 1;
    const int day = text.mid(4, 2).toInt();
    const int year = text.mid(7, 4).toInt();
    const int hour = text.mid(12, 2).toInt();
    const QString half = text.right(2).toLower();
    return month > 0 && QDate(year, month, 1).isValid() && day >= 1 && day <= QDate(year, month, 1).daysInMonth()
           && hour >= 1 && hour <= 12 && text.mid(15, 2).toInt() < 60 && text.mid(18, 2).toInt() < 60
           && (half == QLatin1String("am") || half == QLatin1String("pm"));
}

// A stored value as a difference line shows it, its storage class told by
// its form: a real always has a point or an exponent, so that 2.0 is not
// taken for the integer 2.
QString shown(const ColumnValue &value)
{
    switch (value.storageClass) {
    case ColumnValue::StorageClass::Integer:
        return QString::number(value.integer);
    case ColumnValue::StorageClass::Real: {
        QString text = QString::number(value.real, 'g', QLocale::FloatingPointShortest);
        if (std::isfinite(value.real) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
            text += QStringLiteral(".0");
        return text;
    }
    case ColumnValue::StorageClass::Text:
        return QStringLiteral("\"%1\"").arg(shownText(textOfStoredBytes(value.bytes)));
    case ColumnValue::StorageClass::Blob:
        return QStringLiteral("x'%1'").arg(QString::fromLatin1(value.bytes.toHex()));
    case ColumnValue::StorageClass::Null:
        break;
    }
    return QStringLiteral("NULL");
}

// A text as a difference line shows it.
QString shownTextValue(const QString &text)
{
    return QStringLiteral("\"%1\"").arg(shownText(text));
}

// The value the writer binds for a member's encoded value: its integer, its
// real, or its text's stored bytes (GraphWriter::bindMemberParameter).
ColumnValue boundValue(const StoredValue &value)
{
    switch (value.form) {
    case StoredForm::Integer:
        return ColumnValue::ofInteger(value.integer);
    case StoredForm::Real:
        return ColumnValue::ofReal(value.real);
    case StoredForm::Text:
        return ColumnValue::ofText(storedBytesOfText(value.text));
    case StoredForm::None:
        break;
    }
    return ColumnValue();
}

// The plain text as the product's cipher pads it before encrypting: p bytes
// of value p up to a whole unit, none when it fills its units.
QByteArray paddedPlain(const QByteArray &plain)
{
    const int pad = plain.size() % kCredentialUnit == 0 ? 0 : kCredentialUnit - int(plain.size() % kCredentialUnit);
    return plain + QByteArray(pad, char(pad));
}

QString childPath(const QString &parentPath, const QString &member, qsizetype index, bool inList)
{
    QString path = parentPath.isEmpty() ? member : parentPath + QLatin1Char('.') + member;
    if (inList)
        path += QStringLiteral(" #%1").arg(index + 1);
    return path;
}

QString objectName(const QString &className, const QString &path, qint64 id)
{
    if (path.isEmpty())
        return QStringLiteral("%1 (h_id %2)").arg(className).arg(id);
    return QStringLiteral("%1 (%2, h_id %3)").arg(className, path).arg(id);
}

// What a reference or list of references of the source becomes: its real
// objects, in order (an empty default is no reference).
HIntentList realReferences(const HSharedPtr &source, const QString &member, MemberKind kind)
{
    HIntentList references;
    if (!source)
        return references;
    const QVariant value = source->memberValue(member);
    if (!value.isValid() || memberKindOf(value.userType()) != kind)
        return references;
    if (kind == MemberKind::Reference) {
        const HSharedPtr reference = value.value<HSharedPtr>();
        if (isRealReference(reference))
            references.append(reference);
    } else {
        for (const HSharedPtr &element : value.value<HIntentList>()) {
            if (isRealReference(element))
                references.append(element);
        }
    }
    return references;
}

} // namespace

GraphComparison::GraphComparison(CDBDatabase current, MigrationOutput &output, Rules rules)
    : m_current(std::move(current))
    , m_output(output)
    , m_rules(std::move(rules))
    , m_structures(std::make_unique<ClassStructureCache>(output))
{
}

GraphComparison::~GraphComparison()
{
    if (m_snapshot && m_snapshot->active())
        static_cast<void>(m_snapshot->commit());
}

bool GraphComparison::open()
{
    if (m_connection)
        return !m_failure.failed();
    m_connection = m_current.connect();
    // One snapshot for every node: the link tables are read once, and the
    // rows read later must be of the same state.
    m_snapshot = std::make_unique<CDBTransaction>(m_connection);
    static_cast<void>(m_snapshot->begin());
    // The schema is read by the first statement: a file that is no database
    // fails here, and would otherwise look like a database without tables.
    const StatementPtr statement =
        m_connection->reusableStatement(QStringLiteral("SELECT count(*) FROM sqlite_master"));
    if (!statement) {
        m_failure = DbError(1, 1, QByteArrayLiteral("no statement could be made"));
        return false;
    }
    if (!statement->exec()) {
        m_failure = statement->error();
        return false;
    }
    return true;
}

NodeComparison GraphComparison::compareNode(const HSharedPtr &source, qint64 newId)
{
    NodeComparison comparison;
    if (!open())
        return comparison;
    const HSharedPtr structure = structureOf(kNodeClass);
    if (!structure) {
        comparison.result = NodeComparison::Result::Missing;
        return comparison;
    }
    if (!readRow(kNodeClass, structure, newId)) {
        comparison.result = NodeComparison::Result::Missing;
        return comparison;
    }
    Place top;
    top.top = true;
    compareObject(source, kNodeClass, newId, top, comparison);
    if (!comparison.differences.isEmpty())
        comparison.result = NodeComparison::Result::Differs;
    return comparison;
}

// One object: its row, each member of its table by the rules, then its link
// rows and the children they name.
void GraphComparison::compareObject(const HSharedPtr &source, const QString &className, qint64 id,
                                    const Place &place, NodeComparison &comparison)
{
    const QString name = objectName(className, place.path, id);
    const HSharedPtr structure = structureOf(className);
    if (!structure) {
        differ(comparison, name, QStringLiteral("table"), QStringLiteral("a table %1").arg(className),
               QStringLiteral("none"));
        return;
    }
    const std::optional<Row> row = readRow(className, structure, id);
    if (!row) {
        differ(comparison, name, QStringLiteral("row"), QStringLiteral("a row"), QStringLiteral("none"));
        return;
    }

    for (qsizetype t = 0; t < structure->memberCount(); ++t) {
        const QString member = structure->memberNameAt(t);
        const int type = structure->memberValueAt(t).userType();
        const MemberKind kind = memberKindOf(type);
        const MemberCodec *codec = codecOf(kind);
        if (!codec || codec->holdsObjects || member == kIdMember)
            continue;
        // A column the row lacks reads as NULL, which the writer never binds.
        const StoredColumn found = row->columns.value(member);

        // The bookkeeping members, as the writer sets them on every object.
        if (member == kAttachableId && (kind == MemberKind::LongLong || kind == MemberKind::Double)) {
            const QVariant expected = kind == MemberKind::LongLong ? QVariant(qlonglong(place.parentId))
                                                                   : QVariant(double(place.parentId));
            compareStored(comparison, name, member, codec->encode(expected), found);
            continue;
        }
        if (member == kAttachableType && kind == MemberKind::String) {
            compareStored(comparison, name, member, StoredValue::ofText(place.parentClass), found);
            continue;
        }
        if ((member == kCreatedAt || member == kUpdatedAt) && kind == MemberKind::String) {
            // When it was written is not the source's; only its form is the
            // writer's, a text.
            if (found.value.storageClass != ColumnValue::StorageClass::Text
                || !hasTimestampForm(textOfStoredBytes(found.value.bytes)))
                differ(comparison, name, member, QStringLiteral("a time as %1").arg(kTimestampFormat),
                       shown(found.value));
            continue;
        }

        // What the source gives the member: the run sets the node's session
        // and empties its baselines first, through the setters, which make
        // a missing member and leave one of another kind alone.
        QVariant sourceValue = source ? source->memberValue(member) : QVariant();
        if (place.top && member == kNodeSessionMember
            && (!sourceValue.isValid() || memberKindOf(sourceValue.userType()) == MemberKind::String))
            sourceValue = QVariant(m_rules.currentSession);
        if (place.top && member == kBaselinesMember
            && (!sourceValue.isValid() || memberKindOf(sourceValue.userType()) == MemberKind::StringList))
            sourceValue = QVariant(QStringList());
        // Copied when the source has the member with the same tag; else the
        // structure's default.
        const bool copied = sourceValue.isValid() && sourceValue.userType() == type;

        if (kind == MemberKind::String && (member == kUserNameMember || member == kPasswordMember)) {
            compareCredential(name, member, copied ? sourceValue : codec->defaultValue(), found, comparison);
            continue;
        }
        compareStored(comparison, name, member, codec->encode(copied ? sourceValue : codec->defaultValue()), found);
    }
    compareLinks(source, structure, *row, className, id, name, place, comparison);
}

// The references of the object: for each reference member of its table, the
// link rows that name it, one per real object of the source's member, in
// order, each naming the child's class and a row that compares equal; the
// member's own column holds the (first) child's class. A link row for a
// member the table has no reference of is a difference too.
void GraphComparison::compareLinks(const HSharedPtr &source, const HSharedPtr &structure, const Row &row,
                                   const QString &className, qint64 id, const QString &name, const Place &place,
                                   NodeComparison &comparison)
{
    LinkIndex *links = linksOf(className);
    const QList<LinkRow> rows = links ? links->rowsOf(id) : QList<LinkRow>();
    QSet<QString> referenceMembers;
    for (qsizetype t = 0; t < structure->memberCount(); ++t) {
        const QString member = structure->memberNameAt(t);
        const MemberKind kind = memberKindOf(structure->memberValueAt(t).userType());
        if (kind != MemberKind::Reference && kind != MemberKind::ReferenceList)
            continue;
        referenceMembers.insert(member);
        // A reference of the source is converted when its member has the
        // same tag in both tables; otherwise the member keeps its default.
        const QVariant sourceValue = source ? source->memberValue(member) : QVariant();
        const HIntentList expected = sourceValue.isValid() && memberKindOf(sourceValue.userType()) == kind
                                         ? realReferences(source, member, kind)
                                         : HIntentList();
        QList<LinkRow> named;
        for (const LinkRow &link : rows) {
            if (link.childName == member)
                named.append(link);
        }

        // The column holds the class name, bound as text; empty for none.
        const QString expectedColumn = expected.isEmpty() ? QString() : expected.constFirst()->className();
        compareStored(comparison, name, member, StoredValue::ofText(expectedColumn), row.columns.value(member));
        if (named.size() != expected.size())
            differ(comparison, name, QStringLiteral("link rows of %1").arg(member), QString::number(expected.size()),
                   QString::number(named.size()));

        const bool inList = kind == MemberKind::ReferenceList;
        for (qsizetype i = 0; i < qMin(named.size(), expected.size()); ++i) {
            const LinkRow &link = named.at(i);
            const HSharedPtr &child = expected.at(i);
            const QString path = childPath(place.path, member, i, inList);
            if (link.childType != child->className()) {
                differ(comparison, name, QStringLiteral("child_type of the link row of %1").arg(path),
                       shownTextValue(child->className()), shownTextValue(link.childType));
                continue;
            }
            if (!link.childId) {
                differ(comparison, name, QStringLiteral("child_id of the link row of %1").arg(path),
                       QStringLiteral("an id"), QStringLiteral("none"));
                continue;
            }
            Place childPlace;
            childPlace.path = path;
            childPlace.parentClass = className;
            childPlace.parentId = id;
            compareObject(child, link.childType, *link.childId, childPlace, comparison);
        }
    }
    for (const LinkRow &link : rows) {
        if (!referenceMembers.contains(link.childName))
            differ(comparison, name, QStringLiteral("link row of %1").arg(shownText(link.childName)),
                   QStringLiteral("none"), shownTextValue(link.childType));
    }
}

// A credential by its plain text, never shown. Re-encrypted from a legacy
// source: the user name's stored bytes, the password's decoded from their
// hex, against the current value, a text, decrypted under the key;
// otherwise copied, and compared as it is stored.
void GraphComparison::compareCredential(const QString &name, const QString &member, const QVariant &source,
                                        const StoredColumn &found, NodeComparison &comparison)
{
    bool same = false;
    if (!m_rules.credentials.reencrypt) {
        ColumnValue expected;
        same = storedAsWritten(StoredValue::ofText(source.toString()), found, expected);
        wipeSecret(expected.bytes);
    } else {
        QByteArray plain = storedBytesOfText(source.toString());
        if (member == kPasswordMember && !plain.isEmpty()) {
            const std::optional<QByteArray> decoded = decodeHexStrictly(plain);
            wipeSecret(plain);
            plain = decoded.value_or(QByteArray());
            if (!decoded) {
                GraphDifference difference{name, member, QString(), QString(), true};
                comparison.differences.append(difference);
                return;
            }
        }
        if (plain.isEmpty()) {
            // The cipher leaves the empty text as it is.
            ColumnValue expected;
            same = storedAsWritten(StoredValue::ofText(QString()), found, expected);
        } else if (found.value.storageClass == ColumnValue::StorageClass::Text) {
            std::optional<QByteArray> decrypted =
                decryptCipherUnits(textOfStoredBytes(found.value.bytes), m_rules.credentials.keyText);
            QByteArray padded = paddedPlain(plain);
            same = decrypted && *decrypted == padded;
            if (decrypted)
                wipeSecret(*decrypted);
            wipeSecret(padded);
        }
        wipeSecret(plain);
    }
    if (!same)
        comparison.differences.append(GraphDifference{name, member, QString(), QString(), true});
}

bool GraphComparison::storedAsWritten(const StoredValue &bound, const StoredColumn &found, ColumnValue &expected)
{
    expected = boundValue(bound);
    // Most columns keep what is bound to them as it is; only a value that
    // is not that needs SQLite's conversion worked out.
    if (expected == found.value)
        return true;
    const std::optional<ColumnValue> stored = m_affinity.stored(found.declaredType, expected);
    if (!stored) {
        m_failure = DbError(1, 1,
                            QStringLiteral("the conversion of a value by its column's type cannot be worked out (%1)")
                                .arg(m_affinity.error())
                                .toUtf8());
        return true;
    }
    expected = *stored;
    return expected == found.value;
}

void GraphComparison::compareStored(NodeComparison &comparison, const QString &object, const QString &member,
                                    const StoredValue &bound, const StoredColumn &found)
{
    ColumnValue expected;
    if (!storedAsWritten(bound, found, expected))
        differ(comparison, object, member, shown(expected), shown(found.value));
}

HSharedPtr GraphComparison::structureOf(const QString &className)
{
    const auto known = m_knownStructures.constFind(className);
    if (known != m_knownStructures.cend())
        return *known;
    HSharedPtr structure = m_structures->getClassStructure(className, m_connection);
    if (structure)
        structure->setClassName(className);
    m_knownStructures.insert(className, structure);
    return structure;
}

// The row's columns as they are stored, each by the member it holds. A
// reference column is kept too: it holds a class name, the references
// themselves are the link rows.
std::optional<GraphComparison::Row> GraphComparison::readRow(const QString &className, const HSharedPtr &structure,
                                                             qint64 id)
{
    const StatementPtr statement = m_connection->reusableStatement(
        QStringLiteral("SELECT * FROM %1 WHERE %2").arg(quoteIdentifier(className), storedIdMatchSql(kIdColumn)));
    if (!statement) {
        m_failure = DbError(1, 1, QByteArrayLiteral("no statement could be made"));
        return std::nullopt;
    }
    bindStoredId(*statement, 1, id);
    if (!statement->exec()) {
        m_failure = statement->error();
        return std::nullopt;
    }
    if (statement->columnCount() == 0)
        return std::nullopt;
    auto columns = m_rowColumns.constFind(className);
    if (columns == m_rowColumns.cend()) {
        QList<RowColumn> learnt;
        for (int i = 0; i < statement->columnCount(); ++i) {
            const QStringList pieces = splitColumnName(statement->columnName(i));
            const QString member = pieces.at(0);
            const bool holdsMember = codecOfTag(pieces.value(1)) && structure->hasMember(member);
            learnt.append(RowColumn{holdsMember ? member : QString(), statement->columnDeclaredType(i)});
        }
        columns = m_rowColumns.insert(className, learnt);
    }
    Row row;
    bool ok = false;
    for (int i = 0; i < int(columns->size()) && i < statement->columnCount(); ++i) {
        const RowColumn &column = columns->at(i);
        if (!column.member.isEmpty())
            row.columns.insert(column.member, StoredColumn{statement->columnValue(i, ok), column.declaredType});
    }
    // Ids are unique in the product's tables; a second row is not looked at.
    static_cast<void>(statement->next());
    return row;
}

// The link rows of a class's table, read in one scan; null when it has no
// link table (or it cannot be read: failed() then tells).
LinkIndex *GraphComparison::linksOf(const QString &className)
{
    auto it = m_links.find(className);
    if (it == m_links.end()) {
        const QString table = className + QStringLiteral("_polymorphic");
        auto index = std::make_shared<LinkIndex>(className);
        if (!ClassStructureCache::tableExists(table, m_connection)) {
            index.reset();
        } else if (!index->load(m_connection)) {
            m_failure = DbError(1, 1, QStringLiteral("the link table %1 cannot be read").arg(table).toUtf8());
            index.reset();
        }
        it = m_links.insert(className, index);
    }
    return it->get();
}

void GraphComparison::differ(NodeComparison &comparison, const QString &object, const QString &member,
                             const QString &expected, const QString &found)
{
    comparison.differences.append(GraphDifference{object, member, expected, found, false});
}
