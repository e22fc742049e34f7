/*
 * Turns the plural rule of a catalogue header into a small expression tree and evaluates it for a
 * count. PluralForms::parse cuts two fields out of the line, RuleParser builds a Node tree from
 * each by recursive descent, and index walks the rule's tree at each lookup. A null NodePtr means
 * a syntax error and is passed up through the parsing steps, so no half-built tree gets out. All
 * arithmetic is in unsigned long, with 1 and 0 as the results of tests.
 */
#include "i18n/plural_forms.hpp"

#include <charconv>
#include <utility>

namespace tavik::i18n {

// One operation of the rule: a number, n, or an operator over up to three
// operands (the conditional has three).
struct PluralForms::Node {
    enum class Kind { Number, N, Not, Binary, Conditional };
    Kind kind = Kind::Number;
    unsigned long value = 0;
    // Points at a literal in LEVELS, not into the parsed line, so the tree may outlive the
    // catalogue's text.
    std::string_view op;
    // Not uses a alone, Binary a and b; Conditional tests a and takes b when it is not zero, else
    // c.
    std::unique_ptr<Node> a, b, c;

    unsigned long eval(unsigned long n) const;
};

namespace {

using Node = PluralForms::Node;
using NodePtr = std::unique_ptr<Node>;

// Unsigned, so 0 - 1 wraps to the largest value; comparisons give 1 or 0.
unsigned long apply(std::string_view op, unsigned long x, unsigned long y) {
    if (op == "*")
        return x * y;
    // A rule dividing by zero is wrong, but must not end the program.
    if (op == "/")
        return y == 0 ? 0 : x / y;
    if (op == "%")
        return y == 0 ? 0 : x % y;
    if (op == "+")
        return x + y;
    if (op == "-")
        return x - y;
    if (op == "<")
        return x < y;
    if (op == ">")
        return x > y;
    if (op == "<=")
        return x <= y;
    if (op == ">=")
        return x >= y;
    if (op == "==")
        return x == y;
    return x != y;  // "!="; && and || short-circuit in eval
}

// Binary operators by precedence, loosest first, as in C.
constexpr std::string_view LEVELS[][4] = {
    {"||"}, {"&&"}, {"==", "!="}, {"<=", ">=", "<", ">"}, {"+", "-"}, {"*", "/", "%"},
};
constexpr int LEVEL_COUNT = sizeof(LEVELS) / sizeof(LEVELS[0]);
// Nesting beyond this is no real rule; the bound keeps a crafted catalogue
// from exhausting the stack.
constexpr int MAX_DEPTH = 64;

// One cursor, pos_, runs through the text and only moves forward; the next token is enough to
// decide, so nothing is read twice.
class RuleParser {
  public:
    explicit RuleParser(std::string_view text) : text_(text) {}

    NodePtr parse_all() {
        NodePtr rule = conditional(0);
        skip_space();
        // Text left over makes the rule invalid: "n != 1 2" parses up to the 2 and is then
        // refused.
        return rule && pos_ == text_.size() ? std::move(rule) : nullptr;
    }

  private:
    NodePtr conditional(int depth) {
        if (depth > MAX_DEPTH)
            return nullptr;
        NodePtr test = binary(0, depth);
        if (!test || !take("?"))
            return test;
        NodePtr yes = conditional(depth + 1);
        if (!yes || !take(":"))
            return nullptr;
        // Both branches come through conditional, so chains group to the right: in "n==1 ? 0 :
        // n==2 ? 1 : 2" the second test is the no branch of the first, and n = 2 gives 1.
        NodePtr no = conditional(depth + 1);
        if (!no)
            return nullptr;
        auto node = std::make_unique<Node>();
        node->kind = Node::Kind::Conditional;
        node->a = std::move(test);
        node->b = std::move(yes);
        node->c = std::move(no);
        return node;
    }

    NodePtr binary(int level, int depth) {
        if (level == LEVEL_COUNT)
            return unary(depth);
        NodePtr left = binary(level + 1, depth);
        // Looping here groups operators of one level to the left: 7 - 2 - 1 becomes (7 - 2) - 1 =
        // 4. Operands come from the next tighter level, so 1 + 2 * 3 gives 7.
        while (left) {
            std::string_view op = take_operator(level);
            if (op.empty())
                break;
            NodePtr right = binary(level + 1, depth);
            if (!right)
                return nullptr;
            auto node = std::make_unique<Node>();
            node->kind = Node::Kind::Binary;
            node->op = op;
            node->a = std::move(left);
            node->b = std::move(right);
            left = std::move(node);
        }
        return left;
    }

