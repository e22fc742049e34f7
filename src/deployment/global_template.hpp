#pragma once

// The global configuration template (/etc/tavik-assistant), which every
// local user reads: written in the store's own format, without secrets, and
// never through a link planted at its path.

#include <filesystem>

#include "config/manager.hpp"

namespace tavik::deployment {

// `user` as other users may see it: without the service token (they log in
// for their own) and without the chat model's key.
config::ConfigModel without_secrets(config::ConfigModel user);

// The template written by the store into a private directory of its own,
// for the caller to put in place; removed again when this goes away.
class StagedGlobalTemplate {
  public:
    StagedGlobalTemplate(const config::ConfigModel& data, const config::ConfigPaths& paths);
    ~StagedGlobalTemplate();
    StagedGlobalTemplate(const StagedGlobalTemplate&) = delete;
    StagedGlobalTemplate& operator=(const StagedGlobalTemplate&) = delete;

    // False when the store could not write it.
    bool written() const { return written_; }
    const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path directory_;
    std::filesystem::path file_;
    bool written_ = false;
};

// Puts `data` in place as the global template with this process's rights
// (the super-user's), mode 0644. Throws PlantedLinkError for a link at its
// path; false when the store could not write it.
bool install_global_template(const config::ConfigModel& data, const config::ConfigPaths& paths);

}  // namespace tavik::deployment
