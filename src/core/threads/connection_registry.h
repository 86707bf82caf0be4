#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

class LinkBase;

/// Which link owns which connection. One thread visits the links; any thread adds and removes.
///
/// No lock is held during a visit, so a link's callback may take any other. Instead, another
/// thread that removes the visited link waits for the visit to end, after which it may destroy it.
class ConnectionRegistry {
public:
    /// False when the id was taken; the new link replaces the old one.
    bool add(i32 connId, LinkBase* link);
    void remove(i32 connId);
    /// Removes every connection of the link, also those that a visit of it adds meanwhile, and
    /// waits until it is not visited.
    void forget(const LinkBase& link);
    void clear();

    /// Runs `action` on the connection's link, if it has one.
    void visit(i32 connId, const std::function<void(LinkBase&)>& action);

private:
    LinkBase* beginVisit(i32 connId);
    void endVisit();

    std::mutex m_mutex;
    std::condition_variable m_visitEnded;
    std::map<i32, LinkBase*> m_links;
    std::optional<i32> m_visitedConnId;
    const LinkBase* m_visitedLink = nullptr;
    std::thread::id m_visitor;
};

}  // namespace VXMediaTrans
