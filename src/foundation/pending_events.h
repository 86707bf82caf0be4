#pragma once

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/host.h"

namespace VXMediaTrans {

/// Events built while a lock is held, kept to be handed to the host in their order once it is
/// released. A host may call any part of the module from its callback, so a lock held around that
/// call would wait on the host's own locks and on every lock that the call takes.
///
/// Belongs to the one thread that gathers and delivers it.
class PendingEvents {
public:
    template <typename Event>
    void add(Event&& event) {
        m_events.push_back(
            std::make_unique<std::remove_cvref_t<Event>>(std::forward<Event>(event)));
    }

    /// Keeps the events of `later` after these.
    void append(PendingEvents&& later) {
        for (auto& event : later.m_events) {
            m_events.push_back(std::move(event));
        }
        later.m_events.clear();
    }

    /// Hands each event to the host on the calling thread, in order, and forgets them.
    void deliver() {
        for (const auto& event : std::exchange(m_events, {})) {
            host::deliver(*event);
        }
    }

private:
    std::vector<std::unique_ptr<TransMessage>> m_events;
};

}  // namespace VXMediaTrans
