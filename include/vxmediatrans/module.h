#pragma once

#include <vxmediatrans/trans_message.h>

namespace VXMediaTrans {

class ITransModCallback;
class IUserInfo;

/// The configuration block of ITransMod::init.
struct [[gnu::packed]] TransModConfig {
    u8 m_qvsMode = 1;                ///< Non-zero: the audio side speaks the QVS message forms.
    u16 m_signalPort = 0;            ///< UDP port of the local signal service, 0 for none.
    char m_availableDir[1024] = {};  ///< A directory the module may write to, NUL-terminated.
};

/// The module object. There is one to a process.
class ITransMod {
public:
    virtual ~ITransMod() = default;

    /// Starts the module's threads. The callback is borrowed until uninit returns, the
    /// configuration for the call. Gives 0 on success, and when the module already runs.
    virtual int init(ITransModCallback* callback, const TransModConfig* config) = 0;

    /// Leaves the channel and joins every thread; no callback comes afterwards, and init may be
    /// called again. From inside a callback it would wait for itself: there it logs an error and
    /// does nothing, and the module runs on.
    virtual void uninit() = 0;

    /// Sends a request (see requests.h) from any thread. Dropped while the module does not run.
    virtual void call(TransMessage* request) = 0;

    /// The user record, owned by the module and valid from init to uninit; else null.
    virtual IUserInfo* getUserInfo() = 0;

    /// The callback given to init; null while the module does not run.
    virtual ITransModCallback* getCallback() = 0;
};

}  // namespace VXMediaTrans

extern "C" {

/// Makes the module object and gives 1, or 0 when it exists already.
[[gnu::visibility("default")]] int createVXTransMod();

/// The module object, or null.
[[gnu::visibility("default")]] VXMediaTrans::ITransMod* getVXTransMod();

/// Uninitialises and destroys the module object, if there is one. Like uninit, it refuses to from
/// inside a callback.
[[gnu::visibility("default")]] void releaseVXTransMod();
}
