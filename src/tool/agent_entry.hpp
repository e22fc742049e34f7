#pragma once

// An agent as it is offered for choosing, apart from how the list is
// fetched: the choosing window and the command line only pass entries on.

#include <string>

namespace tavik::tool {

// An agent (the service's app) as it is offered for choosing. The empty id
// stands for plain question answering without an agent.
struct AgentEntry {
    std::string id;
    std::string name;

    bool operator==(const AgentEntry&) const = default;
};

// The plain entry, with its translated name.
AgentEntry plain_agent_entry();

}  // namespace tavik::tool
