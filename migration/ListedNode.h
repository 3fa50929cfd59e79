#pragma once

#include <QByteArray>
#include <QList>
#include <QSharedPointer>
#include <QString>

#include "persistence/IntentPacker.h"
#include "persistence/MemberTypes.h"

// A node as readNodes lists it: what the run shows and compares of it, and,
// for a node to be written, its whole graph as it was read (packed, in a
// fraction of the memory, or as objects when it cannot be packed).
struct ListedNode
{
    // The members as the node's getters give them (empty when it has none).
    QString ip;
    QString nodeId;
    // The type as getInt gives it, and whether the node has one.
    int type = 0;
    bool hasType = false;
    // Its place among the nodes readNodes listed, from 0.
    qsizetype listedAt = -1;
    // For a node that cannot be read whole: why (empty otherwise).
    QString problem;

    // At most one of these: the packed graph with the packer that made it,
    // or the graph itself. Neither for a node listed only to be compared.
    QByteArray packedGraph;
    QSharedPointer<const IntentPacker> packer;
    HSharedPtr graph;

    // The whole graph as it was read: a new one unpacked for each call, or
    // the held graph itself. Null when the node was listed only to be
    // compared, or for bytes the packer cannot read.
    HSharedPtr wholeGraph() const
    {
        if (graph)
            return graph;
        return packer ? packer->unpack(packedGraph) : HSharedPtr();
    }

    // About the size of the node's rows as stored: the packed graph's.
    qsizetype packedSize() const { return packedGraph.size(); }
};

using ListedNodes = QList<ListedNode>;
