#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace tavik::sys {

// Reads a whole file. Throws std::filesystem::filesystem_error.
std::string read_file(const std::filesystem::path& path);

// Replaces `path` with `content` so that readers see either the old or the new
// file, never a truncated one: the content goes to a temporary file in the same
// directory, is flushed to disk and renamed over the target. Missing parent
// directories are created. A symbolic link is followed, so the file it points
// to is replaced and the link stays. An existing file keeps its permission bits;
// a new one gets `new_file_mode`. Throws std::filesystem::filesystem_error.
void write_file_atomic(const std::filesystem::path& path, std::string_view content,
                       mode_t new_file_mode);

}  // namespace tavik::sys
