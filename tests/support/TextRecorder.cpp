/*
 * Collects bytes in one string behind a shared pointer, filled both by append and by the sink that
 * policy installs.
 */
#include "tests/support/TextRecorder.h"

#include <utility>

TextRecorder::TextRecorder()
    : m_text(std::make_shared<std::string>())
{
}

DatabasePolicy TextRecorder::policy() const
{
    return policy(DatabasePolicy());
}

DatabasePolicy TextRecorder::policy(DatabasePolicy base) const
{
    // The lambda captures this local pointer instead of the recorder, so the string lives as long
    // as the sink does.
    std::shared_ptr<std::string> text = m_text;
    base.setSink([text](const QByteArray &bytes) { text->append(bytes.constData(), std::size_t(bytes.size())); });
    return base;
}

void TextRecorder::append(const QByteArray &text) const
{
    m_text->append(text.constData(), std::size_t(text.size()));
}

std::string TextRecorder::text() const
{
    return *m_text;
}

void TextRecorder::clear()
{
    m_text->clear();
}

std::string TextRecorder::take()
{
    return std::exchange(*m_text, std::string());
}
