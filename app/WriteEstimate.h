#pragma once

#include <QtGlobal>

#include "migration/ListedNode.h"

class CDBDatabase;

// What writing nodes into the current database takes on its disk, beyond
// the copy made before: the new pages of their rows and of the indexes on
// them, and the WAL, which holds every page a node's transaction changes
// until a checkpoint copies them into the database and the WAL starts over.
// A dry run shows it and a real run checks it before its copy, so both ask
// for the same room.
//
// The rule, measured with the sample workspaces (7 tables of node graphs, no
// index, 4 KB pages; 50 to 5,000 nodes written into 0 to 10,000):
// - new pages: twice the nodes' packed size (their rows in the older
//   database), times the b-trees of the node tables (tables and their
//   indexes) over the tables alone: an index holds about its table's share.
//   Measured: 1.7 times the packed size;
// - the WAL: each node's transaction writes a frame (a page and 24 bytes) for
//   each b-tree it changes, at most every b-tree of the node tables, and one
//   for the database's header page; the WAL grows to that times the nodes, or
//   to the checkpoint's 4,000 pages and one transaction's, whichever is less.
//   Measured: 7.3 frames a node against 8 estimated, and a peak of 4,008
//   frames (16.5 MB) from 500 nodes on.
class WriteEstimate
{
public:
    // Nothing to write.
    WriteEstimate() = default;
    // For nodes written into current, from the shape of its tables and its
    // page size (read-only).
    WriteEstimate(const CDBDatabase &current, const ListedNodes &nodes);

    qint64 newPages() const { return m_newPages; }
    qint64 wal() const { return m_wal; }
    qint64 total() const { return m_newPages + m_wal; }

private:
    qint64 m_newPages = 0;
    qint64 m_wal = 0;
};
