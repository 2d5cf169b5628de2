// SPDX-License-Identifier: MIT
#include "tls_trust.h"

#include <QFile>

#include <dlfcn.h>

namespace {

// OpenSSL's calls for it, from the libssl that libmosquitto brings: loaded, not linked, so
// that a panel without --mqtt never loads it.
struct OpenSsl {
    using Method = const void *(*)();
    using New = void *(*)(const void *);
    using Load = int (*)(void *, const char *, const char *);
    using Free = void (*)(void *);
    using Error = unsigned long (*)();
    using ErrorText = void (*)(unsigned long, char *, size_t);

    Method method = nullptr;
    New newContext = nullptr;
    Load load = nullptr;
    Free free = nullptr;
    Error lastError = nullptr;
    ErrorText errorText = nullptr;

    // Only the four calls that load a CA file are required; the two error calls may be missing,
    // and then the message just has less detail.
    bool usable() const { return method && newContext && load && free; }
};

const OpenSsl &openSsl()
{
    // Resolved once, on first use. If either library fails to open, every pointer stays null and
    // the CA file is never checked. The handles are never closed, so the pointers stay valid for
    // the program's life.
    static const OpenSsl calls = [] {
        OpenSsl found;
        void *ssl = ::dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
        void *crypto = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!ssl || !crypto)
            return found;
        found.method = reinterpret_cast<OpenSsl::Method>(::dlsym(ssl, "TLS_client_method"));
        found.newContext = reinterpret_cast<OpenSsl::New>(::dlsym(ssl, "SSL_CTX_new"));
        found.load = reinterpret_cast<OpenSsl::Load>(::dlsym(ssl, "SSL_CTX_load_verify_locations"));
        found.free = reinterpret_cast<OpenSsl::Free>(::dlsym(ssl, "SSL_CTX_free"));
        found.lastError = reinterpret_cast<OpenSsl::Error>(::dlsym(crypto, "ERR_get_error"));
        found.errorText =
            reinterpret_cast<OpenSsl::ErrorText>(::dlsym(crypto, "ERR_error_string_n"));
        return found;
    }();
    return calls;
}

} // namespace

QString caLoadProblem(const MqttOptions &options)
{
    if (!options.tls || options.caFile.isEmpty())
        return {};
    const OpenSsl &ssl = openSsl();
    // Without libssl there is no libmosquitto either, which says so itself.
    if (!ssl.usable())
        return {};
    // If no context can be made, the result is treated as no problem found.
    void *context = ssl.newContext(ssl.method());
    if (!context)
        return {};
    // As libmosquitto does with a CA file: loaded into a client context.
    const QByteArray file = QFile::encodeName(options.caFile);
    // Returns 1 on success; the null directory argument means only the named file is read.
    const bool loaded = ssl.load(context, file.constData(), nullptr) == 1;
    // Freed before the result is examined, so no return path leaks the context.
    ssl.free(context);
    if (loaded)
        return {};
    QString why = QStringLiteral("OpenSSL can't load a certificate from it");
    if (ssl.lastError && ssl.errorText) {
        // ERR_get_error gives 0 when OpenSSL queued nothing, and then only the generic sentence is
        // reported.
        if (const unsigned long error = ssl.lastError()) {
            char text[256] = {};
            // ERR_error_string_n truncates to the buffer size and NUL-terminates, so 256 bytes
            // bound the appended text.
            ssl.errorText(error, text, sizeof text);
            why += QStringLiteral(" (%1)").arg(QString::fromUtf8(text));
        }
    }
    return QStringLiteral("--mqtt-ca %1: can't use it for TLS: %2").arg(options.caFile, why);
}
