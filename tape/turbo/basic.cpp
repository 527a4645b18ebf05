#include "basic.h"

#include "keywords.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tape::turbo {
namespace {

std::string token_text(std::uint8_t c) {
    if (c >= 0xCE) return std::string(keyword(c));
    if (c >= 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", c);
    return text;
}

// The value of a number in the ROM's five-byte form.
double five_byte_number(ByteView b) {
    if (b[0] == 0 && (b[1] == 0 || b[1] == 0xFF) && b[4] == 0) {
        const int value = b[2] | b[3] << 8;
        return b[1] == 0xFF ? value - 65536 : value;
    }
    const double mantissa = double(std::uint32_t(b[1] | 0x80) << 24 | std::uint32_t(b[2]) << 16 |
                                   std::uint32_t(b[3]) << 8 | b[4]);
    const double value = std::ldexp(mantissa, int(b[0]) - 160);
    return (b[1] & 0x80) ? -value : value;
}

// The value of the digits in a VAL string, where the ROM passes over spaces as
// it does everywhere in an expression ("3 2768" is 32768); nullopt for a string
// with no digits, anything else in it, or a value past 65535.
std::optional<unsigned> whole_number(ByteView text) {
    unsigned value = 0;
    bool digits = false;
    for (const std::uint8_t c : text) {
        if (c == ' ') continue;
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + unsigned(c - '0');
        if (value > 65535) return std::nullopt;
        digits = true;
    }
    return digits ? std::optional<unsigned>(value) : std::nullopt;
}

// Walks one line's statements.
class LineReader {
public:
    LineReader(ByteView tokens, unsigned line) : tokens_(tokens), line_(line) {}

    bool at_end() {
        skip_spaces();
        return at_ >= tokens_.size() || tokens_[at_] == token::enter;
    }
    std::uint8_t peek() {
        skip_spaces();
        return at_ < tokens_.size() ? tokens_[at_] : token::enter;
    }
    std::uint8_t next() {
        const std::uint8_t c = peek();
        if (at_ < tokens_.size()) ++at_;
        return c;
    }
    std::size_t position() const { return at_; }

    // Moves past the rest of the statement, to its ':' or the line's end;
    // false when it holds a USR.
    bool skip_statement() {
        bool usr = false;
        while (at_ < tokens_.size() && tokens_[at_] != ':' && tokens_[at_] != token::enter) {
            const std::uint8_t c = tokens_[at_++];
            if (c == token::usr) usr = true;
            if (c == token::number) at_ = std::min(at_ + 5, tokens_.size());
            if (c == '"')
                while (at_ < tokens_.size() && tokens_[at_++] != '"') {
                }
        }
        return !usr;
    }
    unsigned line() const { return line_; }

    // After a statement: a ':' or the end of the line.
    void end_statement() {
        if (at_end()) return;
        if (next() != ':') fail("more after the statement than it takes");
    }

    // A literal number or VAL "digits", as a whole number from 0 to 65535.
    unsigned number() {
        double value = 0;
        const std::uint8_t c = peek();
        if (c == token::val) {
            next();
            if (next() != '"') fail("VAL without a string of digits");
            const std::size_t start = at_;
            while (at_ < tokens_.size() && tokens_[at_] != '"') ++at_;
            if (at_ >= tokens_.size()) fail("a string that does not end");
            const ByteView digits = tokens_.subspan(start, at_ - start);
            ++at_;
            const auto whole = whole_number(digits);
            if (!whole) fail("VAL of a string that is not a whole number from 0 to 65535");
            value = *whole;
        } else if ((c >= '0' && c <= '9') || c == '.') {
            while (at_ < tokens_.size() && tokens_[at_] != token::number) ++at_;
            if (at_ + 6 > tokens_.size()) fail("a number without its hidden value");
            value = five_byte_number(tokens_.subspan(at_ + 1, 5));
            at_ += 6;
        } else {
            fail("an address that is not a number but " + token_text(c));
        }
        if (value < 0 || value > 65535 || value != std::floor(value))
            fail("the number " + std::to_string(value) + " is not an address");
        return unsigned(value);
    }

    Bytes string() {
        if (next() != '"') fail("LOAD without a name in quotes");
        Bytes text;
        while (at_ < tokens_.size() && tokens_[at_] != '"') text.push_back(tokens_[at_++]);
        if (at_ >= tokens_.size()) fail("a string that does not end");
        ++at_;
        return text;
    }

    [[noreturn]] void fail(const std::string& why) const {
        throw NotTurboable("the BASIC loader's line " + std::to_string(line_) + ": " + why);
    }
    [[noreturn]] void does_more(std::uint8_t c) const {
        fail("it does more than CLEAR, LOAD and USR: " + token_text(c));
    }

private:
    void skip_spaces() {
        while (at_ < tokens_.size() && tokens_[at_] == ' ') ++at_;
    }
    ByteView tokens_;
    std::size_t at_ = 0;
    unsigned line_;
};

// Statements that only set colours, print, poke or clear the screen: our
// BASIC does them before the loads, as the original does.
bool is_harmless(std::uint8_t keyword) {
    switch (keyword) {
    case 0xE7: case 0xDA: case 0xD9: case 0xDC: case 0xDB: case 0xDD: case 0xDE:  // BORDER to OVER
    case 0xFB: case 0xF4: case token::print:                                      // CLS, POKE, PRINT
        return true;
    default:
        return false;
    }
}

void keep_statement(BasicLoader& loader, ByteView tokens, std::size_t begin, std::size_t end) {
    loader.before.insert(loader.before.end(), tokens.begin() + std::ptrdiff_t(begin),
                         tokens.begin() + std::ptrdiff_t(end));
    loader.before.push_back(':');
}

// Reads one statement into `loader`; true when it was the one that starts the code.
bool read_statement(LineReader& reader, ByteView tokens, BasicLoader& loader) {
    const std::size_t begin = reader.position();
    const std::uint8_t keyword = reader.next();
    if (keyword != token::print || reader.peek() != token::usr) {
        if (is_harmless(keyword)) {
            if (!loader.loads.empty())
                reader.fail(token_text(keyword) + " after a LOAD");
            if (!reader.skip_statement()) reader.fail(token_text(keyword) + " with a USR in it");
            keep_statement(loader, tokens, begin, reader.position());
            reader.end_statement();
            return false;
        }
    }
    switch (keyword) {
    case token::clear:
        if (!loader.loads.empty()) reader.fail("CLEAR after a LOAD");
        if (!reader.at_end() && reader.peek() != ':') loader.clear = reader.number();
        keep_statement(loader, tokens, begin, reader.position());
        reader.end_statement();
        return false;
    case token::load: {
        BasicLoad load;
        load.line = reader.line();
        load.name = reader.string();
        const std::uint8_t kind = reader.next();
        if (kind == token::screen) {
            load.kind = LoadKind::screen;
        } else if (kind == token::code) {
            load.kind = LoadKind::code;
            // The ROM reads an address or length of 0 as none given: the
            // header's own is used.
            const auto given = [](unsigned n) { return n ? std::optional<unsigned>(n) : std::nullopt; };
            if (!reader.at_end() && reader.peek() != ':') {
                load.address = given(reader.number());
                if (reader.peek() == ',') {
                    reader.next();
                    load.length = given(reader.number());
                }
            }
        } else if (kind == token::enter || kind == ':') {
            reader.fail("it loads a second program");
        } else {
            reader.fail("LOAD \"\" followed by " + token_text(kind));
        }
        reader.end_statement();
        loader.loads.push_back(load);
        return false;
    }
    case token::randomize:
    case token::print:
    case token::let: {
        if (keyword == token::let) {
            while (!reader.at_end() && reader.peek() != '=') reader.next();
            if (reader.next() != '=') reader.fail("LET without '='");
        }
        const std::size_t usr_at = reader.position();
        if (reader.next() != token::usr) reader.does_more(keyword);
        loader.start = reader.number();
        loader.usr_statement.assign(tokens.begin() + std::ptrdiff_t(begin),
                                    tokens.begin() + std::ptrdiff_t(usr_at));
        if (!reader.at_end()) {
            if (reader.peek() != ':') reader.fail("more after USR than a number");
            const std::size_t rest = reader.position();
            loader.after_usr_in_line.assign(tokens.begin() + std::ptrdiff_t(rest),
                                            tokens.end() - (tokens.back() == token::enter));
        }
        return true;
    }
    default:
        reader.does_more(keyword);
    }
}

}  // namespace

BasicLoader read_basic_loader(ByteView program, std::optional<unsigned> autostart) {
    BasicLoader loader;
    std::size_t at = 0;
    while (at + 4 <= program.size()) {
        const unsigned number = unsigned(program[at]) << 8 | program[at + 1];
        const std::size_t length = le16(program, at + 2);
        if (number > 9999 || at + 4 + length > program.size()) break;  // the variables
        const ByteView tokens = program.subspan(at + 4, length);
        at += 4 + length;
        if (autostart && number < *autostart) continue;
        LineReader reader(tokens, number);
        while (!reader.at_end()) {
            if (reader.peek() == token::rem) break;
            if (read_statement(reader, tokens, loader)) {
                loader.lines_after.assign(program.begin() + std::ptrdiff_t(at), program.end());
                if (program.size() - at >= 2 && (unsigned(program[at]) << 8 | program[at + 1]) <= 2)
                    reader.fail("the lines after it are numbered from 2 or less");
                return loader;
            }
        }
    }
    throw NotTurboable("the BASIC loader starts no machine code with USR");
}

Bytes basic_line(unsigned number, ByteView tokens) {
    const std::size_t length = tokens.size() + 1;
    Bytes line(4 + length);
    line[0] = std::uint8_t(number >> 8);
    line[1] = std::uint8_t(number);
    line[2] = std::uint8_t(length);
    line[3] = std::uint8_t(length >> 8);
    std::copy(tokens.begin(), tokens.end(), line.begin() + 4);
    line.back() = token::enter;
    return line;
}

Bytes val_number(unsigned value) {
    Bytes tokens{token::val, '"'};
    for (const char c : std::to_string(value)) tokens.push_back(std::uint8_t(c));
    tokens.push_back('"');
    return tokens;
}

}  // namespace tape::turbo
