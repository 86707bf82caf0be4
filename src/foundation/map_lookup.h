#pragma once

namespace VXMediaTrans {

/// A copy of the value under `key`, or `fallback` when the map has none.
template <class Map>
typename Map::mapped_type valueOr(const Map& map, const typename Map::key_type& key,
                                  const typename Map::mapped_type& fallback = {}) {
    const auto found = map.find(key);
    return found == map.end() ? fallback : found->second;
}

/// The value under `key` in place, or null when the map has none.
template <class Map>
auto* findValue(Map& map, const typename Map::key_type& key) {
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

}  // namespace VXMediaTrans
