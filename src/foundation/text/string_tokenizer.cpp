/*
 * Walks once through its own copy of a text, with a position that the token calls and `remainder`
 * share and only move forward. Calls can therefore be mixed: on "key = a b" with the delimiter
 * "=", `nextToken` gives "key" and `remainder` then gives "a b".
 */
#include "foundation/text/string_tokenizer.h"

#include <cstdlib>
#include <utility>

namespace VXMediaTrans {
namespace {

bool isLineEnd(char character) {
    return character == '\r' || character == '\n';
}

}  // namespace

StringTokenizer::StringTokenizer(std::string text, std::string delimiters)
    : m_text(std::move(text)), m_delimiters(std::move(delimiters)) {}

bool StringTokenizer::isDelimiter(char character) const {
    return m_delimiters.find(character) != std::string::npos;
}

bool StringTokenizer::isSeparator(char character) const {
    return character == ' ' || character == '\t' || isLineEnd(character) || isDelimiter(character);
}

std::string StringTokenizer::nextToken() {
    while (m_position < m_text.size() && isSeparator(m_text[m_position])) {
        ++m_position;
    }
    const std::size_t start = m_position;
    while (m_position < m_text.size() && !isSeparator(m_text[m_position])) {
        ++m_position;
    }
    std::string token = m_text.substr(start, m_position - start);
    // Also consumes the one separator that ended the token, so `remainder` starts behind it.
    if (m_position < m_text.size()) {
        ++m_position;
    }
    return token;
}

long StringTokenizer::nextLong() {
    // Text after the digits is ignored, so "12px" gives 12; a number out of range is clamped to
    // the limits of `long`.
    return std::strtol(nextToken().c_str(), nullptr, 10);
}

// Does not move past what it returns, and stops at a CR or LF, unless that is a delimiter.
std::string StringTokenizer::remainder() {
    const auto isSkipped = [this](char character) {
        return character == ' ' || character == '\t' || isDelimiter(character);
    };
    while (m_position < m_text.size() && isSkipped(m_text[m_position])) {
        ++m_position;
    }
    return m_text.substr(m_position);
}

}  // namespace VXMediaTrans
