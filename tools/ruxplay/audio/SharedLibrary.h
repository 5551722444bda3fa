// A shared library opened when a command first needs it rather than by the dynamic linker at
// start-up: SDL (with the sound systems under it) and libsndfile (with its codecs) are most of
// what the program would otherwise load, and only playing or writing uses them.
#pragma once

#include <dlfcn.h>

#include <string>

namespace ruxplay {

class SharedLibrary {
public:
    // Never closed: SDL and the sound libraries under it leave threads and exit handlers
    // behind that must not outlive their code.
    explicit SharedLibrary(const char* soname)
        : soname_(soname), handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {
        if (handle_ == nullptr)
            error_ = "cannot load " + std::string(soname) + ": " + dlerror();
    }

    // Sets fn to the library's function of that name; false with error() set when the library
    // did not open or lacks the function. Once one lookup failed, the rest fail too.
    template <typename F> bool get(F& fn, const char* name) {
        if (!error_.empty())
            return false;
        void* symbol = dlsym(handle_, name);
        if (symbol == nullptr) {
            error_ = std::string(soname_) + " has no " + name;
            return false;
        }
        fn = reinterpret_cast<F>(symbol);
        return true;
    }

    const std::string& error() const { return error_; }

private:
    const char* soname_;
    void* handle_;
    std::string error_;
};

// Opens soname and lets resolve(SharedLibrary&) look up its functions, the first time only: a
// separate lambda type per call site gives each library its own once. True when every lookup
// succeeded, now and on every later call; otherwise false with error set.
template <typename Resolve> bool loadOnce(const char* soname, Resolve resolve, std::string* error) {
    static const std::string failure = [&] {
        SharedLibrary lib(soname);
        resolve(lib);
        return lib.error();
    }();
    if (!failure.empty())
        *error = failure;
    return failure.empty();
}

} // namespace ruxplay
