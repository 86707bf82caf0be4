#include "core/vx_trans_mod.h"

#include "foundation/host.h"
#include "foundation/log.h"

namespace VXMediaTrans {
namespace {

VXTransMod* g_instance = nullptr;

}  // namespace

bool VXTransMod::create() {
    if (g_instance != nullptr) {
        return false;
    }
    g_instance = new VXTransMod;
    return true;
}

void VXTransMod::release() {
    delete g_instance;
    g_instance = nullptr;
}

VXTransMod* VXTransMod::instance() {
    return g_instance;
}

VXTransMod::~VXTransMod() {
    uninit();
}

int VXTransMod::init(ITransModCallback* callback, const TransModConfig* /*config*/) {
    host::attach(callback);
    const u32 start = host::tickCount();
    // TODO(core): create the user record, the thread monitor and MediaManager.
    logMessage(kLogInfo, "%s transmod init %u", LogTag::kCall, host::tickCount() - start);
    return 0;
}

void VXTransMod::uninit() {
    logMessage(kLogInfo, "%s transmod uint", LogTag::kCall);
    host::detach();
}

void VXTransMod::call(TransMessage* request) {
    if (request != nullptr) {
        logMessage(kLogInfo, "%s call failed to find request handler for %u", LogTag::kCall,
                   request->m_type);
    }
}

IUserInfo* VXTransMod::getUserInfo() {
    // TODO(core): return the user record.
    return nullptr;
}

ITransModCallback* VXTransMod::getCallback() {
    return host::attached();
}

}  // namespace VXMediaTrans
