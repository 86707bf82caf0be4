#pragma once

#include <functional>
#include <map>

#include <vxmediatrans/trans_message.h>

namespace VXMediaTrans {

class RequestPoster;

/// What each of the host's request codes does on the host's own thread: most are handed to the
/// `RequestPoster`, a few call a manager at once. It is read-only after construction.
class HostRequestTable {
public:
    HostRequestTable();

    /// Runs the request's handler, or logs that there is none. The module must be running.
    void run(TransMessage& request) const;

    /// Turns a request away while the module starts or stops, freeing the frame that it carries.
    static void drop(TransMessage& request);

private:
    void registerPostedRequests();
    void registerDirectRequests();

    /// These go to the transport thread as they are.
    template <class... Requests>
    void addPosted();
    template <class Request>
    void add(void (RequestPoster::*operation)(const Request&));
    template <class Request>
    void add(void (*handler)(Request&));

    std::map<u32, std::function<void(TransMessage&)>> m_handlers;
};

}  // namespace VXMediaTrans
