#pragma once

// The scripted answer texts both APIs share.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::standin {

using Values = std::map<std::string, std::string>;

// The rich Markdown answer to an ordinary question, with the placeholders
// {{question}}, {{length}} and {{history}}.
const std::string& markdown_answer_template();

// The start of the question's first line, short enough to echo in a
// heading; never cuts a UTF-8 character in two.
std::string question_excerpt(std::string_view question);

// Values for the answer template.
Values answer_values(std::string_view question, std::string history);

// Replaces every "{{name}}" whose name is in `values`; others stay.
std::string fill_placeholders(std::string text, const Values& values);

// The text cut into line-sized pieces for streaming; joined they give it back.
std::vector<std::string> split_pieces(const std::string& text);

// The text cut into pieces of `characters` UTF-8 characters each (the last
// may be shorter), as a model streams tokens.
std::vector<std::string> split_characters(const std::string& text, std::size_t characters);

}  // namespace tavik::standin
