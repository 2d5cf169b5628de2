// SPDX-License-Identifier: MIT
#include "kept_state.h"

#include <charconv>
#include <cstdio>
#include <sstream>
#include <zlib.h>

namespace {

constexpr const char *kMagic = "kambulotd-relays";

std::string crcOf(const std::string &text)
{
    const uLong crc = ::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(text.data()),
                              uInt(text.size()));
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08lx", crc & 0xffffffffUL);
    return hex;
}

bool number(const std::string &text, int64_t &value)
{
    const char *end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && at == end;
}

} // namespace

std::string KeptState::text() const
{
    std::ostringstream body;
    body << kMagic << ' ' << version << '\n'
         << "boot " << bootId << '\n'
         << "boottime-ms " << bootMs << '\n'
         << "realtime-ms " << wallMs << '\n'
         << "relays a=" << relays[0] << " b=" << relays[1] << " c=" << relays[2] << '\n';
    const std::string signedPart = body.str();
    return signedPart + "crc32 " + crcOf(signedPart) + '\n';
}

std::optional<KeptState> KeptState::fromText(const std::string &text, std::string &why)
{
    // The checksum first: nothing of a text that fails it is read.
    const size_t last = text.rfind("crc32 ");
    if (last == std::string::npos || (last > 0 && text[last - 1] != '\n') ||
        text.substr(last) != "crc32 " + crcOf(text.substr(0, last)) + '\n') {
        why = "it fails its checksum";
        return std::nullopt;
    }
    std::istringstream lines(text.substr(0, last));
    std::string magic, versionText, bootWord, bootTimeWord, bootTime, wallWord, wallTime,
        relaysWord, a, b, c;
    lines >> magic >> versionText;
    int64_t version = 0;
    if (magic != kMagic || !number(versionText, version)) {
        why = "it is not a kept state of this program";
        return std::nullopt;
    }
    if (version != kVersion) {
        why = "it has format version " + versionText + ", not " + std::to_string(kVersion);
        return std::nullopt;
    }
    KeptState state;
    lines >> bootWord >> state.bootId >> bootTimeWord >> bootTime >> wallWord >> wallTime >>
        relaysWord >> a >> b >> c;
    const auto relay = [](const std::string &word, const char *name, bool &on) {
        if (word != std::string(name) + "=0" && word != std::string(name) + "=1")
            return false;
        on = word.back() == '1';
        return true;
    };
    if (!lines || bootWord != "boot" || state.bootId.empty() || bootTimeWord != "boottime-ms" ||
        !number(bootTime, state.bootMs) || wallWord != "realtime-ms" ||
        !number(wallTime, state.wallMs) || relaysWord != "relays" ||
        !relay(a, "a", state.relays[0]) || !relay(b, "b", state.relays[1]) ||
        !relay(c, "c", state.relays[2])) {
        why = "it is not in the form of version " + std::to_string(kVersion);
        return std::nullopt;
    }
    return state;
}
