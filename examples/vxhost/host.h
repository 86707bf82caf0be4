#pragma once

#include <functional>
#include <span>

#include <vxmediatrans/vxmediatrans.h>

namespace vxhost {

// An alias and no using-directive, because libavutil has an AVFrame too.
namespace vx = VXMediaTrans;

/// Runs the module, inside a channel, for as long as it lives.
class Host final : public vx::ITransModCallback {
public:
    /// Gets every event but log lines, on the module's threads, and must not block.
    using EventHandler = std::function<void(vx::TransMessage*)>;

    Host(bool verbose, EventHandler onEvent);
    ~Host();

    void call(vx::TransMessage& request) { m_module->call(&request); }

    /// A copy of `bytes` for a request that takes its data over.
    vx::u8* copyForModule(std::span<const vx::u8> bytes);

    void onTransMessage(vx::TransMessage* message) override;
    vx::u32 getTickCount() override;
    vx::u64 getTickCount64() override;

private:
    const bool m_verbose;
    const EventHandler m_onEvent;
    vx::ITransMod* m_module = nullptr;
};

}  // namespace vxhost
