/*
 * Works out the program's directories from environment variables, the password database and the
 * link to the running executable. Nothing is cached, so a changed environment shows at the next
 * call, and no directory is created here.
 */
#include "sys/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace tavik::sys {

// Copied, because a later change to the environment may invalidate the pointer from getenv.
std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

EnvLookup process_environment() {
    return [](const char* name) { return env(name); };
}

std::optional<std::string> env_nonempty(const char* name) {
    auto value = env(name);
    if (!value || value->empty())
        return std::nullopt;
    return value;
}

std::filesystem::path home_directory() {
    if (auto home = env_nonempty("HOME"))
        return *home;
    // Looks up the effective user, so a changed user id decides whose home it is.
    if (const passwd* entry = getpwuid(geteuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    throw std::filesystem::filesystem_error(
        "cannot determine the home directory",
        std::make_error_code(std::errc::no_such_file_or_directory));
}

std::filesystem::path state_directory() {
    // A relative XDG path is invalid and ignored, as the base directory rules say.
    if (auto state = env_nonempty("XDG_STATE_HOME"); state && state->front() == '/')
        return std::filesystem::path(*state) / "tavik-assistant";
    return home_directory() / ".local" / "state" / "tavik-assistant";
}

std::filesystem::path executable_directory() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return std::filesystem::current_path();
    return exe.parent_path();
}

// For an executable in /opt/t/bin this gives /opt/t/share/tavik-assistant.
std::filesystem::path share_directory() {
    return executable_directory().parent_path() / "share" / "tavik-assistant";
}

}  // namespace tavik::sys
