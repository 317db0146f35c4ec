// Tokens and expressions of the assembler's source language.
#include "asm/lexer.h"

#include <cctype>

namespace orvale_asm::detail {

namespace {

// A leading dot counts as part of a name, so ".loop" and "outer.loop" each come out as one
// identifier. The cast matters because isalpha is undefined for negative char values.
bool ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

// Serves every number base: the result is 0 to 15, or -1 for a non-digit, and the caller compares
// it with its own base.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes one character of a quoted literal at text[i], advancing i. Returns -1 on a bad escape.
int quoted_char(std::string_view text, size_t& i) {
    // Reads without a bounds check, so callers must make sure that i is inside the text.
    char c = text[i++];
    if (c != '\\') return static_cast<unsigned char>(c);
    if (i >= text.size()) return -1;
    char e = text[i++];
    switch (e) {
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        // Takes a single 0 and no further octal digits: "\012" gives a zero byte, then '1' and
        // '2'.
        case '0':
            return 0;
        case '\\':
            return '\\';
        case '\'':
            return '\'';
        case '"':
            return '"';
        case 'x': {
            int v = 0, n = 0;
            // Stops after two digits, so "\x414" is the byte 0x41 followed by the character '4'.
            // With no digit at all the escape is refused.
            while (i < text.size() && n < 2 && hex_digit(text[i]) >= 0)
                v = v * 16 + hex_digit(text[i++]), n++;
            return n ? v : -1;
        }
        default:
            return -1;
    }
}

}  // namespace

// Tokens are appended to out, which is not cleared first. Only a successful run ends with the End
// token that ExprParser relies on, so out must not be parsed after a failure.
bool lex(std::string_view text, std::vector<Token>& out, std::string& error) {
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            i++;
            continue;
        }
        Token t;
        if (ident_start(c)) {
            size_t start = i;
            while (i < text.size() && ident_char(text[i])) i++;
            t.kind = Tok::Ident;
            t.text = std::string(text.substr(start, i - start));
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            // Takes the whole run of letters and digits, so "12ab" is reported as one bad number
            // and not split into 12 and a name.
            size_t start = i;
            while (i < text.size() && std::isalnum(static_cast<unsigned char>(text[i]))) i++;
            std::string_view num = text.substr(start, i - start);
            // A prefix counts only with something after it: a bare "0x" stays decimal and fails at
            // the 'x'. A leading zero does not mean octal, so 010 is ten.
            int base = 10;
            size_t j = 0;
            if (num.size() > 2 && num[0] == '0' && (num[1] == 'x' || num[1] == 'X'))
                base = 16, j = 2;
            else if (num.size() > 2 && num[0] == '0' && (num[1] == 'b' || num[1] == 'B'))
                base = 2, j = 2;
            uint64_t v = 0;
            for (; j < num.size(); j++) {
                int d = hex_digit(num[j]);
                if (d < 0 || d >= base) {
                    error = "bad number '" + std::string(num) + "'";
                    return false;
                }
                v = v * base + d;
                // Testing after each digit keeps v within 32 bits before the next multiplication,
                // so the 64-bit sum cannot wrap however long the number is. 0xFFFFFFFF passes and
                // 0x100000000 fails.
                if (v > 0xFFFFFFFFull) {
                    error = "number '" + std::string(num) + "' is too large";
                    return false;
                }
            }
            t.kind = Tok::Number;
            t.value = static_cast<int64_t>(v);
            t.text = std::string(num);
        } else if (c == '\'') {
            i++;
            if (i >= text.size()) {
                error = "unterminated character literal";
                return false;
            }
            // For '' the second quote is read as the character itself, and the literal then fails
            // for want of a closing quote.
            int v = quoted_char(text, i);
            if (v < 0 || i >= text.size() || text[i] != '\'') {
                error = "bad character literal";
                return false;
            }
            i++;
            t.kind = Tok::Number;
            t.value = v;
            t.text = "character literal";
        } else if (c == '"') {
            i++;
            t.kind = Tok::String;
            bool closed = false;
            while (i < text.size()) {
                // An escaped quote never reaches this test, because quoted_char consumes the
                // backslash and the quote together.
                if (text[i] == '"') {
                    i++;
                    closed = true;
                    break;
                }
                int v = quoted_char(text, i);
                if (v < 0) {
                    error = "bad escape in string";
                    return false;
                }
                // The text may hold zero bytes, so its length comes from size() and not from a
                // terminator.
                t.text.push_back(static_cast<char>(v));
            }
            if (!closed) {
                error = "unterminated string";
                return false;
            }
        } else {
            t.kind = Tok::Punct;
            // Shifts are the only two-character punctuation; a single '<' or '>' falls through to
            // the error below.
            if ((c == '<' || c == '>') && i + 1 < text.size() && text[i + 1] == c) {
                t.text = std::string(2, c);
                i += 2;
            } else if (std::string_view(",@#()+-*/%&|^~:$").find(c) != std::string_view::npos) {
                t.text = std::string(1, c);
                i++;
            } else {
                error = std::string("unexpected character '") + c + "'";
                return false;
            }
        }
        out.push_back(std::move(t));
    }
    // This sentinel lets the parser peek, and look one token past an identifier, without checking
    // bounds.
    out.push_back(Token{});  // Tok::End
    return true;
}

