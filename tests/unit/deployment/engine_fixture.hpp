#pragma once

// What the deployment tests share: the reports a screen would have seen, the
// models entered, and the stand-in playing the installed service.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "backend/vorla/services/user.hpp"
#include "deployment/service.hpp"
#include "fake_host.hpp"
#include "i18n/manager.hpp"
#include "standin/standin_process.hpp"

namespace tavik::deployment::testing {

using Strings = std::vector<std::string>;

// The state at every report.
struct Reports {
    std::vector<int> steps;
    std::vector<int> totals;
    Strings names;
    Strings newest;

    ProgressCallback callback() {
        return [this](const DeploymentState& state) {
            steps.push_back(state.current_step);
            totals.push_back(state.total_steps);
            names.push_back(state.current_step_name);
            newest.push_back(state.output_log.empty() ? "" : state.output_log.back());
        };
    }
};

inline bool contains(const Strings& lines, const std::string& wanted) {
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

inline long count_containing(const Strings& lines, const std::string& part) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(part) != std::string::npos;
    });
}

inline DeploymentConfig models(const std::string& endpoint) {
    DeploymentConfig config;
    config.llm.endpoint = endpoint;
    config.llm.api_key = "sk-chat";
    config.llm.model = "qwen-chat";
    config.llm.temperature = 0.3;
    config.embedding.type = "mindie";
    config.embedding.endpoint = endpoint;
    config.embedding.model = "bge-m3";
    return config;
}

// The stand-in as the installed service; the host's user is its administrator.
struct InstalledService : standin::StandinProcess {
    explicit InstalledService(
        const std::string& administrator = vorla::local_user_name().value_or("root")) {
        start({"--token", standin::ADMIN_TOKEN, "--admin-user", administrator});
    }
    int port() const { return std::stoi(base_url.substr(base_url.rfind(':') + 1)); }
};

// Chinese texts, as the log's message ids are.
class ChineseTest : public ::testing::Test {
  protected:
    void SetUp() override { i18n::init_i18n("zh_CN"); }
    void TearDown() override { i18n::init_i18n("en_US"); }
};

}  // namespace tavik::deployment::testing
