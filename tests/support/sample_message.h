#pragma once

#include <string>
#include <type_traits>

#include "protocol/wire/message.h"

namespace VXMediaTrans {

/// Goes through a record's `fields` and gives each a value: a number that is 0 gets one of its own,
/// a string two bytes, a container one element.
class SampleFiller {
public:
    void operator()(auto&... fields) { (fill(fields), ...); }
    void trailing(auto&... fields) { (fill(fields), ...); }
    void trailingIfLeft(size_t /*minBytes*/, auto&... fields) { (fill(fields), ...); }
    void since(bool /*versionHasIt*/, auto&... fields) { (fill(fields), ...); }
    void trailingOr(auto& field, auto /*whenAbsent*/) { fill(field); }
    void longString(std::string& text) { fill(text); }
    void merging(auto& map) { fill(map); }
    bool more() const { return true; }

private:
    template <class T>
    void fill(T& value) {
        if constexpr (std::is_integral_v<T>) {
            value = value ? value : static_cast<T>(++m_lastNumber);
        } else if constexpr (std::is_same_v<T, std::string>) {
            value = "ab";
        } else if constexpr (WireMap<T>) {
            value = {{filled<typename T::key_type>(), filled<typename T::mapped_type>()}};
        } else if constexpr (WireContainer<T>) {
            value.clear();
            value.insert(value.end(), filled<typename T::value_type>());
        } else if constexpr (!std::is_enum_v<T>) {
            T::fields(*this, value);
        }
    }

    template <class T>
    T filled() {
        T value{};
        fill(value);
        return value;
    }

    u32 m_lastNumber = 0;
};

/// A well-formed message with something in every field.
template <class T>
T sampleMessage() {
    T message;
    SampleFiller()(message);
    return message;
}

}  // namespace VXMediaTrans
