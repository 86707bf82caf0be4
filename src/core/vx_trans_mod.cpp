/*
 * Keeps the single module object and takes it through creation, init, uninit and release. init
 * attaches the host's callback, starts the managers and opens m_gate last; uninit closes the gate
 * before it releases them. Requests pass through the gate to m_handlers, so they reach the
 * managers only between those two points.
 */
#include "core/vx_trans_mod.h"

#include <cstring>
#include <exception>
#include <string>

#include "core/config/config_manager.h"
#include "core/media_manager.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/thread/module_thread.h"
#include "foundation/thread/thread_status_monitor.h"

namespace VXMediaTrans {
namespace {

/// The configuration outlives every module object, so it goes only with the library. It stays when
/// the process exits without a release, because threads may still be reading it.
[[gnu::destructor]] void onLibraryUnload() {
    if (VXTransMod::instance() == nullptr) {
        ConfigManager::release();
    }
}

}  // namespace

bool VXTransMod::create() {
    if (s_instance != nullptr) {
        return false;
    }
    s_instance = new VXTransMod;
    return true;
}

void VXTransMod::release() {
    VXTransMod* module = s_instance;
    if (module == nullptr || isRefusedHere("releaseVXTransMod")) {
        return;
    }
    // The workers use the object until they are joined, so it must still be whole by then.
    module->uninit();
    // Cleared before the delete, so that instance() does not hand out an object under destruction.
    s_instance = nullptr;
    delete module;
}

bool VXTransMod::isQVSMode() {
    const VXTransMod* module = s_instance;
    // Without an object the answer is true, the same as m_qvsMode holds before init.
    return module == nullptr || module->m_qvsMode;
}

VXTransMod::~VXTransMod() {
    // After release this is a second run, so each step of uninit has to stand being repeated.
    uninit();
}

int VXTransMod::init(ITransModCallback* callback, const TransModConfig* config) {
    if (m_running) {
        return kInitOk;
    }
    if (callback == nullptr || config == nullptr) {
        return kInitFailed;
    }
    host::attach(callback);
    m_qvsMode = config->m_qvsMode != 0;
    const u32 startTime = host::tickCount();
    if (!startUp(*config)) {
        logMessage(kLogError, "%s transmod init failed", LogTag::kCall);
        // Releases whatever startUp had made before it failed, and detaches the callback again.
        uninit();
        return kInitFailed;
    }
    m_running = true;
    // Opened only now, so a call from another thread during startUp is dropped instead of meeting
    // half-started managers.
    m_gate.open();
    logMessage(kLogInfo, "%s transmod init %u", LogTag::kCall, host::tickCount() - startTime);
    return kInitOk;
}

bool VXTransMod::startUp(const TransModConfig& config) {
    try {
        VXUserInfo::create();
        VXUserInfo::instance()->setSignalPort(config.m_signalPort);
        const char* directory = config.m_availableDir;
        // The length is bounded by the array, as the host may fill it without a terminating zero.
        VXUserInfo::instance()->setAvailableDir(
            std::string(directory, strnlen(directory, sizeof config.m_availableDir)));
        ThreadStatusMonitor::instance()->start();
        MediaManager::create();
        return MediaManager::instance()->start();
    } catch (const std::exception& error) {
        logMessage(kLogError, "%s transmod init threw: %s", LogTag::kCall, error.what());
        return false;
    }
}

bool VXTransMod::isRefusedHere(const char* operation) {
    if (!isModuleThread() && !CallGate::isCallerInside()) {
        return false;
    }
    logMessage(kLogError,
               "%s %s refused: called from inside a callback, where it would wait for itself",
               LogTag::kCall, operation);
    return true;
}

void VXTransMod::uninit() {
    if (isRefusedHere("uninit")) {
        return;
    }
    // Closed first, so no new call gets in while the managers go away.
    m_gate.close();
    m_running = false;
    MediaManager::release();
    VXUserInfo::release();
    ThreadStatusMonitor::destroy();
    logMessage(kLogInfo, "%s transmod uint", LogTag::kCall);
    // Detached last, as the managers may still need the host's callback while they stop.
    host::detach();
}

void VXTransMod::call(TransMessage* request) {
    if (request == nullptr) {
        return;
    }
    const CallGate::Pass pass(m_gate);
    if (!pass) {
        // Before init and after uninit no handler may run, so the request is handed to drop
        // instead.
        HostRequestTable::drop(*request);
        return;
    }
    // Keeps a handler's std::exception from travelling into the host's code.
    try {
        m_handlers.run(*request);
    } catch (const std::exception& error) {
        logMessage(kLogError, "%s request %u threw: %s", LogTag::kCall, request->m_type,
                   error.what());
    }
}

IUserInfo* VXTransMod::getUserInfo() {
    return VXUserInfo::instance();
}

ITransModCallback* VXTransMod::getCallback() {
    return host::attached();
}

}  // namespace VXMediaTrans
