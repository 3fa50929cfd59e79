#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

class QIODevice;

// The report of a run, as --verify reads it: in one pass over the file, a
// block at a time, keeping the report's own fields (all but its node list)
// and, of the node list, only what verifying needs of each node it says was
// migrated. Neither the text of a report of a very large run (a million
// nodes, hundreds of megabytes) nor a document of it is ever held whole.
//
// The file is verified when it is what a real run writes: one JSON object
// (the syntax checked to its end, as QJsonDocument checks it) whose "tool" is
// "zorva-migrate", not of a dry run nor of a verification, with a node list
// and both databases and the user named; and every node it says was migrated
// has a new_id written as an integer (digits, no fraction, no exponent) of
// SQLite's 64-bit range, no two of them the same: one row holds one node.
// Two migrated nodes of one node id with two new ids are fine: a run writes
// each of two nodes that share an id in the older database.
class ReportReader
{
public:
    // A node the report says was migrated.
    struct MigratedNode
    {
        QString ip;
        QString nodeId;
        qint64 newId = 0;
    };

    explicit ReportReader(QString path);

    // Reads and checks the file: false when it cannot be verified, with
    // refusal() saying why (a reason of Texts::kRefused).
    [[nodiscard]] bool read();
    const QString &refusal() const { return m_refusal; }

    // The report's fields but "nodes", as the report holds them.
    const QJsonObject &fields() const { return m_fields; }
    // The migrated nodes, in the report's order.
    const QList<MigratedNode> &migrated() const { return m_migrated; }

private:
    // Why the file is no report of a real run, or empty; checked in this
    // order once the whole file is read.
    QString refusalOfFields() const;
    QString refusalOfNodes() const;

    // The reading position: the next byte, -1 at the end of the file or when
    // it cannot be read (m_readError then says why).
    int peek();
    bool fill();
    void skipSpace();
    bool take(char expected);
    // A value at the reading position, checked to its end; built into
    // *value only when one is given (everything else is only checked).
    bool parseValue(QJsonValue *value, int depth);
    bool parseObject(QJsonObject *object, int depth);
    bool parseArray(QJsonArray *array, int depth);
    bool parseString(QString *text);
    bool parseNumber(QByteArray &token);
    bool parseWord(const char *word);
    // The node list and its entries, which keep only what is verified.
    bool parseNodes(int depth);
    bool parseNode(int depth);

    QString m_path;
    QIODevice *m_device = nullptr;
    QByteArray m_block;
    const char *m_next = nullptr;
    const char *m_end = nullptr;
    QString m_readError;
    // A string's bytes between its escapes.
    QByteArray m_run;

    QJsonObject m_fields;
    bool m_nodesListed = false;
    QList<MigratedNode> m_migrated;
    // The first migrated node without an id a row can have.
    QString m_nodeProblem;
    QString m_refusal;
};
