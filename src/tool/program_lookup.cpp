#include "tool/program_lookup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tavik::tool {

namespace {

bool is_executable_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The shell falls back to the system's default search path when PATH is
// unset; the decision must agree with what the shell would then run.
std::string search_path() {
    if (const char* path = std::getenv("PATH"))
        return path;
    std::string fallback(::confstr(_CS_PATH, nullptr, 0), '\0');
    if (fallback.empty())
        return {};
    ::confstr(_CS_PATH, fallback.data(), fallback.size());
    fallback.pop_back();  // confstr counts the terminating NUL
    return fallback;
}

}  // namespace

bool names_executable_program(std::string_view word) {
    if (word.empty())
        return false;
    if (word.find('/') != std::string_view::npos)
        return is_executable_file(std::string(word));
    const std::string path = search_path();
    std::string_view rest = path;
    for (;;) {
        auto colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        // An empty entry means the current directory, to the shell as to us.
        std::string file(word);
        if (!dir.empty())
            file = std::string(dir) + "/" + file;
        if (is_executable_file(file))
            return true;
        if (colon == std::string_view::npos)
            return false;
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace tavik::tool
