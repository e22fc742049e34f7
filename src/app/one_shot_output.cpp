#include "app/one_shot_output.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "app/ui/markdown/block_splitter.hpp"
#include "app/ui/markdown/markdown_layout.hpp"
#include "app/ui/markdown/printable.hpp"

namespace tavik::app {
namespace {

namespace md = ui::markdown;

// One line without its line feed through the interface's filter; a tab
// stays a tab, since a reader of the file may well want it.
void append_printable_line(std::string_view line, std::string& out) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    for (;;) {
        const auto tab = line.find('\t');
        out += md::printable_text(line.substr(0, tab));
        if (tab == std::string_view::npos)
            return;
        out += '\t';
        line.remove_prefix(tab + 1);
    }
}

class RawAnswerOutput final : public AnswerOutput {
  public:
    explicit RawAnswerOutput(int fd) : fd_(fd) {}

    // Only whole lines go out: an escape sequence split between two pieces
    // is still recognised and dropped whole.
    bool append(std::string_view more) override {
        held_ += more;
        const auto last_line_end = held_.rfind('\n');
        if (last_line_end == std::string::npos)
            return true;
        std::string out;
        std::string_view lines(held_.data(), last_line_end + 1);
        while (!lines.empty()) {
            const auto end = lines.find('\n');
            append_printable_line(lines.substr(0, end), out);
            out += '\n';
            lines.remove_prefix(end + 1);
        }
        held_.erase(0, last_line_end + 1);
        return write_all(fd_, out);
    }

    bool finish() override {
        std::string out;
        append_printable_line(held_, out);
        held_.clear();
        return write_all(fd_, out);
    }

  private:
    int fd_;
    std::string held_;
};

class RenderedAnswerOutput final : public AnswerOutput {
  public:
    RenderedAnswerOutput(int fd, int width, bool colour)
        : fd_(fd), width_(width), colour_(colour) {}

    // Every block this piece finishes goes out in one write: a write per
    // block kept the terminal busier than the layout.
    bool append(std::string_view more) override {
        text_ += more;
        splitter_.update(text_);
        // Cuts taken back can only lie before what is printed already; the
        // rows on the terminal stay as they are.
        const auto& ends = splitter_.block_ends();
        std::string out;
        for (auto it = std::upper_bound(ends.begin(), ends.end(), printed_); it != ends.end(); ++it)
            lay_out_until(*it, out);
        return out.empty() || write_all(fd_, out);
    }

    bool finish() override {
        std::string out;
        lay_out_until(text_.size(), out);
        return out.empty() || write_all(fd_, out);
    }

  private:
    void lay_out_until(size_t end, std::string& out) {
        if (end <= printed_)
            return;
        const std::string_view block(text_.data() + printed_, end - printed_);
        const auto rows = md::layout_markdown(block, width_);
        // A blank row parts top-level blocks, as on the screen.
        if (!rows.empty() && std::exchange(printed_rows_, true))
            out += '\n';
        for (const auto& row : rows) {
            out += terminal_row(row, colour_);
            out += '\n';
        }
        printed_ = end;
    }

    int fd_;
    int width_;
    bool colour_;
    std::string text_;
    md::BlockSplitter splitter_;
    size_t printed_ = 0;
    bool printed_rows_ = false;
};

std::string sgr(const md::SpanStyle& style) {
    std::string codes = "0";
    auto add = [&](const std::string& code) { codes += ";" + code; };
    if (style.bold)
        add("1");
    if (style.dim)
        add("2");
    if (style.italic)
        add("3");
    if (style.underline)
        add("4");
    if (style.reverse)
        add("7");
    if (style.strikethrough)
        add("9");
    if (style.foreground)
        add(style.foreground->Print(false));
    if (style.background)
        add(style.background->Print(true));
    return "\x1b[" + codes + "m";
}

}  // namespace

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

std::string terminal_row(const md::StyledLine& line, bool colour) {
    std::string out;
    bool styled = false;
    std::optional<md::SpanStyle> current;
    for (const auto& span : line.spans) {
        if (colour && span.style != current) {
            const bool plain = span.style == md::SpanStyle{};
            if (!plain || styled)
                out += sgr(span.style);
            styled = !plain;
            current = span.style;
        }
        out += span.text;
    }
    if (styled)
        out += "\x1b[0m";
    return out;
}

std::unique_ptr<AnswerOutput> raw_answer_output(int fd) {
    return std::make_unique<RawAnswerOutput>(fd);
}

std::unique_ptr<AnswerOutput> rendered_answer_output(int fd, int width, bool colour) {
    return std::make_unique<RenderedAnswerOutput>(fd, width, colour);
}

}  // namespace tavik::app
