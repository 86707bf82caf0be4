#pragma once

#include <string>

namespace VXMediaTrans::platform {

/// A shared library that is opened at run time and stays loaded until the process ends.
class SharedLibrary {
public:
    explicit SharedLibrary(const char* fileName);

    /// Points `function` at the library's function `name`. False when the library or the function
    /// is missing; `error` then says why.
    template <typename Function>
    bool find(const char* name, Function*& function) {
        function = reinterpret_cast<Function*>(findSymbol(name));
        return function != nullptr;
    }

    const std::string& error() const { return m_error; }

private:
    void* findSymbol(const char* name);
    void keepLoaderError();

    void* m_handle;
    std::string m_error;
};

}  // namespace VXMediaTrans::platform
