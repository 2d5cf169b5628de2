// SPDX-License-Identifier: MIT
#include "kept_state.h"

#include <charconv>
#include <cstdio>
#include <sstream>
#include <zlib.h>

namespace {

// This is the first word of every text, and fromText refuses any text that starts otherwise.
constexpr const char *kMagic = "kambulotd-relays";
// These are the relays A, B, C, by index into relays and onTimeLeftMs.
constexpr const char *kNames[] = {"a", "b", "c"};

// This gives the zlib CRC-32 of the text's bytes as eight lowercase hex digits. The mask keeps it
// to 32 bits where uLong is wider.
std::string crcOf(const std::string &text)
{
    const uLong crc = ::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(text.data()),
                              uInt(text.size()));
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08lx", crc & 0xffffffffUL);
    return hex;
}

// The whole string must be one decimal int64_t. An empty string, "12a", or a value out of range
// give false.
bool number(const std::string &text, int64_t &value)
{
    const char *end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && at == end;
}

// A name as one word: "-" for none, and every byte that is not a plain visible character (or
// is % or -) as %XX, so that a device path with blanks or newlines stays one field.
std::string word(const std::string &name)
{
    if (name.empty())
        return "-";
    std::string out;
    for (const unsigned char c : name) {
        // '-' is escaped so that a name of "-" comes back as itself and not as none. For example,
        // "-" becomes "%2D" and "a b" becomes "a%20b". Bytes from 0x80 up are escaped as well.
        if (c > ' ' && c < 0x7f && c != '%' && c != '-') {
            out += char(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// This is the inverse of word: "-" gives an empty name, and each %XX gives one byte.
bool unword(const std::string &text, std::string &name)
{
    name.clear();
    if (text == "-")
        return true;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            name += text[i];
            continue;
        }
        int64_t value = 0;
        // Two characters must follow each '%', so a trailing "%4" is refused.
        if (i + 2 >= text.size())
            return false;
        const std::string hex = text.substr(i + 1, 2);
        // The digits are read as hex, upper or lower case; "%zz" is refused.
        const auto [at, error] = std::from_chars(hex.data(), hex.data() + 2, value, 16);
        if (error != std::errc() || at != hex.data() + 2)
            return false;
        name += char(value);
        i += 2;
    }
    return true;
}

} // namespace

// The lines come in a fixed order, and fromText reads the labels back in that same order.
std::string KeptState::text() const
{
    std::ostringstream body;
    body << kMagic << ' ' << version << '\n'
         << "boot " << bootId << '\n'
         << "boottime-ms " << bootMs << '\n'
         << "realtime-ms " << wallMs << '\n'
         << "device " << word(device) << '\n'
         << "adapter " << word(adapter) << '\n'
         << "relays";
    for (size_t i = 0; i < relays.size(); ++i)
        body << ' ' << kNames[i] << '=' << (!relays[i] ? "-" : *relays[i] ? "1" : "0");
    body << "\non-time-left-ms";
    for (size_t i = 0; i < onTimeLeftMs.size(); ++i)
        body << ' ' << kNames[i] << '=' << onTimeLeftMs[i];
    body << "\nunconfirmed-restore-ms " << unconfirmedRestoreMs << '\n';
    // The checksum covers everything up to and including the newline before "crc32".
    const std::string signedPart = body.str();
    return signedPart + "crc32 " + crcOf(signedPart) + '\n';
}

std::optional<KeptState> KeptState::fromText(const std::string &text, std::string &why)
{
    // The checksum first: nothing of a text that fails it is read.
    const size_t last = text.rfind("crc32 ");
    // The last "crc32 " must start a line, and all that follows it must be exactly its checksum
    // and a newline. Any byte changed earlier, or anything added after it, fails the check.
    if (last == std::string::npos || (last > 0 && text[last - 1] != '\n') ||
        text.substr(last) != "crc32 " + crcOf(text.substr(0, last)) + '\n') {
        why = "it fails its checksum";
        return std::nullopt;
    }
    std::istringstream lines(text.substr(0, last));
    std::string magic, versionText;
    // The stream splits on any blank space, so form is judged by the labels and their order, not
    // by the line breaks.
    lines >> magic >> versionText;
    int64_t version = 0;
    if (magic != kMagic || !number(versionText, version)) {
        why = "it is not a kept state of this program";
        return std::nullopt;
    }
    // A well-formed text of another version is refused, and why says which version it has.
    if (version != kVersion) {
        why = "it has format version " + versionText + ", not " + std::to_string(kVersion);
        return std::nullopt;
    }
    KeptState state;
    // This reads one label and its value. It fails when the stream has run out or the label is not
    // the one due.
    const auto field = [&lines](const char *name, std::string &value) {
        std::string label;
        lines >> label >> value;
        return bool(lines) && label == name;
    };
    const auto numberField = [&field](const char *name, int64_t &value) {
        std::string text;
        return field(name, text) && number(text, value);
    };
    std::string device, adapter, relaysWord, leftWord;
    bool good = field("boot", state.bootId) && numberField("boottime-ms", state.bootMs) &&
                numberField("realtime-ms", state.wallMs) && field("device", device) &&
                unword(device, state.device) && field("adapter", adapter) &&
                unword(adapter, state.adapter);
    lines >> relaysWord;
    good = good && relaysWord == "relays";
    for (size_t i = 0; good && i < state.relays.size(); ++i) {
        std::string relay;
        lines >> relay;
        const std::string name = std::string(kNames[i]) + '=';
        // The word must be exactly name=1, name=0 or name=-. Anything else ends the reading with
        // good false.
        if (relay == name + "1" || relay == name + "0")
            state.relays[i] = relay.back() == '1';
        else
            good = relay == name + "-";
    }
    lines >> leftWord;
    good = good && leftWord == "on-time-left-ms";
    for (size_t i = 0; good && i < state.onTimeLeftMs.size(); ++i) {
        std::string left;
        lines >> left;
        const std::string name = std::string(kNames[i]) + '=';
        // A negative time left is refused as well.
        good = left.starts_with(name) && number(left.substr(name.size()), state.onTimeLeftMs[i]) &&
               state.onTimeLeftMs[i] >= 0;
    }
    good = good && numberField("unconfirmed-restore-ms", state.unconfirmedRestoreMs);
    // A record must name its boot; an empty id or "-" is refused.
    if (!good || state.bootId.empty() || state.bootId == "-") {
        why = "it is not in the form of version " + std::to_string(kVersion);
        return std::nullopt;
    }
    return state;
}
