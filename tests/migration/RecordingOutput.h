#pragma once

#include "db/DatabasePolicy.h"
#include "db/DbMessages.h"
#include "migration/MigrationOutput.h"
#include "tests/support/TextRecorder.h"

#include <string>
#include <utility>

// The record classes' lines kept as the tool would print them, in memory:
// the dialogue's lines (each with its line break) and the statement lines
// (as DbMessages::statementErrorText gives them) in one text, in the order
// they came, and the lines that are not part of the dialogue in another. A
// database made with policy() adds the database layer's texts to the same
// dialogue, so that they keep their order with the record classes' lines as
// on the console.
class RecordingOutput : public MigrationOutput
{
public:
    RecordingOutput() = default;
    // An output that adds to the dialogue of the given recorder.
    explicit RecordingOutput(TextRecorder dialogue)
        : m_dialogue(std::move(dialogue))
    {
    }

    void message(const QString &line) override { m_dialogue.append(line.toUtf8() + '\n'); }
    void problem(const QString &line) override { m_problems += (line.toUtf8() + '\n').toStdString(); }
    void statementFailed(const QString &prefix, const DbError &error) override
    {
        m_dialogue.append(DbMessages::statementErrorText(prefix, error));
    }

    // A policy whose sink adds the database layer's texts to the dialogue.
    DatabasePolicy policy() const { return m_dialogue.policy(); }
    // The dialogue's recorder, for another output that is to add to it.
    const TextRecorder &dialogue() const { return m_dialogue; }

    // The dialogue so far.
    std::string text() const { return m_dialogue.text(); }
    // Forgets every line so far: for a test that reads only what follows.
    void clear()
    {
        m_dialogue.clear();
        m_problems.clear();
    }
    // The dialogue since the last take, which is then forgotten.
    std::string take() { return m_dialogue.take(); }
    // The other lines since the last takeProblems, which are then forgotten.
    std::string takeProblems() { return std::exchange(m_problems, std::string()); }

private:
    TextRecorder m_dialogue;
    std::string m_problems;
};
