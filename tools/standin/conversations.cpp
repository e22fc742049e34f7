/*
 * Keeps all conversations in memory, together with their records, the step each may wait on, and a
 * stop counter for each owner. One mutex guards all of it: the public methods lock it for their
 * whole run, and the private find relies on the caller holding it. The mutex is not recursive, so
 * a public method must not call another. Results are returned as copies, which callers can read
 * without the lock.
 */
#include "standin/conversations.hpp"

#include <utility>

#include <fmt/format.h>

#include "standin/http_util.hpp"

namespace tavik::standin {

std::string Conversations::create(const std::string& owner) {
    std::lock_guard lock(mutex_);
    // A random part keeps ids from one run of the stand-in apart from those
    // of the next, which a client may still hold.
    std::string id = fmt::format("conv-{}-{}", next_id_++, random_token().substr(0, 8));
    // next_id_ has already moved on, so subtracting 1 gives the title the same number as the id:
    // "conv-1-..." is "Conversation 1". The values follow the field order of ConversationInfo;
    // swapping two would still compile, as all are strings.
    conversations_.push_back(
        {{id, timestamp_now(), fmt::format("Conversation {}", next_id_ - 1)}, owner, {}, {}});
    return id;
}

bool Conversations::owned_by(const std::string& id, const std::string& owner) const {
    std::lock_guard lock(mutex_);
    const Conversation* conversation = find(id);
    return conversation && conversation->owner == owner;
}

std::vector<ConversationInfo> Conversations::list(const std::string& owner) const {
    std::lock_guard lock(mutex_);
    std::vector<ConversationInfo> found;
    for (const auto& conversation : conversations_) {
        if (conversation.owner == owner)
            found.push_back(conversation.info);
    }
    return found;
}

std::optional<std::vector<Record>> Conversations::records(const std::string& id,
                                                          const std::string& owner) const {
    std::lock_guard lock(mutex_);
    const Conversation* conversation = find(id);
    if (!conversation || conversation->owner != owner)
        return std::nullopt;
    return conversation->records;
}

int Conversations::add_question(const std::string& id, const std::string& question) {
    std::lock_guard lock(mutex_);
    Conversation* conversation = find(id);
    if (!conversation)
        return 0;
    // Records are not removed, so size plus one gives a new number each time: the first id ends in
    // "-record-1".
    conversation->records.push_back(
        {fmt::format("{}-record-{}", id, conversation->records.size() + 1), question, "",
         timestamp_now()});
    return static_cast<int>(conversation->records.size());
}

// Appends rather than replaces, so the text after a waiting step joins the text before it in one
// record. An unknown id or a conversation without records is ignored.
void Conversations::add_answer(const std::string& id, const std::string& text) {
    std::lock_guard lock(mutex_);
    Conversation* conversation = find(id);
    if (conversation && !conversation->records.empty())
        conversation->records.back().answer += text;
}

void Conversations::set_pending(const std::string& id, PendingStep step) {
    std::lock_guard lock(mutex_);
    if (Conversation* conversation = find(id))
        conversation->pending = std::move(step);
}

std::optional<PendingStep> Conversations::take_pending(const std::string& id) {
    std::lock_guard lock(mutex_);
    Conversation* conversation = find(id);
    if (!conversation)
        return std::nullopt;
    // Reading and clearing happen under one lock, so two requests at once cannot both get the same
    // step.
    return std::exchange(conversation->pending, std::nullopt);
}

void Conversations::stop(const std::string& owner) {
    std::lock_guard lock(mutex_);
    // An owner's first stop creates the entry at 0 and raises it to 1, which fits the 0 that
    // stop_generation reports for an owner without one.
    ++stop_generations_[owner];
}

int Conversations::stop_generation(const std::string& owner) const {
    std::lock_guard lock(mutex_);
    auto it = stop_generations_.find(owner);
    return it == stop_generations_.end() ? 0 : it->second;
}

Conversations::Conversation* Conversations::find(const std::string& id) {
    // as_const selects the const overload; without it this would call itself forever. Casting
    // const away is allowed because this object is not const here.
    return const_cast<Conversation*>(std::as_const(*this).find(id));
}

// The pointer leads into the vector, where a later create may move the elements, so it must not be
// used after the lock is released.
const Conversations::Conversation* Conversations::find(const std::string& id) const {
    for (const auto& conversation : conversations_) {
        if (conversation.info.id == id)
            return &conversation;
    }
    return nullptr;
}

}  // namespace tavik::standin
