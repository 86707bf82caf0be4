#pragma once

#include <string>
#include <utility>

#include "protocol/wire/marshallable.h"
#include "protocol/wire/pack.h"
#include "protocol/wire/unpack.h"
#include "protocol/wire/uri.h"

namespace VXMediaTrans {

/// Makes a Marshallable of a struct that states its layout once, for both directions:
///
///     struct PSample : Message<PSample> {
///         static constexpr u32 kUri = makeUri(1234, ServerType::kMediaProxy);
///
///         u32 m_seq = 0;
///         u64 m_mask = 0;
///
///         static void fields(auto& io, auto& self) {
///             io(self.m_seq);
///             io.trailing(self.m_mask);
///         }
///     };
///
/// `io` is a Pack or an Unpack. A record that only occurs inside messages needs no base class:
/// `fields` is enough. The marshalling code is generated only in the files that construct the
/// message, so including a family of messages costs little.
///
/// A message that continues another names it as `Base` and calls `Base::fields` first. One that
/// has another's layout under a uri of its own simply derives from it and restates `kUri`.
template <class Derived, class Base = Marshallable>
struct Message : Base {
    void marshal(Pack& pack) const override {
        Derived::fields(pack, static_cast<const Derived&>(*this));
    }

    void unmarshal(Unpack& unpack) override {
        Derived::fields(unpack, static_cast<Derived&>(*this));
    }

    /// Back to a new message; what a pool does before it keeps one.
    void reset() { static_cast<Derived&>(*this) = Derived(); }
};

/// The `reset` of a pooled record: every field as in a new one, while the payload keeps its memory.
template <class Record, class Owner>
void resetKeepingMemory(Record& record, std::string Owner::*payload) {
    std::string memory = std::move(record.*payload);
    memory.clear();
    record = Record();
    record.*payload = std::move(memory);
}

}  // namespace VXMediaTrans
