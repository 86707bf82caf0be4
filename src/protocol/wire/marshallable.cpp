#include "protocol/wire/marshallable.h"

#include <ostream>

namespace VXMediaTrans {

Marshallable::~Marshallable() = default;

std::ostream& Marshallable::trace(std::ostream& out) const {
    return out << "trace Marshallable [ not immplement ]";
}

}  // namespace VXMediaTrans
