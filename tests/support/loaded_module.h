#pragma once

#include <vxmediatrans/module.h>

#include "support/module_harness.h"

namespace VXMediaTrans {

/// The built shared library, loaded for the life of the object, and its three exports.
class ModuleLibrary {
public:
    /// Throws when it cannot be loaded.
    ModuleLibrary();
    ~ModuleLibrary();
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;

    /// Whether the process has the library in memory.
    static bool isLoaded();

    int create() const;
    ITransMod* get() const;
    void release() const;

private:
    template <typename Function>
    Function* find(const char* name) const;

    void* m_handle;
};

/// The module of the shared library, started with a stand-in host.
class LoadedModule : public ModuleHarness {
public:
    explicit LoadedModule(const ModuleOptions& options = {});
    ~LoadedModule();

private:
    ModuleLibrary m_library;
};

}  // namespace VXMediaTrans
