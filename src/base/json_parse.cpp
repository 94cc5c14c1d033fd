// Reading JSON documents that come from outside: the settings file, which a
// person may edit, and the coverage index and ept.json, which a server sends.
//
// nlohmann's parser does the reading, through our own SAX handler. Two things
// happen around it:
// - A first pass over the text, which knows only strings, brackets and number
//   literals, refuses nesting deeper than JSON_MAX_DEPTH before anything
//   builds a tree, and finds the numbers that a double does not hold as
//   written. nlohmann fails the whole document on a number beyond a double
//   (1e400), so each of those is replaced by "0" and blanks of the same
//   length before parsing; positions in error messages stay right.
// - The handler builds the tree (without recursion, as nlohmann's own does)
//   and puts the first pass's value in place of each such number: an
//   infinity of its sign, or the nearest real for an integer beyond 64 bits.
//   Number literals are counted in document order by both, which is how the
//   handler knows which one stands where.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "base/text.h"

namespace ombrivo {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// End of the JSON number literal that starts at text[i], or npos when the text
// there is not a whole literal: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
size_t number_end(std::string_view text, size_t i) {
    const size_t n = text.size();
    if (i < n && text[i] == '-') ++i;
    if (i >= n || !is_digit(text[i])) return std::string_view::npos;
    if (text[i] == '0') {
        ++i;
    } else {
        while (i < n && is_digit(text[i])) ++i;
    }
    if (i < n && text[i] == '.') {
        ++i;
        if (i >= n || !is_digit(text[i])) return std::string_view::npos;
        while (i < n && is_digit(text[i])) ++i;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        if (i >= n || !is_digit(text[i])) return std::string_view::npos;
        while (i < n && is_digit(text[i])) ++i;
    }
    return i;
}

// Does an integer literal fit the 64-bit integer the parser would give it
// (signed when negative, unsigned otherwise)?
bool integer_fits(std::string_view literal) {
    const bool negative = literal.front() == '-';
    const std::string_view digits = negative ? literal.substr(1) : literal;
    const std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
    if (digits.size() != limit.size()) return digits.size() < limit.size();
    return digits <= limit;
}

struct OddNumber {
    double value;
    std::string literal;
};

struct FirstPass {
    std::string rewritten;                // empty when the text needs no change
    std::map<size_t, OddNumber> numbers;  // by the literal's place in document order
};

FirstPass first_pass(std::string_view text) {
    FirstPass pass;
    size_t ordinal = 0;
    int depth = 0;
    bool in_string = false;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') i += 2;
            else {
                if (c == '"') in_string = false;
                ++i;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > JSON_MAX_DEPTH) {
                throw nlohmann::json::parse_error::create(
                    101, i + 1, "document nested deeper than " + std::to_string(JSON_MAX_DEPTH) + " levels", nullptr);
            }
        } else if (c == ']' || c == '}') {
            if (depth > 0) --depth;
        } else if (c == '-' || is_digit(c)) {
            const size_t end = number_end(text, i);
            if (end == std::string_view::npos) {
                ++i;  // not a number; the parser reports it
                continue;
            }
            const std::string_view literal = text.substr(i, end - i);
            const bool integer = literal.find_first_of(".eE") == std::string_view::npos;
            // Only an exponent or some 300 digits take a real beyond a
            // double: the other literals (nearly all of them in an index of
            // coordinates) need not be converted here.
            const bool may_overflow = literal.find_first_of("eE") != std::string_view::npos || literal.size() > 300;
            const bool odd = integer ? !integer_fits(literal) : may_overflow;
            const double value = odd ? parse_real(literal).value_or(0.0) : 0.0;
            if (odd && (!std::isfinite(value) || integer)) {
                pass.numbers[ordinal] = {value, std::string(literal)};
                if (!std::isfinite(value)) {
                    if (pass.rewritten.empty()) pass.rewritten.assign(text);
                    pass.rewritten.replace(i, literal.size(), "0" + std::string(literal.size() - 1, ' '));
                }
            }
            ++ordinal;
            i = end;
            continue;
        }
        ++i;
    }
    return pass;
}

// Builds the tree as nlohmann's own DOM handler does, with the first pass's
// values for the numbers it noted.
class TreeBuilder {
public:
    TreeBuilder(const std::map<size_t, OddNumber>& odd, JsonLiterals* literals) : odd_(odd), literals_(literals) {}

    ordered_json root;

    bool null() { return place(nullptr); }
    bool boolean(bool v) { return place(v); }
    bool number_integer(std::int64_t v) { return number(v); }
    bool number_unsigned(std::uint64_t v) { return number(v); }
    bool number_float(double v, const std::string&) { return number(v); }
    bool string(std::string& v) { return place(std::move(v)); }
    bool binary(ordered_json::binary_t& v) { return place(ordered_json::binary(std::move(v))); }

    bool start_object(std::size_t) {
        open(ordered_json::object());
        return true;
    }
    bool key(std::string& name) {
        keys_.back() = name;
        member_ = &(*stack_.back())[name];
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) {
        open(ordered_json::array());
        return true;
    }
    bool end_array() { return close(); }

    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& ex) {
        throw ex;
    }

private:
    template <class Value>
    ordered_json* put(Value&& v) {
        if (stack_.empty()) {
            root = ordered_json(std::forward<Value>(v));
            return &root;
        }
        ordered_json& container = *stack_.back();
        if (container.is_array()) {
            container.emplace_back(std::forward<Value>(v));
            return &container.back();
        }
        *member_ = ordered_json(std::forward<Value>(v));
        return member_;
    }
    template <class Value>
    bool place(Value&& v) {
        put(std::forward<Value>(v));
        return true;
    }
    template <class Number>
    bool number(Number v) {
        const auto it = odd_.find(ordinal_++);
        if (it == odd_.end()) return place(v);
        place(it->second.value);
        if (literals_) (*literals_)[pointer()] = it->second.literal;
        return true;
    }
    void open(ordered_json&& container) {
        stack_.push_back(put(std::move(container)));
        keys_.emplace_back();
    }
    bool close() {
        stack_.pop_back();
        keys_.pop_back();
        return true;
    }
    // The JSON pointer of the value placed last.
    std::string pointer() const {
        std::string out;
        for (size_t level = 0; level < stack_.size(); ++level) {
            const ordered_json& container = *stack_[level];
            const std::string part = container.is_array() ? std::to_string(container.size() - 1) : keys_[level];
            out += '/';
            for (char c : part) {
                if (c == '~') out += "~0";
                else if (c == '/') out += "~1";
                else out += c;
            }
        }
        return out;
    }

    const std::map<size_t, OddNumber>& odd_;
    JsonLiterals* literals_;
    std::vector<ordered_json*> stack_;  // the open arrays and objects, outermost first
    std::vector<std::string> keys_;     // the last member name of each open object
    ordered_json* member_ = nullptr;    // where the next value of the innermost object goes
    size_t ordinal_ = 0;
};

}  // namespace

ordered_json parse_json_document(std::string_view text, JsonLiterals* literals) {
    const FirstPass pass = first_pass(text);
    const std::string_view input = pass.rewritten.empty() ? text : std::string_view(pass.rewritten);
    TreeBuilder builder(pass.numbers, literals);
    ordered_json::sax_parse(input.begin(), input.end(), &builder);
    return std::move(builder.root);
}

}  // namespace ombrivo
