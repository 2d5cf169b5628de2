// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>

// The kept state's file in the service's state directory, written so that a power cut or a
// kill at any moment leaves either the old text or the new one, whole: a temporary file,
// fsync, rename over the file, fsync of the directory.
namespace StateFile {

inline constexpr const char *kName = "relays.state";
inline constexpr const char *kAside = "relays.state.bad";

// 0 once the text is on the disk, else the errno of the step that failed.
int write(const std::string &directory, const std::string &text);
// The file's text; none when there is no file (error 0) or it can't be read (error set).
std::optional<std::string> read(const std::string &directory, int &error);
// Keeps a file that failed its checks aside, in place of any kept aside before; 0 or errno.
int setAside(const std::string &directory);

} // namespace StateFile
