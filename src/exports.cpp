/*
 * Forwards the library's entry points to VXTransMod, giving create's result as 1 or 0.
 */
#include <vxmediatrans/module.h>

#include "core/vx_trans_mod.h"

using VXMediaTrans::VXTransMod;

int createVXTransMod() {
    return VXTransMod::create() ? 1 : 0;
}

VXMediaTrans::ITransMod* getVXTransMod() {
    return VXTransMod::instance();
}

void releaseVXTransMod() {
    VXTransMod::release();
}
