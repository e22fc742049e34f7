#pragma once

// Conversations, their records, the tool step a conversation waits on, and
// the stop requests that end a user's running answers.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavik::standin {

struct Record {
    std::string id;
    std::string question;
    std::string answer;
    std::string created_time;
};

// A tool step that waits for the user's answer before its scenario goes on.
struct PendingStep {
    std::string scenario;
    std::string run;  // ties the continuation's step ids to the first part's
};

struct ConversationInfo {
    std::string id;
    std::string created_time;
    std::string title;
};

class Conversations {
  public:
    std::string create(const std::string& owner);
    bool owned_by(const std::string& id, const std::string& owner) const;
    // The owner's conversations in the order they were created.
    std::vector<ConversationInfo> list(const std::string& owner) const;
    std::optional<std::vector<Record>> records(const std::string& id,
                                               const std::string& owner) const;

    // Starts a record for a new question; returns how many questions the
    // conversation has had, this one included.
    int add_question(const std::string& id, const std::string& question);
    // Adds answer text to the newest record.
    void add_answer(const std::string& id, const std::string& text);

    void set_pending(const std::string& id, PendingStep step);
    std::optional<PendingStep> take_pending(const std::string& id);

    // Every answer of `owner` that is running now ends.
    void stop(const std::string& owner);
    int stop_generation(const std::string& owner) const;

  private:
    struct Conversation {
        ConversationInfo info;
        std::string owner;
        std::vector<Record> records;
        std::optional<PendingStep> pending;
    };

    mutable std::mutex mutex_;
    std::vector<Conversation> conversations_;
    std::map<std::string, int> stop_generations_;
    int next_id_ = 1;

    Conversation* find(const std::string& id);
    const Conversation* find(const std::string& id) const;
};

}  // namespace tavik::standin
