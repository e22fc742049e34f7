// Markdown answers arrive in pieces: the document laid out block by block
// as the text grows must show the rows a layout of the whole text shows and
// the same code blocks at the same rows, at every width, and no text may
// crash the parser or the layout.

#include <string>
#include <vector>

#include "app/ui/markdown/markdown_document.hpp"
#include "app/ui/markdown/markdown_layout.hpp"
#include "fuzz_input.hpp"

using tavik::app::ui::markdown::CodeBlock;
using tavik::app::ui::markdown::layout_markdown_with_code_blocks;
using tavik::app::ui::markdown::MarkdownDocument;
using tavik::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tavik::fuzz::FuzzInput input(data, size);
    const std::size_t piece = input.byte() % 32 + 1;
    // Narrow widths are where wrapping, tables and indentation run out of room.
    const int widths[] = {input.byte() % 24 + 1, 80};
    std::string_view text = input.rest();
    // Laying out after every piece costs the square of the length; longer
    // texts only repeat the structures a short one already has.
    if (text.size() > 1024)
        return 0;

    for (int width : widths) {
        MarkdownDocument document;
        tavik::fuzz::in_pieces(text, piece, [&](std::string_view part) {
            document.append(part);
            // Laid out after every piece, as the screen does while streaming.
            (void)document.lines(width);
        });
        const auto whole = layout_markdown_with_code_blocks(text, width);
        check(document.lines(width) == whole.rows, "growing text lays out unlike the whole");
        const auto blocks = document.code_blocks(width);
        check(std::vector<CodeBlock>(blocks.begin(), blocks.end()) == whole.code_blocks,
              "growing text finds other code blocks than the whole");
    }
    return 0;
}
