#pragma once

#include <cstddef>
#include <string>

namespace VXMediaTrans {

/// Cuts a text into tokens at its delimiters and at blanks (space, tab, CR and LF). A run of
/// separators gives no empty token; only the end of the text does.
class StringTokenizer {
public:
    explicit StringTokenizer(std::string text, std::string delimiters = {});

    bool isDelimiter(char character) const;

    std::string nextToken();
    void nextTokenInto(std::string& token) { token = nextToken(); }

    /// The number that the next token begins with; 0 when there is none.
    long nextLong();

    /// The rest of the text after leading spaces, tabs and delimiters.
    std::string remainder();

private:
    bool isSeparator(char character) const;

    std::string m_text;
    std::string m_delimiters;
    std::size_t m_position = 0;
};

}  // namespace VXMediaTrans