    NodePtr unary(int depth) {
        if (depth > MAX_DEPTH)
            return nullptr;
        skip_space();
        if (take("!")) {
            NodePtr operand = unary(depth + 1);
            if (!operand)
                return nullptr;
            auto node = std::make_unique<Node>();
            node->kind = Node::Kind::Not;
            node->a = std::move(operand);
            return node;
        }
        if (take("(")) {
            NodePtr inner = conditional(depth + 1);
            return inner && take(")") ? std::move(inner) : nullptr;
        }
        auto node = std::make_unique<Node>();
        if (take("n")) {
            node->kind = Node::Kind::N;
            return node;
        }
        const char* begin = text_.data() + pos_;
        const char* end = text_.data() + text_.size();
        auto [stop, error] = std::from_chars(begin, end, node->value);
        // Refuses a missing number, a sign, and a value too large for unsigned long.
        if (error != std::errc() || stop == begin)
            return nullptr;
        pos_ += static_cast<std::size_t>(stop - begin);
        return node;
    }

    // The operator of `level` at the cursor, taken; "" when there is none.
    std::string_view take_operator(int level) {
        for (std::string_view op : LEVELS[level]) {
            // Rows of LEVELS with fewer than four operators end in empty views, which stand for
            // none.
            if (!op.empty() && take(op))
                return op;
        }
        return {};
    }

    bool take(std::string_view token) {
        skip_space();
        if (text_.substr(pos_, token.size()) != token)
            return false;
        // "<" and ">" must not take the first half of "<=" or ">=", nor "!"
        // the first half of "!=".
        if (token.size() == 1 && (token == "<" || token == ">" || token == "!") &&
            text_.substr(pos_ + 1, 1) == "=")
            return false;
        pos_ += token.size();
        return true;
    }

    void skip_space() {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n'))
            ++pos_;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// The value of "name=" in a "Plural-Forms:" line, up to its ';' (or the end).
std::optional<std::string_view> field(std::string_view line, std::string_view name) {
    std::size_t at = 0;
    // Searching " nplurals=2; plural=(n != 1);" for "plural" first meets it inside "nplurals",
    // where an n stands before it, and goes on to the second, whose value is "(n != 1)".
    while ((at = line.find(name, at)) != std::string_view::npos) {
        bool starts = at == 0 || line[at - 1] == ' ' || line[at - 1] == ';' || line[at - 1] == '\t';
        std::size_t after = at + name.size();
        while (after < line.size() && line[after] == ' ')
            ++after;
        if (starts && after < line.size() && line[after] == '=') {
            std::string_view value = line.substr(after + 1);
            return value.substr(0, value.find(';'));
        }
        at += name.size();
    }
    return std::nullopt;
}

NodePtr english_rule() {
    return RuleParser("n != 1").parse_all();
}

}  // namespace

unsigned long Node::eval(unsigned long n) const {
    switch (kind) {
        case Kind::Number:
            return value;
        case Kind::N:
            return n;
        case Kind::Not:
            return !a->eval(n);
        case Kind::Conditional:
            return a->eval(n) ? b->eval(n) : c->eval(n);
        case Kind::Binary:
            break;
    }
    if (op == "&&")
        return a->eval(n) && b->eval(n);
    if (op == "||")
        return a->eval(n) || b->eval(n);
    return apply(op, a->eval(n), b->eval(n));
}

PluralForms::PluralForms() : PluralForms(2, english_rule()) {}

PluralForms::PluralForms(std::size_t count, std::unique_ptr<Node> rule)
    : count_(count), rule_(std::move(rule)) {}

// Defaulted here, where Node is complete: the header only declares it, and unique_ptr needs the
// full type to delete one. A moved-from object has no rule left, so index must not be called on
// it.
PluralForms::PluralForms(PluralForms&&) noexcept = default;
PluralForms& PluralForms::operator=(PluralForms&&) noexcept = default;
PluralForms::~PluralForms() = default;

std::optional<PluralForms> PluralForms::parse(std::string_view line) {
    auto count_text = field(line, "nplurals");
    auto rule_text = field(line, "plural");
    if (!count_text || !rule_text)
        return std::nullopt;
    RuleParser count_parser(*count_text);
    NodePtr count = count_parser.parse_all();
    // The count must come out as one plain number above zero; "1+1" is refused as a Binary node.
    // The rule's results are not checked against it.
    if (!count || count->kind != Node::Kind::Number || count->value == 0)
        return std::nullopt;
    NodePtr rule = RuleParser(*rule_text).parse_all();
    if (!rule)
        return std::nullopt;
    return PluralForms(count->value, std::move(rule));
}

unsigned long PluralForms::index(unsigned long n) const {
    return rule_->eval(n);
}

}  // namespace tavik::i18n
