/*
 * Loads a library with dlopen and looks up its functions, keeping the loader's message for the
 * latest failure; after a failed load, lookups return null and leave that first message in place.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

namespace VXMediaTrans::platform {

SharedLibrary::SharedLibrary(const char* fileName)
    : m_handle(dlopen(fileName, RTLD_LAZY | RTLD_LOCAL)) {
    if (!m_handle) {
        keepLoaderError();
    }
}

void* SharedLibrary::findSymbol(const char* name) {
    if (!m_handle) {
        return nullptr;
    }
    void* symbol = dlsym(m_handle, name);
    if (!symbol) {
        keepLoaderError();
    }
    return symbol;
}

void SharedLibrary::keepLoaderError() {
    // Reading the message also clears it in the loader, hence the copy.
    const char* text = dlerror();
    m_error = text ? text : "unknown error";
}

}  // namespace VXMediaTrans::platform
