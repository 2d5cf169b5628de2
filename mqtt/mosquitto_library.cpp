// SPDX-License-Identifier: MIT
#include "mosquitto_library.h"

#include <dlfcn.h>

#include <mutex>

const MosquittoLibrary *MosquittoLibrary::load(std::string &error)
{
    static MosquittoLibrary library;
    static std::string failure;
    static std::once_flag once;
    std::call_once(once, [] {
        // RTLD_NOW resolves every symbol at load, so a broken library fails here rather than at a
        // later call.
        void *handle = ::dlopen("libmosquitto.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            failure = ::dlerror();
            return;
        }
#define KAMBULOT_MOSQUITTO_RESOLVE(name)                                                           \
    library.mosquitto_##name =                                                                     \
        reinterpret_cast<decltype(library.mosquitto_##name)>(::dlsym(handle, "mosquitto_" #name)); \
    if (!library.mosquitto_##name) {                                                               \
        failure = "libmosquitto lacks mosquitto_" #name;                                           \
        return;                                                                                    \
    }
        // Each listed name expands to one dlsym lookup; the first missing name ends the lambda
        // with failure set, leaving the later pointers null.
        KAMBULOT_MOSQUITTO_CALLS(KAMBULOT_MOSQUITTO_RESOLVE)
#undef KAMBULOT_MOSQUITTO_RESOLVE
        if (library.mosquitto_lib_init() != MOSQ_ERR_SUCCESS)
            failure = "libmosquitto could not be initialised";
    });
    // The first failure is kept in a static, so every later call reports the same text without
    // trying to load again.
    if (!failure.empty()) {
        error = failure;
        return nullptr;
    }
    return &library;
}
