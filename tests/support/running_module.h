#pragma once

#include "core/vx_trans_mod.h"
#include "support/module_harness.h"

namespace VXMediaTrans {

/// The module that is linked into the test program, started with a stand-in host. The test can
/// reach its managers directly; do that inside `onTransportThread` for those of that thread.
class RunningModule : public ModuleHarness {
public:
    explicit RunningModule(const ModuleOptions& options = {}) : ModuleHarness(options) {
        VXTransMod::create();
        m_module = VXTransMod::instance();
        init();
    }

    ~RunningModule() {
        uninit();
        VXTransMod::release();
    }
};

}  // namespace VXMediaTrans
