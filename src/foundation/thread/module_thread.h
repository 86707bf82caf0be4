#pragma once

namespace VXMediaTrans {

/// Each thread that the module starts marks itself first thing, so that an operation which must
/// not run on one of them (stopping the module joins them all) can tell and refuse.
void markModuleThread();
/// Whether the calling thread has marked itself.
bool isModuleThread();

}  // namespace VXMediaTrans
