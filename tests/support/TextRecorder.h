#pragma once

#include "db/DatabasePolicy.h"

#include <QByteArray>

#include <memory>
#include <string>

// The texts that would have gone to the dialogue's stream, kept in memory in
// the order they came: what a test of the database layer or of the record
// classes reads, in place of the process's standard output. A policy made
// from it appends the database layer's texts; the record classes' output
// (RecordingOutput) appends its own to the same text, so that both keep their
// order as on the console. Copies of the recorder, and of its policies, share
// one text: a policy may outlive the recorder it came from.
class TextRecorder
{
public:
    TextRecorder();

    // A policy with the default bounds whose sink appends here, line breaks
    // as the layer prints them.
    DatabasePolicy policy() const;
    // Makes base's sink append here; its bounds, observer and listener stay.
    DatabasePolicy policy(DatabasePolicy base) const;

    void append(const QByteArray &text) const;

    // Everything recorded so far.
    std::string text() const;
    // Forgets what was recorded so far: for a test that reads only what
    // follows.
    void clear();
    // Everything recorded since the last take or clear (or the start), then
    // forgets it: for a test that reads the texts of one step after another.
    std::string take();

private:
    std::shared_ptr<std::string> m_text;
};
