#include "i18n/catalogue.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>

#include "sys/files.hpp"

namespace tavik::i18n {
namespace {

constexpr std::uint32_t MO_MAGIC = 0x950412de;
constexpr std::uint32_t MO_MAGIC_SWAPPED = 0xde120495;
// Ours are some 50 KB; anything this large is no catalogue of ours.
constexpr std::size_t MAX_CATALOGUE_BYTES = 16 * 1024 * 1024;

std::string_view first_part(std::string_view text) {
    return text.substr(0, text.find('\0'));
}

// The words of the file in the byte order its writer used.
class MoReader {
  public:
    explicit MoReader(std::string_view data) : data_(data) {}

    bool read_header() {
        auto magic = word(0);
        if (!magic || (*magic != MO_MAGIC && *magic != MO_MAGIC_SWAPPED))
            return false;
        swapped_ = *magic == MO_MAGIC_SWAPPED;
        auto revision = word(4);
        // Major revisions 0 and 1 share the layout read here.
        return revision && (*revision >> 16) <= 1;
    }

    std::optional<std::uint32_t> word(std::uint64_t at) const {
        if (at + 4 > data_.size())
            return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            auto byte = static_cast<unsigned char>(data_[at + (swapped_ ? 3 - i : i)]);
            value |= std::uint32_t(byte) << (8 * i);
        }
        return value;
    }

    // String `index` of the table at `table`: a length and an offset. Every
    // string ends in a NUL; one without it is cut off.
    std::optional<std::string_view> string(std::uint32_t table, std::uint32_t index) const {
        auto length = word(std::uint64_t(table) + 8ull * index);
        auto offset = word(std::uint64_t(table) + 8ull * index + 4);
        if (!length || !offset || std::uint64_t(*offset) + *length >= data_.size() ||
            data_[*offset + *length] != '\0')
            return std::nullopt;
        return data_.substr(*offset, *length);
    }

  private:
    std::string_view data_;
    bool swapped_ = false;
};

// The "Plural-Forms:" line of the catalogue's header entry.
std::optional<std::string_view> plural_forms_line(std::string_view header) {
    constexpr std::string_view KEY = "Plural-Forms:";
    std::size_t line = 0;
    while (line < header.size()) {
        std::size_t end = header.find('\n', line);
        std::string_view text =
            header.substr(line, end == std::string_view::npos ? end : end - line);
        if (text.substr(0, KEY.size()) == KEY)
            return text.substr(KEY.size());
        if (end == std::string_view::npos)
            break;
        line = end + 1;
    }
    return std::nullopt;
}

}  // namespace

Catalogue Catalogue::load(const std::filesystem::path& file) {
    try {
        auto parsed = parse(sys::read_regular_file(file, MAX_CATALOGUE_BYTES, sys::Links::follow));
        return parsed ? std::move(*parsed) : Catalogue();
    } catch (const std::exception&) {
        // Missing or unreadable: ids pass through.
        return Catalogue();
    }
}

std::optional<Catalogue> Catalogue::parse(std::string data) {
    Catalogue catalogue;
    catalogue.data_ = std::make_unique<const std::string>(std::move(data));
    MoReader reader(*catalogue.data_);
    if (!reader.read_header())
        return std::nullopt;
    auto count = reader.word(8);
    auto originals = reader.word(12);
    auto translations = reader.word(16);
    if (!count || !originals || !translations)
        return std::nullopt;
    // Each entry takes at least its two table rows: a count beyond that is
    // damage, and must not make us reserve memory for it.
    if (std::uint64_t(*count) * 16 > catalogue.data_->size())
        return std::nullopt;
    catalogue.entries_.reserve(*count);
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto original = reader.string(*originals, i);
        auto translation = reader.string(*translations, i);
        if (!original || !translation)
            return std::nullopt;
        if (original->empty()) {
            // The header entry: metadata, not a message.
            if (auto line = plural_forms_line(*translation)) {
                if (auto plural = PluralForms::parse(*line))
                    catalogue.plural_ = std::move(*plural);
            }
            continue;
        }
        catalogue.entries_.push_back({first_part(*original), *translation});
    }
    // msgfmt writes them sorted; sorting again costs little and keeps the
    // lookups right for any other writer.
    std::stable_sort(catalogue.entries_.begin(), catalogue.entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.id < b.id; });
    return catalogue;
}

const Catalogue::Entry* Catalogue::entry(std::string_view id) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                               [](const Entry& e, std::string_view key) { return e.id < key; });
    return it != entries_.end() && it->id == id ? &*it : nullptr;
}

std::optional<std::string_view> Catalogue::find(std::string_view id) const {
    const Entry* found = entry(id);
    if (!found)
        return std::nullopt;
    return first_part(found->forms);
}

std::optional<std::string_view> Catalogue::find_plural(std::string_view id, unsigned long n) const {
    const Entry* found = entry(id);
    if (!found)
        return std::nullopt;
    unsigned long index = plural_.index(n);
    std::string_view rest = found->forms;
    for (unsigned long i = 0; i < index; ++i) {
        std::size_t sep = rest.find('\0');
        if (sep == std::string_view::npos)
            return std::nullopt;  // fewer forms than the rule asks for
        rest.remove_prefix(sep + 1);
    }
    return first_part(rest);
}

}  // namespace tavik::i18n
