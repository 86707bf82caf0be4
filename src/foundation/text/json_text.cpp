/*
 * Parses JSON text with JsonCpp and turns both ways it can fail, a false result and an exception,
 * into one: false with a message in `error`.
 */
#include "foundation/text/json_text.h"

#include <memory>

#include <json/reader.h>

namespace VXMediaTrans {

bool parseJson(const std::string& text, Json::Value& root, std::string& error) {
    Json::CharReaderBuilder builder;
    // Comments in the text are dropped instead of being stored with the values.
    builder["collectComments"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    try {
        return reader->parse(text.data(), text.data() + text.size(), &root, &error);
    } catch (const Json::Exception& exception) {  // thrown for text that nests too deep
        error = exception.what();
        return false;
    }
}

}  // namespace VXMediaTrans
