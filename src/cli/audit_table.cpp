/*
 * Prints JSON audit entries as an aligned four-column table. Each entry is parsed and reduced to a
 * row of printable strings; a first pass over the rows finds the column widths and a second one
 * writes them. All rows are therefore held in memory before the first is printed.
 */
#include "cli/audit_table.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "app/ui/markdown/printable.hpp"
#include "app/ui/text.hpp"
#include "i18n/manager.hpp"

namespace tavik::cli {
namespace {

using Row = std::array<std::string, 4>;

// A missing member and one of another type both give an empty string, so an odd entry still makes
// a row.
std::string text_field(const nlohmann::json& entry, const char* name) {
    const auto it = entry.find(name);
    return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// One row; a line of several lines stays on one row, its breaks shown.
Row row_of(const nlohmann::json& entry) {
    std::string exit = "-";
    if (const auto it = entry.find("exit"); it != entry.end() && it->is_number_integer())
        exit = std::to_string(it->get<long long>());
    std::string line = text_field(entry, "line");
    // A tool step shows its tool in place of a command line, with the agent in front when there is
    // one: "agent: tool".
    if (text_field(entry, "kind") == "tool_step") {
        line = text_field(entry, "tool");
        if (const std::string agent = text_field(entry, "agent"); !agent.empty())
            line = agent + ": " + line;
    }
    std::string shown;
    for (char c : app::ui::markdown::printable_text(line)) {
        if (c == '\n')
            shown += " ⏎ ";
        else
            shown += c;
    }
    return {app::ui::markdown::printable_text(text_field(entry, "time")),
            app::ui::markdown::printable_text(text_field(entry, "decision")), exit, shown};
}

// Counts terminal columns, not bytes, so wide characters line up too. The clamp to 0 keeps a
// negative difference from becoming a huge unsigned count.
std::string padded(const std::string& text, int width) {
    return text +
           std::string(static_cast<std::size_t>(std::max(0, width - app::ui::display_width(text))),
                       ' ');
}

}  // namespace

void print_audit_table(const std::vector<std::string>& entries, std::ostream& out) {
    std::vector<Row> rows{{_("Time"), _("Decision"), _("Exit"), _("Command line")}};
    // With exceptions off, broken JSON gives a discarded value in which no member is found: its
    // row is blank but for "-" as the exit status.
    for (const auto& text : entries)
        rows.push_back(row_of(nlohmann::json::parse(text, nullptr, false)));
    // Only the first three columns are measured; the command line comes last and needs no padding.
    std::array<int, 3> widths{};
    for (const Row& row : rows) {
        for (std::size_t column = 0; column < widths.size(); ++column)
            widths[column] = std::max(widths[column], app::ui::display_width(row[column]));
    }
    for (const Row& row : rows) {
        for (std::size_t column = 0; column < widths.size(); ++column)
            out << padded(row[column], widths[column]) << "  ";
        out << row[3] << "\n";
    }
}

}  // namespace tavik::cli
