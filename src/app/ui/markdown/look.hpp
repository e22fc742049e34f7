#pragma once

#include "app/ui/markdown/styled_line.hpp"

// How Markdown looks on screen, in one place so the theme can take it over.
namespace tavik::app::ui::markdown::look {

SpanStyle heading(unsigned level);
SpanStyle inline_code();
SpanStyle link();
SpanStyle link_target();
SpanStyle quote_bar();
SpanStyle list_bullet();
SpanStyle rule();
SpanStyle table_border();
SpanStyle code_block();
SpanStyle code_language();
SpanStyle copy_mark();
SpanStyle chosen_copy_mark();
SpanStyle code_keyword();
SpanStyle code_string();
SpanStyle code_comment();
SpanStyle code_number();

}  // namespace tavik::app::ui::markdown::look
