/*
 * Keeps a flag per thread that starts false and that only the thread itself can set.
 */
#include "foundation/thread/module_thread.h"

namespace VXMediaTrans {
namespace {

thread_local bool t_isModuleThread = false;

}  // namespace

void markModuleThread() {
    t_isModuleThread = true;
}

bool isModuleThread() {
    return t_isModuleThread;
}

}  // namespace VXMediaTrans
