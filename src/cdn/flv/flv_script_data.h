#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace VXMediaTrans {

/// The properties of an AMF0 container by name. Each value begins with its type byte, and borrows
/// from the bytes that were read.
using ScriptProperties = std::map<std::string, std::string_view>;

/// Reads the object or array at `offset`. A nested container or a malformed property ends the
/// reading; the properties before it are kept.
ScriptProperties parseScriptObjectData(std::string_view bytes, std::size_t offset);

/// The characters of a property that is a short string.
std::optional<std::string_view> findScriptString(const ScriptProperties& properties,
                                                 const std::string& name);

}  // namespace VXMediaTrans
