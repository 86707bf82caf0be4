#pragma once

#include <string>

#include <json/value.h>

namespace VXMediaTrans {

/// Parses JSON from outside without throwing. On failure `error` says why.
bool parseJson(const std::string& text, Json::Value& root, std::string& error);

}  // namespace VXMediaTrans
