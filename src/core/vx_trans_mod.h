#pragma once

#include <atomic>

#include <vxmediatrans/module.h>

#include "core/call_gate.h"
#include "core/requests/host_request_table.h"

namespace VXMediaTrans {

/// The one object through which the host drives the module. Creation, `init`, `uninit` and release
/// come from one host thread at a time; `call` may come from any thread, also during those.
class VXTransMod final : public ITransMod {
public:
    /// False when the object exists already.
    static bool create();
    static void release();
    static VXTransMod* instance() { return s_instance; }

    /// Whether the audio side speaks the QVS message forms rather than the WQ forms.
    static bool isQVSMode();

    ~VXTransMod() override;

    int init(ITransModCallback* callback, const TransModConfig* config) override;
    void uninit() override;
    void call(TransMessage* request) override;
    IUserInfo* getUserInfo() override;
    ITransModCallback* getCallback() override;

private:
    static constexpr int kInitOk = 0;
    static constexpr int kInitFailed = -1;

    VXTransMod() = default;

    static bool startUp(const TransModConfig& config);
    /// Logs and gives true on a thread of the module or inside a call, where stopping the module
    /// would join or wait for the caller itself.
    static bool isRefusedHere(const char* operation);

    static inline std::atomic<VXTransMod*> s_instance = nullptr;

    const HostRequestTable m_handlers;
    CallGate m_gate;
    bool m_running = false;
    std::atomic<bool> m_qvsMode = true;
};

}  // namespace VXMediaTrans
