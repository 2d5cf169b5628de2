// SPDX-License-Identifier: MIT
#pragma once

#include <mosquitto.h>

#include <string>

// libmosquitto, loaded when the panel first needs it (--mqtt) rather than with the program: it
// brings OpenSSL along, which costs every panel more than a megabyte of memory at start.
// Only the calls the bridge makes, under their own names.
struct MosquittoLibrary {
    // clang-format off
#define KAMBULOT_MOSQUITTO_CALLS(X)                                                              \
    X(lib_init) X(new) X(destroy) X(will_set) X(will_clear) X(username_pw_set) X(tls_set)        \
    X(tls_opts_set) X(tls_insecure_set) X(connect_callback_set) X(disconnect_callback_set)       \
    X(publish_callback_set) X(subscribe_callback_set)                                            \
    X(unsubscribe_callback_set) X(log_callback_set) X(connect) X(reconnect) X(socket)            \
    X(loop_read) X(loop_write) X(loop_misc) X(want_write) X(subscribe) X(unsubscribe)            \
    X(publish) X(disconnect) X(strerror) X(connack_string) X(ssl_get) X(int_option)               \
    X(subscribe_v5) X(reason_string) X(message_v5_callback_set) X(publish_v5)                     \
    X(subscribe_multiple) X(unsubscribe_multiple) X(property_read_string)                        \
    X(property_read_binary) X(property_read_int32) X(property_add_binary) X(property_free_all)
    // clang-format on
#define KAMBULOT_MOSQUITTO_POINTER(name) decltype(&::mosquitto_##name) mosquitto_##name = nullptr;
    KAMBULOT_MOSQUITTO_CALLS(KAMBULOT_MOSQUITTO_POINTER)
#undef KAMBULOT_MOSQUITTO_POINTER

    // The library, loaded and initialised once; null with error set when it can't be.
    static const MosquittoLibrary *load(std::string &error);
};
