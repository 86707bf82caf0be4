#include "support/loaded_module.h"

#include <stdexcept>

#include <dlfcn.h>

#include "support/build_paths.h"

/// AddressSanitizer misjudges the extent of a loaded library's thread-local storage, and its leak
/// check then crashes on threads that are still running at exit.
extern "C" [[gnu::visibility("default")]] const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}

namespace VXMediaTrans {

ModuleLibrary::ModuleLibrary() : m_handle(dlopen(builtLibraryPath().c_str(), RTLD_NOW)) {
    if (m_handle == nullptr) {
        throw std::runtime_error(dlerror());
    }
    // librtmp never frees its TLS context, which would count as leaked once it is unloaded.
    dlopen("librtmp.so.1", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

ModuleLibrary::~ModuleLibrary() {
    dlclose(m_handle);
}

bool ModuleLibrary::isLoaded() {
    void* handle = dlopen(builtLibraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
        dlclose(handle);
    }
    return handle != nullptr;
}

template <typename Function>
Function* ModuleLibrary::find(const char* name) const {
    void* symbol = dlsym(m_handle, name);
    if (symbol == nullptr) {
        throw std::runtime_error(dlerror());
    }
    return reinterpret_cast<Function*>(symbol);
}

int ModuleLibrary::create() const {
    return find<decltype(createVXTransMod)>("createVXTransMod")();
}

ITransMod* ModuleLibrary::get() const {
    return find<decltype(getVXTransMod)>("getVXTransMod")();
}

void ModuleLibrary::release() const {
    find<decltype(releaseVXTransMod)>("releaseVXTransMod")();
}

LoadedModule::LoadedModule(const ModuleOptions& options) : ModuleHarness(options) {
    m_library.create();
    m_module = m_library.get();
    init();
}

LoadedModule::~LoadedModule() {
    uninit();
    m_library.release();
}

}  // namespace VXMediaTrans
