#pragma once

#include <iosfwd>

namespace VXMediaTrans {

class Pack;
class Unpack;

/// Anything that can be the body of a frame. Messages derive from it through Message<T>.
class Marshallable {
public:
    virtual void marshal(Pack& pack) const = 0;
    virtual void unmarshal(Unpack& unpack) = 0;
    virtual ~Marshallable();

    /// Writes a readable form, for debugging.
    virtual std::ostream& trace(std::ostream& out) const;

protected:
    Marshallable() = default;
    Marshallable(const Marshallable&) = default;
    Marshallable& operator=(const Marshallable&) = default;
};

}  // namespace VXMediaTrans
