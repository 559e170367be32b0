#pragma once

#include <optional>
#include <string>

namespace ondrevo {

// A directory that only this user can enter, for the single-instance socket and its lock:
// no other user may reach the socket or put one of their own in its place.
namespace private_directory {

// $XDG_RUNTIME_DIR when it is set and private, else <$TMPDIR or /tmp>/ondrevo-<uid>, which
// is created with mode 0700 when missing. Nothing when neither can be trusted: then the
// caller runs without a hand-off rather than use a directory another user controls.
std::optional<std::string> resolve();

// The same choice made from the given values instead of the environment.
std::optional<std::string> resolve(const char* runtimeDirectory, const char* temporaryDirectory);

// True when `path` is a directory itself (not a symbolic link to one), owned by the
// effective user, with no access for group or others.
bool isPrivate(const std::string& path);

} // namespace private_directory

} // namespace ondrevo