std::string full_name(const std::string& name, const std::string& scope) {
    if (!name.empty() && name[0] == '.') return scope + name;
    return name;
}

std::string describe(const Token& t) {
    switch (t.kind) {
        case Tok::End:
            return "end of operand";
        case Tok::String:
            return "string";
        case Tok::Number:
            return "'" + t.text + "'";
        default:
            return "'" + t.text + "'";
    }
}

// Binary levels, loosest first: | ^ & (<< >>) (+ -) (* / %).
bool ExprParser::parse(Expr& out) { return binary(0, out); }

// Each level reads its operands from the next tighter one. For 2+3*4, the '+' level reads 2, then
// gets 3*4 back as a single right-hand side.
bool ExprParser::binary(int level, Expr& out) {
    // The index is the precedence, so reordering the rows changes how expressions group.
    static const std::vector<std::vector<std::pair<const char*, Expr::Op>>> levels = {
        {{"|", Expr::Op::Or}},
        {{"^", Expr::Op::Xor}},
        {{"&", Expr::Op::And}},
        {{"<<", Expr::Op::Shl}, {">>", Expr::Op::Shr}},
        {{"+", Expr::Op::Add}, {"-", Expr::Op::Sub}},
        {{"*", Expr::Op::Mul}, {"/", Expr::Op::Div}, {"%", Expr::Op::Mod}},
    };
    if (level == static_cast<int>(levels.size())) return unary(out);
    if (!binary(level + 1, out)) return false;
    for (;;) {
        const Expr::Op* op = nullptr;
        for (auto& [text, o] : levels[level])
            if (is_punct(text)) op = &o;
        // A token that is no operator of this level is left unread for the caller. Parsing can
        // therefore succeed with tokens remaining, and pos() tells where it stopped.
        if (!op) return true;
        pos_++;
        Expr rhs;
        if (!binary(level + 1, rhs)) return false;
        Expr node;
        node.op = *op;
        // The tree so far becomes the left child, which makes operators group from the left:
        // 10-4-3 is (10-4)-3 = 3.
        node.kids.push_back(std::move(out));
        node.kids.push_back(std::move(rhs));
        out = std::move(node);
    }
}

// Signs bind tighter than any binary operator and may be stacked, as in -~x, through the
// recursion.
bool ExprParser::unary(Expr& out) {
    Expr::Op op;
    if (is_punct("-"))
        op = Expr::Op::Neg;
    else if (is_punct("+"))
        op = Expr::Op::Plus;
    else if (is_punct("~"))
        op = Expr::Op::Not;
    else
        return primary(out);
    pos_++;
    Expr kid;
    if (!unary(kid)) return false;
    out = Expr{};
    out.op = op;
    out.kids.push_back(std::move(kid));
    return true;
}

bool ExprParser::primary(Expr& out) {
    const Token& t = peek();
    out = Expr{};
    if (t.kind == Tok::Number) {
        out.op = Expr::Op::Num;
        out.value = t.value;
        pos_++;
        return true;
    }
    if (t.kind == Tok::Punct && t.text == "$") {
        out.op = Expr::Op::Here;
        pos_++;
        return true;
    }
    // Parentheses leave no node of their own; the inner tree goes straight into out.
    if (t.kind == Tok::Punct && t.text == "(") {
        pos_++;
        if (!parse(out)) return false;
        if (!is_punct(")")) return fail("expected ')' but found " + describe(peek()));
        pos_++;
        return true;
    }
    if (t.kind == Tok::Ident) {
        std::string lower;
        for (char c : t.text) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        // The function names are special only before '(', so a symbol may still be called "page"
        // or "lo".
        bool call = toks_[pos_ + 1].kind == Tok::Punct && toks_[pos_ + 1].text == "(";
        if (call && (lower == "lo" || lower == "hi" || lower == "page" || lower == "offset")) {
            out.op = lower == "lo"     ? Expr::Op::Lo
                     : lower == "hi"   ? Expr::Op::Hi
                     : lower == "page" ? Expr::Op::Page
                                       : Expr::Op::Offset;
            pos_ += 2;
            // Needs its own node, since parsing into out would wipe the operator just set.
            Expr kid;
            if (!parse(kid)) return false;
            if (!is_punct(")")) return fail("expected ')' but found " + describe(peek()));
            pos_++;
            out.kids.push_back(std::move(kid));
            return true;
        }
        // Matches either case, but only r0 to r7, sp and fp; "r8" remains an ordinary symbol.
        bool is_register = (lower.size() == 2 && lower[0] == 'r' && lower[1] >= '0' && lower[1] <= '7') ||
                           lower == "sp" || lower == "fp";
        if (is_register) return fail("register '" + t.text + "' cannot be used in a value");
        if (t.text[0] == '.' && scope_.empty())
            return fail("local name '" + t.text + "' has no label above it");
        // Only the name is stored, in its original case and without a lookup, so a symbol defined
        // further down parses just as well.
        out.op = Expr::Op::Sym;
        out.name = full_name(t.text, scope_);
        pos_++;
        return true;
    }
    return fail("expected a value but found " + describe(t));
}

}  // namespace orvale_asm::detail
