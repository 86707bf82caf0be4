/*
 * Maps connection ids to links and lets a thread run a callback on a link with the mutex released.
 * beginVisit notes the id, the link and the thread under the mutex; endVisit clears the first two
 * and wakes whoever waits in remove or forget. Both erase first, so no new visit can find the
 * entry, and then wait out the one under way.
 */
#include "core/threads/connection_registry.h"

namespace VXMediaTrans {

bool ConnectionRegistry::add(i32 connId, LinkBase* link) {
    const std::lock_guard lock(m_mutex);
    return m_links.insert_or_assign(connId, link).second;
}

void ConnectionRegistry::remove(i32 connId) {
    std::unique_lock lock(m_mutex);
    m_links.erase(connId);
    // The visiting thread must not wait here, since the visit ends only when its own callback
    // returns.
    if (std::this_thread::get_id() != m_visitor) {
        m_visitEnded.wait(lock, [&] { return m_visitedConnId != connId; });
    }
}

void ConnectionRegistry::forget(const LinkBase& link) {
    std::unique_lock lock(m_mutex);
    const auto isOfLink = [&link](const auto& entry) { return entry.second == &link; };
    std::erase_if(m_links, isOfLink);
    if (std::this_thread::get_id() != m_visitor) {
        m_visitEnded.wait(lock, [&] { return m_visitedLink != &link; });
        // The visit may have connected the link again, which added a connection of it.
        std::erase_if(m_links, isOfLink);
    }
}

// Does not wait for a visit under way, unlike remove and forget.
void ConnectionRegistry::clear() {
    const std::lock_guard lock(m_mutex);
    m_links.clear();
}

void ConnectionRegistry::visit(i32 connId, const std::function<void(LinkBase&)>& action) {
    LinkBase* link = beginVisit(connId);
    if (link == nullptr) {
        return;
    }
    try {
        action(*link);
    } catch (...) {
        // Without this a thread waiting in remove or forget would never wake.
        endVisit();
        throw;
    }
    endVisit();
}

LinkBase* ConnectionRegistry::beginVisit(i32 connId) {
    const std::lock_guard lock(m_mutex);
    const auto found = m_links.find(connId);
    if (found == m_links.end()) {
        return nullptr;
    }
    m_visitedConnId = connId;
    m_visitedLink = found->second;
    m_visitor = std::this_thread::get_id();
    return found->second;
}

void ConnectionRegistry::endVisit() {
    const std::lock_guard lock(m_mutex);
    m_visitedConnId.reset();
    m_visitedLink = nullptr;
    m_visitEnded.notify_all();
}

}  // namespace VXMediaTrans
