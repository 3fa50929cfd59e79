#pragma once

#include <QByteArray>
#include <QSharedPointer>

#include "persistence/CHIntent.h"
#include "persistence/IntentPacker.h"

// A node that readNodes lists in NodeForm::Packed: the object itself holds
// only the members that the run shows and compares, and whatever the run
// sets on it; the node's whole graph as it was read is held packed beside
// them.
class PackedNode : public CHIntent
{
public:
    PackedNode(QByteArray graph, QSharedPointer<const IntentPacker> packer)
        : m_graph(std::move(graph))
        , m_packer(std::move(packer))
    {
    }

    CHIntent *clone() const override { return new PackedNode(*this); }

    // The whole graph, with the members this object holds laid over it as
    // their setters would store them: a member the run set here is written
    // with the value it was given, and one it could not have set on the node
    // (a member of another kind) keeps the node's value. That is exact for a
    // member given values of one kind; values of two kinds in turn for a
    // member that only the graph holds would be judged against the first of
    // them here, against the graph's member there. Null only for bytes the
    // packer cannot read.
    HSharedPtr unpack() const
    {
        const HSharedPtr graph = m_packer ? m_packer->unpack(m_graph) : HSharedPtr();
        if (!graph)
            return graph;
        for (const QString &name : memberNames())
            static_cast<void>(graph->setMemberValue(name, memberValue(name)));
        return graph;
    }

    // The size of the packed graph: about the size of its rows as stored.
    qsizetype packedSize() const { return m_graph.size(); }

private:
    QByteArray m_graph;
    QSharedPointer<const IntentPacker> m_packer;
};
