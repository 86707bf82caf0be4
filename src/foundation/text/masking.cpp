/*
 * Cuts credentials out of URLs and free text before they are logged or reported. The URL functions
 * share one helper that first drops the query, then copies the rest piece by piece while replacing
 * the sensitive parts. Free text is instead filtered word by word, with a flag that carries over
 * from a cookie label to the word after it.
 */
#include "foundation/text/masking.h"

#include <algorithm>
#include <utility>

#include "foundation/text/text_utils.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kMask = "***";
constexpr std::size_t kNotFound = std::string_view::npos;

/// Takes the first `count` characters, or all, off the text.
std::string_view takeFront(std::string_view& text, std::size_t count) {
    // `substr` clamps the count, so a failed `find` passed as `count` takes the whole text.
    const std::string_view front = text.substr(0, count);
    text.remove_prefix(front.size());
    return front;
}

std::string mask(std::string_view url, bool hideLastSegment) {
    constexpr std::string_view kSchemeEnd = "://";
    std::string_view path = withoutQuery(url);
    std::string masked;

    if (const std::size_t schemeEnd = path.find(kSchemeEnd); schemeEnd != kNotFound) {
        masked += takeFront(path, schemeEnd + kSchemeEnd.size());
        std::string_view authority = takeFront(path, path.find('/'));
        // The last '@' ends the user information, so a password that itself holds an '@' is hidden
        // whole.
        if (const std::size_t at = authority.rfind('@'); at != kNotFound) {
            masked += kMask;
            authority.remove_prefix(at);
        }
        masked += authority;
    }

    if (hideLastSegment && !path.empty()) {
        const std::size_t slash = path.rfind('/', path.find_last_not_of('/'));
        masked += path.substr(0, slash == kNotFound ? 0 : slash + 1);
        masked += kMask;
    } else {
        masked += path;
    }

    return masked;
}

}  // namespace

std::string_view withoutQuery(std::string_view url) {
    return url.substr(0, url.find('?'));
}

std::string maskSecret(std::string_view secret) {
    return secret.empty() ? std::string() : formatText("%s(%zu)", kMask, secret.size());
}

std::string maskUrl(std::string_view url) {
    return mask(url, false);
}

std::string maskPublishUrl(std::string_view url) {
    return mask(url, true);
}

std::string reportableText(std::string_view text) {
    // Header names are case-blind: a server may well send "set-cookie:".
    const auto isCookieLabel = [](std::string_view word) {
        const std::string lower = toLowerAscii(word);
        return lower == "cookie" || lower == "cookie:" || lower == "set-cookie:";
    };
    const auto isUrlOrPath = [](std::string_view word) {
        return word.starts_with('/') || word.find("://") != kNotFound;
    };
    std::string shown;
    bool isCookieValue = false;
    // At the last word `end` is clamped to the size, so `start` becomes size + 1 and the loop
    // stops. "GET /a.flv?t=1 200" comes out as "GET /a.flv 200".
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find_first_of(" \r\n", start), text.size());
        std::string_view word = text.substr(start, end - start);
        const bool isLabel = isCookieLabel(word);
        // The exchange has to stay on the left: behind `!isLabel` it would be skipped for a label,
        // and the flag would never be set.
        if (!std::exchange(isCookieValue, isLabel) && !isLabel) {
            if (isUrlOrPath(word)) {
                word = withoutQuery(word);
            }
            shown += word;
            if (end < text.size()) {
                shown += text[end];
            }
        }
        start = end + 1;
    }
    return shown;
}

}  // namespace VXMediaTrans
