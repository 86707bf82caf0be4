#pragma once

#include <string>
#include <string_view>

// What a log line may show of texts that carry credentials.
namespace VXMediaTrans {

/// Tells only the length of a token, cookie, password or stream key: "***(32)". Empty stays empty.
std::string maskSecret(std::string_view secret);

/// The URL up to its query, where signatures and tokens travel.
std::string_view withoutQuery(std::string_view url);

/// Hides the user information and leaves out the query, where signatures and tokens travel:
/// "http://***@host/live/a.flv". Also takes a bare path with a query.
std::string maskUrl(std::string_view url);

/// As `maskUrl`, and also hides the last path segment, which in a publishing URL is the stream key:
/// "rtmp://host/live/***".
std::string maskPublishUrl(std::string_view url);

/// A text for the servers' reports, which must carry no credential: each URL or path in it ends
/// before its query, and no cookie is named, not even masked (the word after "cookie",
/// "Cookie:" or "Set-Cookie:", in any case, is left out along with the label).
std::string reportableText(std::string_view text);

}  // namespace VXMediaTrans
