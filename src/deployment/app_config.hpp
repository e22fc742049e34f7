#pragma once

// Agents as the tool-service centre lists them, and the metadata files the
// agent service reads for them.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::deployment {

inline constexpr std::size_t MAX_FIRST_QUESTIONS = 3;

struct AppLink {
    std::string title;
    std::string url;
};

struct AppPermission {
    std::string type = "public";
    std::vector<std::string> users;
};

struct AppConfig {
    std::string app_type = "agent";
    std::string name;
    std::string description;
    std::vector<std::string> mcp_path;
    bool published = true;
    long long history_len = 3;
    std::map<std::string, std::string> hashes;
    std::vector<AppLink> links;
    std::vector<std::string> first_questions;
    AppPermission permission;
};

// The "applications" of an agent list, in file order. Throws
// std::invalid_argument when the text is not TOML or an entry is not a table.
std::vector<AppConfig> parse_app_configs(std::string_view toml_text);

struct AppMetadata {
    std::string type = "app";
    std::string id;
    std::string name;
    std::string description;
    std::string author;
    std::string app_type = "agent";
    bool published = true;
    long long history_len = 3;
    std::vector<std::string> mcp_service;
    std::map<std::string, std::string> hashes;
    std::vector<AppLink> links;
    std::vector<std::string> first_questions;
    AppPermission permission;
};

// "metadata.yaml": block style, keys in the order of the record, non-ASCII
// characters as they are.
std::string metadata_yaml(const AppMetadata& metadata);

}  // namespace tavik::deployment
