#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tavik::sys {

// Reads an environment variable, absent when unset. Code that reads the
// environment takes one of these, so tests can hand it a made-up one.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;

// The process environment as an EnvLookup.
EnvLookup process_environment();

// The value of an environment variable, absent when unset.
std::optional<std::string> env(const char* name);

// The value of an environment variable, absent when unset or empty.
std::optional<std::string> env_nonempty(const char* name);

// HOME when set and non-empty, otherwise the home directory of the user
// running the program from the password database.
std::filesystem::path home_directory();

// The program's per-user state (input history, audit trail):
// $XDG_STATE_HOME/tavik-assistant, or ~/.local/state/tavik-assistant when
// XDG_STATE_HOME is unset or not an absolute path.
std::filesystem::path state_directory();

// Directory holding the running executable.
std::filesystem::path executable_directory();

// Read-only resources (message catalogues, theme): share/tavik-assistant next
// to the bin/ directory of the executable, in the build tree and installed alike.
std::filesystem::path share_directory();

}  // namespace tavik::sys
