#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/paths.hpp"

namespace tavik::tool {

extern const std::vector<std::string> SUPPORTED_SHELLS;

// The words the scripts offer, from the command line's own list of
// subcommands, so that they complete exactly what it accepts.
struct CommandWords {
    std::vector<std::string> root_commands;
    std::vector<std::string> set_default_subcommands;
};

using Environ = sys::EnvLookup;

// "bash", "zsh", "fish" or absent.
std::optional<std::string> detect_default_shell(
    const Environ& environ = sys::process_environment());

// Throws std::invalid_argument("Unsupported shell: NAME").
std::filesystem::path get_default_install_path(std::string_view shell,
                                               const Environ& environ = sys::process_environment());

// Writes the script (replacing any earlier one) and returns the path written.
std::filesystem::path install_completion_script(
    std::string_view shell, const CommandWords& words,
    const Environ& environ = sys::process_environment(),
    const std::optional<std::filesystem::path>& dest_path = std::nullopt);

std::string get_install_hint(std::string_view shell, const std::filesystem::path& target);

// Throws std::invalid_argument("Unsupported shell: NAME").
std::string generate_completion_script(std::string_view shell, const CommandWords& words);

}  // namespace tavik::tool
