// The assembler proper: source lines to statements, layout passes, instruction encoding.
//
// Layout: every pass walks all statements with the symbol values of the pass before (labels
// above the statement already carry this pass's values). Operands whose width the assembler
// picks (displacements, immediates written to memory) start narrow and are widened for good
// once their value is known not to fit, so the passes settle; a last pass then emits the bytes
// and reports errors.
#include "asm/asm.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <unordered_map>

#include "asm/lexer.h"

namespace orvale_asm {

using detail::Expr;
using detail::ExprParser;
using detail::Tok;
using detail::Token;

namespace {

// Goes through unsigned char because std::toupper is undefined for negative char values, which
// bytes above 0x7F are where char is signed. Mnemonics, directives under .equ and register names
// are compared through this, while labels and constants keep the case they were typed in.
std::string upper(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

// Negative values print as a sign and a magnitude, so a range message reads "-0x80..0x7f" instead
// of showing a 64-bit two's complement pattern. The 32-byte buffer holds the longest case, "-0x"
// with 16 digits.
std::string hex(int64_t v) {
    char buf[32];
    if (v < 0)
        std::snprintf(buf, sizeof buf, "-0x%llx", static_cast<unsigned long long>(-v));
    else
        std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

// Register names: R0-R7, SP = R7, FP = R6. Returns -1 for anything else.
int register_number(const Token& t) {
    // Takes a token, not a string, so a number or a quoted string whose text happens to be "R1" is
    // not read as a register. Callers test for >= 0, and the result goes straight into the low
    // three bits of opcode bytes.
    if (t.kind != Tok::Ident) return -1;
    std::string u = upper(t.text);
    if (u.size() == 2 && u[0] == 'R' && u[1] >= '0' && u[1] <= '7') return u[1] - '0';
    if (u == "SP") return 7;
    if (u == "FP") return 6;
    return -1;
}

// Control-register codes: SR 0, CCR 1, BR 3, EP 4, DP 5, TP 7. Returns -1 for anything else.
int control_code(const Token& t) {
    // The returned code is ORed into the low three bits of the LDC, STC, ORC and ANDC operation
    // byte, so these numbers are part of the encoding. Codes 2 and 6 have no name here.
    if (t.kind != Tok::Ident) return -1;
    std::string u = upper(t.text);
    if (u == "SR") return 0;
    if (u == "CCR") return 1;
    if (u == "BR") return 3;
    if (u == "EP") return 4;
    if (u == "DP") return 5;
    if (u == "TP") return 7;
    return -1;
}

bool is_punct(const Token& t, std::string_view p) { return t.kind == Tok::Punct && t.text == p; }

// Operand shapes as parse_operand sorts them: Ind is @Rn, PreDec is @-Rn, PostInc is @Rn+, Disp is
// @(d,Rn) and List is (R0-R3,R5). Abs covers both @address and a bare expression such as a branch
// target; Operand::at tells the two apart.
enum class OpKind { Reg, Ctrl, Imm, Abs, Ind, PreDec, PostInc, Disp, List };

// Parsed once and then read again by each pass, so nothing that depends on a symbol's value may be
// stored here. The widening decision, which does change between passes, is kept in Stmt::wide.
struct Operand {
    OpKind kind = OpKind::Abs;
    int reg = 0;             // Reg, Ind, PreDec, PostInc, Disp; control code for Ctrl
    Expr expr;               // Imm, Abs, Disp; List written as #mask
    int width = 0;           // explicit :8 / :16 / :24 suffix, 0 when none
    bool at = false;         // Abs written with '@'
    bool list_expr = false;  // List given as #mask
    uint8_t list = 0;        // List as register bits
};

// An Abs operand counts as memory just when it was written with '@'. A bare "label" is a branch
// target, so "MOV.W R0,label" falls through to an error instead of being encoded as a store.
bool is_memory(const Operand& o) {
    switch (o.kind) {
        case OpKind::Ind:
        case OpKind::PreDec:
        case OpKind::PostInc:
        case OpKind::Disp:
            return true;
        case OpKind::Abs:
            return o.at;
        default:
            return false;
    }
}

// One item of a data directive: an expression or a string literal.
struct Item {
    bool is_string = false;
    std::string text;
    Expr expr;
};

// One source line after parsing. A line without labels, statement or constant leaves no Stmt. The
// vector of these is walked by every pass in source order, which is also the order in which .org,
// .br and the labels take effect.
struct Stmt {
    int line = 0;
    std::vector<std::string> labels;  // full names defined at this statement's address
    enum class Kind { Empty, Instr, Directive, Equ } kind = Kind::Empty;
    std::string name;    // mnemonic base (upper case) or directive (lower case, with the dot)
    std::string format;  // after ':' in the mnemonic, upper case
    char size = 0;       // 'B', 'W' or 0
    std::vector<Operand> ops;
    std::vector<Item> items;
    std::string equ_name;
    Expr equ;
    // Indexed by operand position, and the encoders that use it are called with position 0 or 1.
    // It survives from pass to pass and is not set back to false: an operand that could shrink
    // again might flip between two widths for ever and keep the layout from settling.
    bool wide[3] = {false, false, false};  // sticky widening of auto-sized operands
};

// An entry with known == false belongs to a constant whose expression could not be evaluated yet.
// The comparison covers both fields, so a symbol going from unknown to a known 0 still counts as a
// change and asks for another pass.
struct SymVal {
    int64_t value = 0;
    bool known = false;
    bool operator==(const SymVal&) const = default;
};

// Bytes produced by one statement in the final pass. The line stays with them so that an overlap
// can be reported with the numbers of both lines; run() joins segments into chunks afterwards.
struct Segment {
    uint32_t origin;
    int line;
    std::vector<uint8_t> bytes;
};

// Splits text at commas outside parentheses and quotes.
std::vector<std::string> split_operands(std::string_view text) {
    // An empty input still gives one empty string, so callers with no operand text must not call
    // this, or "NOP" would appear to have one operand. "A,,B" gives three parts with the middle
    // one empty, which the callers report.
    std::vector<std::string> out;
    std::string cur;
    // Keeps the comma in @(4,R6) or (R0-R3,R5) from splitting the operand: "@(4,R6),R0" gives
    // "@(4,R6)" and "R0".
    int depth = 0;
    char quote = 0;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (quote) {
            cur.push_back(c);
            // The character after a backslash is copied without being looked at, so an escaped
            // quote does not end the string and a comma after it stays inside. The backslash is
            // kept because the lexer reads this text again.
            if (c == '\\' && i + 1 < text.size())
                cur.push_back(text[++i]);
            else if (c == quote)
                quote = 0;
            continue;
        }
        if (c == '"' || c == '\'') quote = c;
        if (c == '(') depth++;
        if (c == ')') depth--;
        if (c == ',' && depth == 0) {
            out.push_back(cur);
            cur.clear();
            continue;
        }
        cur.push_back(c);
    }
    out.push_back(cur);
    for (auto& s : out) {
        size_t a = s.find_first_not_of(" \t\r");
        size_t b = s.find_last_not_of(" \t\r");
        s = a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    }
    return out;
}

// Removes a comment (';' or '//') outside quotes.
std::string_view strip_comment(std::string_view line) {
    // Quotes have to be tracked here, or the ';' in .ascii "a;b" would cut the string short. The
    // result is a view into the caller's line.
    char quote = 0;
    for (size_t i = 0; i < line.size(); i++) {
        char c = line[i];
        if (quote) {
            // Skips the escaped character, so \" does not close the string. A backslash at the
            // very end moves i past the end, and the loop condition then stops.
            if (c == '\\')
                i++;
            else if (c == quote)
                quote = 0;
            continue;
        }
        if (c == '"' || c == '\'')
            quote = c;
        else if (c == ';')
            return line.substr(0, i);
        else if (c == '/' && i + 1 < line.size() && line[i + 1] == '/')
            return line.substr(0, i);
    }
    return line;
}

std::string_view trim(std::string_view s) {
    // The result is a view into the same text, not a copy. '\r' counts as blank, which is what
    // lets sources with CRLF line ends parse, as lines are split at '\n' alone.
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string_view::npos) return {};
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// A leading dot is accepted because local labels such as ".loop" use it, and dots are allowed
// later in the name because a local label's full name is the scope and the local part joined, as
// in "main.loop". A lone "." is refused.
bool valid_identifier(std::string_view s) {
    if (s.empty()) return false;
    if (!(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_' || s[0] == '.')) return false;
    if (s == ".") return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.')) return false;
    return true;
}

// Builds an identifier token so the register tables are asked in the same way, and without regard
// to case, as during operand parsing. A label called "sp" would otherwise be defined but be read
// as R7 wherever it stood alone as an operand.
bool reserved_name(std::string_view s) {
    Token t{Tok::Ident, std::string(s), 0};
    return register_number(t) >= 0 || control_code(t) >= 0;
}

// Holds one assembly from start to end. The order is construction, parse(), then run(), once each:
// parse() fills stmts_ and defined_at_, the passes fill syms_, and run() moves the errors and
// listing out. Problems are collected in errors_ and work goes on, so one call can report many
// lines.
class Assembler {
   public:
    explicit Assembler(const std::map<std::string, int64_t>& predefined) {
        for (auto& [name, value] : predefined) {
            syms_[name] = SymVal{value, true};
            defined_at_[name] = 0;
        }
    }

    void parse(std::string_view source);
    AsmResult run();

   private:
    // ---- parsing
    void parse_line(std::string_view text, int line);
    bool parse_operand(const std::string& text, Operand& out, std::string& err);
    bool parse_item(const std::string& text, Item& out, std::string& err);
    bool define(const std::string& name, int line);
    void parse_error(int line, std::string msg) { errors_.push_back(AsmError{line, std::move(msg)}); }

    // ---- passes
    bool pass(bool final);
    // The way labels and constants enter syms_ during a pass; going around it would hide a change
    // from the loop in run().
    void set_symbol(const std::string& name, SymVal v);
    void directive(Stmt& s);
    void instruction(Stmt& s, std::vector<uint8_t>& out);
    void emit(const std::vector<uint8_t>& bytes);

    // ---- values
    struct Value {
        // A result with its certainty. The flag is cleared by any unknown part of the expression,
        // so "label+4" is unknown while label is.
        int64_t v = 0;
        bool known = true;
    };
    // Walks the expression tree with the current syms_ and addr_, so the same expression can give
    // different results in successive passes. It reports problems itself through error(), and
    // callers need no message of their own for an undefined symbol.
    Value eval(const Expr& e);
    // Evaluates and reports an undefined symbol in the final pass; unknown values read as 0.
    int64_t value(const Expr& e, bool* known = nullptr);
    // Reports through error() and returns whether v lies in lo..hi, both ends included. Many
    // callers ignore the result and still push the truncated bytes, which keeps the statement's
    // length, and with it all later addresses, the same whether or not the value is bad.
    bool check(int64_t v, int64_t lo, int64_t hi, const std::string& what);
    void error(std::string msg) {
        // (Filled in place: GCC 12's overread warning misreads the move of
        // a whole AsmError.)
        if (final_ && !stmt_error_) {
            AsmError& e = errors_.emplace_back();
            e.line = cur_->line;
            e.message = std::move(msg);
        }
        stmt_error_ = true;
    }

    // ---- encoding helpers
    bool general(int idx, bool word, std::vector<uint8_t>& out);
    int64_t short_abs(const Operand& o);
    bool imm_to_memory(int idx, bool word, uint8_t op8, std::vector<uint8_t>& tail);
    int64_t branch_disp(const Operand& target, uint32_t next, bool d16);
    bool word_size(bool has_byte, bool has_word, bool def_word);

    // cur_ points into this vector during a pass, so statements must not be added or removed once
    // run() has started.
    std::vector<Stmt> stmts_;
    std::string scope_;  // the label that local names (".x") join to, as parsing goes on
    // Values as of the latest pass. Names missing here have not been reached by any pass, which is
    // normal for forward references during the first one.
    std::unordered_map<std::string, SymVal> syms_;
    // Filled while parsing, before any value exists. Comparing it with syms_ lets eval() tell a
    // name that is defined nowhere from one that is defined but cannot be evaluated.
    std::unordered_map<std::string, int> defined_at_;
    std::vector<AsmError> errors_;
    std::vector<Segment> segments_;
    std::vector<ListingLine> listing_;

    // pass state
    bool final_ = false;
    // Set by a changed symbol or a newly widened operand. Anything new that alters the layout
    // between passes has to set it too, or run() stops too early.
    bool changed_ = false;
    bool stmt_error_ = false;
    // Address of the statement being encoded. It moves in emit() and .org, after the statement's
    // operands were evaluated, so encoders can use it as the start of the instruction.
    uint32_t addr_ = 0;
    bool addr_overflow_ = false;
    // The value given by the latest .br above the current statement, or -1 before the first. It
    // affects how short addresses are checked and encoded; the directive itself emits no bytes.
    int64_t assumed_br_ = -1;
    Stmt* cur_ = nullptr;
};

// ------------------------------------------------------------------------------------------------
// Parsing

void Assembler::parse(std::string_view source) {
    int line = 1;
    size_t start = 0;
    // The test is <=, not <, so the text after the last newline is parsed as a line even when it
    // is empty. Advancing start to end + 1 then moves past source.size() and ends the loop.
    while (start <= source.size()) {
        size_t end = source.find('\n', start);
        if (end == std::string_view::npos) end = source.size();
        parse_line(source.substr(start, end - start), line);
        line++;
        start = end + 1;
    }
}

// Records where a name is defined; a second definition is an error and is dropped.
bool Assembler::define(const std::string& name, int line) {
    // One name space holds labels, constants and predefined symbols. The first definition wins,
    // and the caller must leave the second out of the statement, or each pass would set the symbol
    // twice and the layout would not settle.
    auto it = defined_at_.find(name);
    if (it != defined_at_.end()) {
        parse_error(line, "'" + name + "' is already defined" +
                              (it->second ? " on line " + std::to_string(it->second) : std::string()));
        return false;
    }
    defined_at_[name] = line;
    return true;
}

// Takes the line apart from left to right: comment, labels, then constant, directive or
// instruction. On an error it returns before storing the statement. The views point into the
// source text, and everything kept in Stmt is copied, so the source is not needed after parse().
void Assembler::parse_line(std::string_view raw, int line) {
    std::string_view text = trim(strip_comment(raw));
    Stmt s;
    s.line = line;

    // Labels: words ending in ':' at the start of the line.
    for (;;) {
        size_t sp = text.find_first_of(" \t");
        std::string_view word = text.substr(0, sp);
        // The colon must be followed by a blank or the line's end to make a label. That is what
        // separates "loop: NOP" from a mnemonic with a format such as "MOV:G.W", whose word does
        // not end in ':'. A lone ":" is too short and is left to the mnemonic code.
        if (word.size() < 2 || word.back() != ':') break;
        std::string_view name = word.substr(0, word.size() - 1);
        if (!valid_identifier(name)) {
            parse_error(line, "bad label name '" + std::string(name) + "'");
            return;
        }
        if (reserved_name(name)) {
            parse_error(line, "'" + std::string(name) + "' is a register name and cannot be a label");
            return;
        }
        std::string full;
        if (name[0] == '.') {
            if (scope_.empty()) {
                parse_error(line, "local label '" + std::string(name) + "' has no label above it");
                return;
            }
            // A local name is stored under its joined form: ".loop" below "main:" becomes
            // "main.loop", so each routine can have its own ".loop". Just names without a leading
            // dot move the scope, and it moves even when the label turns out to be a duplicate.
            full = scope_ + std::string(name);
        } else {
            full = std::string(name);
            scope_ = full;
        }
        if (define(full, line)) s.labels.push_back(full);
        text = sp == std::string_view::npos ? std::string_view() : trim(text.substr(sp));
    }

    if (text.empty()) {
        // A line with labels alone is kept as an Empty statement, because the labels still need an
        // address in every pass.
        if (!s.labels.empty()) stmts_.push_back(std::move(s));
        return;
    }

    size_t sp = text.find_first_of(" \t");
    std::string_view word = text.substr(0, sp);
    std::string_view rest = sp == std::string_view::npos ? std::string_view() : trim(text.substr(sp));

    // Constants: "name = expr", "name .equ expr" and ".equ name, expr".
    std::string equ_name;
    std::string equ_text;
    bool is_equ = false;
    size_t eq = text.find('=');
    // The text left of '=' has to be one identifier, so an '=' inside a string, as in .ascii
    // "a=b", does not turn the line into a constant: there the left side is '.ascii "a', with a
    // blank and a quote.
    if (eq != std::string_view::npos && valid_identifier(trim(text.substr(0, eq)))) {
        equ_name = std::string(trim(text.substr(0, eq)));
        equ_text = std::string(trim(text.substr(eq + 1)));
        is_equ = true;
    } else if (upper(word) == ".EQU") {
        auto parts = split_operands(rest);
        if (parts.size() != 2) {
            parse_error(line, ".equ needs a name and a value");
            return;
        }
        equ_name = parts[0];
        equ_text = parts[1];
        is_equ = true;
    } else if (!rest.empty()) {
        size_t sp2 = rest.find_first_of(" \t");
        // The second word is tested before the mnemonic code runs, so "size .equ 4" is not taken
        // for an instruction called SIZE.
        std::string w2 = upper(rest.substr(0, sp2));
        if (w2 == ".EQU") {
            equ_name = std::string(word);
            equ_text = sp2 == std::string_view::npos ? std::string() : std::string(trim(rest.substr(sp2)));
            is_equ = true;
        }
    }
    if (is_equ) {
        if (!valid_identifier(equ_name) || reserved_name(equ_name)) {
            parse_error(line, "bad constant name '" + equ_name + "'");
            return;
        }
        // A constant may be local too, and then it needs a label above it to join its name to,
        // just like a local label.
        if (equ_name[0] == '.' && scope_.empty()) {
            parse_error(line, "local name '" + equ_name + "' has no label above it");
            return;
        }
        std::vector<Token> toks;
        std::string err;
        if (!detail::lex(equ_text, toks, err)) {
            parse_error(line, err);
            return;
        }
        // The scope in force at this line is handed to the parser. It has to happen now, as scope_
        // will have moved on by the time the passes evaluate the expression.
        ExprParser p(toks, 0, scope_);
        if (!p.parse(s.equ)) {
            parse_error(line, p.error());
            return;
        }
        // The parser stops at the first token it cannot use, so without this test the rest of "a =
        // 1 2" would be ignored silently.
        if (toks[p.pos()].kind != Tok::End) {
            parse_error(line, "unexpected " + detail::describe(toks[p.pos()]) + " after the value");
            return;
        }
        s.kind = Stmt::Kind::Equ;
        s.equ_name = detail::full_name(equ_name, scope_);
        // A duplicate constant becomes an Empty statement instead of being dropped, because labels
        // on the same line still have to get their address.
        if (!define(s.equ_name, line)) s.kind = Stmt::Kind::Empty;
        stmts_.push_back(std::move(s));
        return;
    }

    std::vector<std::string> parts;
    // The guard matters: split_operands("") returns one empty string, which would be reported as
    // an empty operand on lines that rightly have none.
    if (!rest.empty()) parts = split_operands(rest);

    if (word[0] == '.') {
        s.kind = Stmt::Kind::Directive;
        std::string d;
        for (char c : word) d.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        s.name = d;
        static const char* known[] = {".org",  ".byte",  ".word",   ".ascii", ".asciz",
                                      ".fill", ".align", ".vector", ".br"};
        // An unknown directive is rejected here, which directive() relies on: its chain of
        // comparisons has no final else and would pass over an unlisted name without a message. A
        // new directive has to be added in both places.
        if (std::find_if(std::begin(known), std::end(known), [&](const char* k) { return d == k; }) ==
            std::end(known)) {
            parse_error(line, "unknown directive '" + std::string(word) + "'");
            return;
        }
        for (auto& p : parts) {
            Item item;
            std::string err;
            if (!parse_item(p, item, err)) {
                parse_error(line, err);
                return;
            }
            s.items.push_back(std::move(item));
        }
        stmts_.push_back(std::move(s));
        return;
    }

    // Mnemonic: NAME[:FORMAT][.SIZE]
    std::string m = upper(word);
    std::string base = m, format;
    size_t colon = m.find(':');
    if (colon != std::string::npos) {
        base = m.substr(0, colon);
        format = m.substr(colon + 1);
    }
    // The size suffix comes last, after a format if there is one: "MOV.W" has it on the base and
    // "MOV:G.W" on the format. The reference makes the code below cut it from whichever string
    // carries it, leaving "MOV", "G" and size 'W'.
    std::string& sized = colon != std::string::npos ? format : base;
    size_t dot = sized.rfind('.');
    if (dot != std::string::npos) {
        std::string sz = sized.substr(dot + 1);
        if (sz != "B" && sz != "W") {
            parse_error(line, "bad size suffix '." + sz + "' (use .B or .W)");
            return;
        }
        s.size = sz[0];
        sized = sized.substr(0, dot);
    }
    // Reached for a word such as ":G", where nothing stands before the colon. A word starting with
    // '.' has already been handled as a directive.
    if (base.empty()) {
        parse_error(line, "missing mnemonic");
        return;
    }
    s.kind = Stmt::Kind::Instr;
    s.name = base;
    s.format = format;
    for (auto& p : parts) {
        Operand o;
        std::string err;
        if (p.empty()) {
            parse_error(line, "empty operand");
            return;
        }
        if (!parse_operand(p, o, err)) {
            parse_error(line, "operand '" + p + "': " + err);
            return;
        }
        s.ops.push_back(std::move(o));
    }
    stmts_.push_back(std::move(s));
}

bool Assembler::parse_item(const std::string& text, Item& out, std::string& err) {
    if (text.empty()) {
        err = "empty value";
        return false;
    }
    std::vector<Token> toks;
    if (!detail::lex(text, toks, err)) return false;
    // A string counts as text when it is the whole item. A string followed by anything else goes
    // to the expression parser. Reading toks[1] relies on the lexer closing the list with an End
    // token after the string.
    if (toks[0].kind == Tok::String && toks[1].kind == Tok::End) {
        out.is_string = true;
        out.text = toks[0].text;
        return true;
    }
    ExprParser p(toks, 0, scope_);
    if (!p.parse(out.expr)) {
        err = p.error();
        return false;
    }
    if (toks[p.pos()].kind != Tok::End) {
        err = "unexpected " + detail::describe(toks[p.pos()]) + " in '" + text + "'";
        return false;
    }
    return true;
}

// Tries the fixed shapes first and falls back to an expression. The token list ends with End, and
// the && chains test positions from left to right, so a mismatch at End stops them before they
// read past it. On false, err holds the reason and out may be partly filled.
bool Assembler::parse_operand(const std::string& text, Operand& out, std::string& err) {
    std::vector<Token> toks;
    if (!detail::lex(text, toks, err)) return false;
    size_t i = 0;
    auto at_end = [&](size_t k) { return toks[k].kind == Tok::End; };

    // Optional ":8" / ":16" / ":24" suffix at position k; returns false on a bad suffix.
    auto suffix = [&](size_t& k, int& width) {
        // Leaves k and width untouched when no colon follows, so width 0 keeps its meaning of "no
        // suffix". Which widths suit an operand is decided later, by the instruction.
        if (!is_punct(toks[k], ":")) return true;
        k++;
        if (toks[k].kind != Tok::Number ||
            (toks[k].value != 8 && toks[k].value != 16 && toks[k].value != 24)) {
            err = "expected :8, :16 or :24";
            return false;
        }
        width = static_cast<int>(toks[k].value);
        k++;
        return true;
    };
    auto expression = [&](size_t& k, Expr& e) {
        // Parses from k and moves k behind the expression on success. After a failure k is
        // unchanged, which lets the caller try another reading of the same tokens.
        ExprParser p(toks, k, scope_);
        if (!p.parse(e)) {
            err = p.error();
            return false;
        }
        k = p.pos();
        return true;
    };
    auto finish = [&](size_t k) {
        if (!at_end(k)) {
            err = "unexpected " + detail::describe(toks[k]);
            return false;
        }
        return true;
    };

    // The register has to be the whole operand; the at_end test leaves anything longer to the
    // forms below.
    if (register_number(toks[0]) >= 0 && at_end(1)) {
        out.kind = OpKind::Reg;
        out.reg = register_number(toks[0]);
        return true;
    }
    if (control_code(toks[0]) >= 0 && at_end(1)) {
        out.kind = OpKind::Ctrl;
        out.reg = control_code(toks[0]);
        return true;
    }
    if (is_punct(toks[0], "#")) {
        out.kind = OpKind::Imm;
        i = 1;
        if (!expression(i, out.expr) || !suffix(i, out.width)) return false;
        return finish(i);
    }
    if (is_punct(toks[0], "(")) {
        // A register list such as (R0-R3,R5,SP); anything else is an expression.
        uint8_t mask = 0;
        // Each list entry is a register or a range and sets one bit per register, bit 0 for R0.
        // (R0-R3,R5,SP) gives 0x0F | 0x20 | 0x80 = 0xAF. One register in parentheses, (R3), is a
        // list as well, not an expression.
        size_t k = 1;
        bool list = true;
        for (;;) {
            int a = register_number(toks[k]);
            if (a < 0) {
                list = false;
                break;
            }
            k++;
            int b = a;
            if (is_punct(toks[k], "-")) {
                b = register_number(toks[k + 1]);
                // One comparison covers both failures: a missing register reads as -1 and a
                // reversed range such as R5-R2 has b below a. Either way the text is not a list
                // and is tried as an expression.
                if (b < a) {
                    list = false;
                    break;
                }
                k += 2;
            }
            for (int r = a; r <= b; r++) mask |= static_cast<uint8_t>(1u << r);
            if (is_punct(toks[k], ",")) {
                k++;
                continue;
            }
            if (is_punct(toks[k], ")") && at_end(k + 1)) break;
            list = false;
            break;
        }
        if (list) {
            out.kind = OpKind::List;
            out.list = mask;
            return true;
        }
    }
    if (is_punct(toks[0], "@")) {
        // @-Rn, @Rn, @Rn+
        if (is_punct(toks[1], "-") && register_number(toks[2]) >= 0 && at_end(3)) {
            out.kind = OpKind::PreDec;
            out.reg = register_number(toks[2]);
            return true;
        }
        if (register_number(toks[1]) >= 0) {
            out.reg = register_number(toks[1]);
            if (at_end(2)) {
                out.kind = OpKind::Ind;
                return true;
            }
            if (is_punct(toks[2], "+") && at_end(3)) {
                out.kind = OpKind::PostInc;
                return true;
            }
        }
        // @(d,Rn) with optional :8 / :16 on d
        if (is_punct(toks[1], "(")) {
            size_t k = 2;
            Expr d;
            int width = 0;
            // A '(' after '@' can start a displacement or an address like @(base+2)*2, and which
            // one shows only after parsing. The first attempt may write a message to err although
            // the second succeeds, so the old text is put back before the operand is read again
            // from the token after '@'.
            std::string saved = err;
            if (expression(k, d) && suffix(k, width) && is_punct(toks[k], ",") &&
                register_number(toks[k + 1]) >= 0 && is_punct(toks[k + 2], ")")) {
                out.kind = OpKind::Disp;
                out.expr = std::move(d);
                out.width = width;
                out.reg = register_number(toks[k + 1]);
                // The suffix parser accepts :24 for absolute addresses, so it has to be refused
                // here, where the operand is known to be a displacement.
                if (width == 24) {
                    err = "a displacement is :8 or :16";
                    return false;
                }
                return finish(k + 3);
            }
            err = saved;  // not a displacement: an absolute address that starts with '('
        }
        out.kind = OpKind::Abs;
        out.at = true;
        i = 1;
        if (!expression(i, out.expr) || !suffix(i, out.width)) return false;
        return finish(i);
    }
    // No '@' was written, so the operand is a bare address. Branches and jumps take it; general()
    // and the MOV short forms refuse it because of the at flag.
    out.kind = OpKind::Abs;
    out.at = false;
    if (!expression(i, out.expr) || !suffix(i, out.width)) return false;
    return finish(i);
}

// ------------------------------------------------------------------------------------------------
// Values

Assembler::Value Assembler::eval(const Expr& e) {
    using Op = Expr::Op;
    switch (e.op) {
        case Op::Num:
            return {e.value, true};
        case Op::Here:
            // addr_ still holds the start of the statement, since emit() moves it after all bytes
            // are built. In a .word list with several items, each one therefore sees the same
            // address.
            return {static_cast<int64_t>(addr_), true};
        case Op::Sym: {
            auto it = syms_.find(e.name);
            if (it == syms_.end() || !it->second.known) {
                // Two different mistakes get two messages. With "a = b" and "b = a" both names are
                // in defined_at_ but stay unknown in every pass, so the second text applies. In
                // layout passes neither is raised, because a later definition may still fill the
                // value in.
                if (final_ && defined_at_.find(e.name) == defined_at_.end())
                    error("undefined symbol '" + e.name + "'");
                else if (final_)
                    error("the value of '" + e.name + "' cannot be worked out (it depends on itself?)");
                return {0, false};
            }
            return {it->second.value, true};
        }
        default:
            break;
    }
    Value a = eval(e.kids[0]);
    // A node with one child is a unary operator and is finished here; the code below may then
    // count on a second child. Lo, Hi, Page and Offset cut an address apart: 0x012345 gives 0x45,
    // 0x23, 0x01 and 0x2345.
    if (e.kids.size() == 1) {
        int64_t v = a.v;
        switch (e.op) {
            case Op::Neg:
                v = -v;
                break;
            case Op::Plus:
                break;
            case Op::Not:
                v = ~v;
                break;
            case Op::Lo:
                v &= 0xFF;
                break;
            case Op::Hi:
                v = (v >> 8) & 0xFF;
                break;
            case Op::Page:
                v = (v >> 16) & 0xFF;
                break;
            case Op::Offset:
                v &= 0xFFFF;
                break;
            default:
                break;
        }
        return {v, a.known};
    }
    Value b = eval(e.kids[1]);
    Value r{0, a.known && b.known};
    // Arithmetic in unsigned 64 bits so that overflow wraps instead of being undefined.
    uint64_t x = static_cast<uint64_t>(a.v), y = static_cast<uint64_t>(b.v);
    switch (e.op) {
        case Op::Mul:
            r.v = static_cast<int64_t>(x * y);
            break;
        case Op::Div:
        case Op::Mod:
            if (b.v == 0) {
                if (r.known) error("division by zero");
                // The smallest 64-bit value divided by -1 has no representable quotient and is
                // undefined in C++, so it is answered by hand: the value itself for division, 0
                // for the remainder.
                r.v = 0;
            } else if (a.v == INT64_MIN && b.v == -1) {
                r.v = e.op == Op::Div ? a.v : 0;
            } else {
                r.v = e.op == Op::Div ? a.v / b.v : a.v % b.v;
            }
            break;
        case Op::Add:
            r.v = static_cast<int64_t>(x + y);
            break;
        case Op::Sub:
            r.v = static_cast<int64_t>(x - y);
            break;
        case Op::Shl:
            // Shifting a 64-bit value by a negative count or by more than 63 is undefined in C++.
            // The result is defined here as what shifting every bit out would leave, 0.
            r.v = (b.v < 0 || b.v > 63) ? 0 : static_cast<int64_t>(x << b.v);
            break;
        case Op::Shr:
            // The right shift keeps the sign, so a count out of range gives -1 for a negative
            // value and 0 otherwise, the limit that larger valid counts approach.
            r.v = (b.v < 0 || b.v > 63) ? (a.v < 0 ? -1 : 0) : (a.v >> b.v);
            break;
        case Op::And:
            r.v = a.v & b.v;
            break;
        case Op::Xor:
            r.v = a.v ^ b.v;
            break;
        case Op::Or:
            r.v = a.v | b.v;
            break;
        default:
            break;
    }
    return r;
}

int64_t Assembler::value(const Expr& e, bool* known) {
    Value v = eval(e);
    if (known) *known = v.known;
    // An unknown value becomes 0. That lies inside the ranges the encoders check, so a forward
    // reference is not treated as out of range, and an automatically sized operand starts in its
    // narrow form.
    return v.known ? v.v : 0;
}

bool Assembler::check(int64_t v, int64_t lo, int64_t hi, const std::string& what) {
    if (v >= lo && v <= hi) return true;
    error(what + " " + hex(v) + " is out of range (" + hex(lo) + ".." + hex(hi) + ")");
    return false;
}

// ------------------------------------------------------------------------------------------------
// Passes

void Assembler::set_symbol(const std::string& name, SymVal v) {
    auto it = syms_.find(name);
    // The comparison with the value from the previous pass is how the layout is found to be
    // stable. A new name counts as a change as well, so the pass that first meets a label reports
    // one.
    if (it == syms_.end() || !(it->second == v)) {
        changed_ = true;
        syms_[name] = v;
    }
}

void Assembler::emit(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return;
    // The sum is made in 64 bits so that it cannot wrap. An end of exactly 0x1000000 is allowed,
    // as the last byte then sits at 0xFFFFFF. On overflow the bytes are dropped, addr_ stays where
    // it is, and the message is not repeated until an .org clears the flag.
    if (static_cast<uint64_t>(addr_) + bytes.size() > 0x1000000) {
        if (!addr_overflow_) error("output runs past the end of the 24-bit address space");
        addr_overflow_ = true;
        return;
    }
    // Segments and listing are recorded in the final pass alone, but addr_ advances in all of
    // them, so the layout passes see the same addresses as the one that keeps the bytes.
    if (final_) {
        if (!segments_.empty() && segments_.back().line == cur_->line &&
            segments_.back().origin + segments_.back().bytes.size() == addr_) {
            auto& b = segments_.back().bytes;
            b.insert(b.end(), bytes.begin(), bytes.end());
        } else {
            segments_.push_back(Segment{addr_, cur_->line, bytes});
        }
        if (!listing_.empty() && listing_.back().line == cur_->line &&
            listing_.back().address + listing_.back().size == addr_)
            listing_.back().size += static_cast<uint32_t>(bytes.size());
        else
            listing_.push_back(ListingLine{cur_->line, addr_, static_cast<uint32_t>(bytes.size())});
    }
    addr_ += static_cast<uint32_t>(bytes.size());
}

// One walk over all statements. Everything that belongs to a single pass is reset here, including
// the .br value. syms_ and the statements' wide flags are left alone on purpose: they are what one
// pass hands to the next. Returns whether any of that changed.
bool Assembler::pass(bool final) {
    final_ = final;
    changed_ = false;
    addr_ = 0;
    addr_overflow_ = false;
    assumed_br_ = -1;
    segments_.clear();
    listing_.clear();
    for (auto& s : stmts_) {
        cur_ = &s;
        stmt_error_ = false;
        // Labels get the address before the statement acts. A label on an .org line names the
        // place before the move, and one on an .align line the first padding byte, not the aligned
        // address.
        for (auto& l : s.labels) set_symbol(l, SymVal{addr_, true});
        switch (s.kind) {
            case Stmt::Kind::Empty:
                break;
            case Stmt::Kind::Equ: {
                Value v = eval(s.equ);
                // An unknown result is stored as 0 with known false, so equal unknown results
                // compare equal and do not force more passes.
                set_symbol(s.equ_name, SymVal{v.known ? v.v : 0, v.known});
                break;
            }
            case Stmt::Kind::Directive:
                directive(s);
                break;
            case Stmt::Kind::Instr: {
                std::vector<uint8_t> bytes;
                instruction(s, bytes);
                // Ending exactly at the page's end is allowed: three bytes at offset 0xFFFD give
                // 0x10000, which passes. The test is made for instructions; data directives may
                // cross into the next page.
                if ((addr_ & 0xFFFF) + bytes.size() > 0x10000)
                    error("instruction runs past the end of its 64 KB page");
                emit(bytes);
                break;
            }
        }
    }
    return changed_;
}

// Builds the bytes in out and emits them once at the end. Returning early emits nothing, which is
// how a directive whose layout value is still unknown sits out a pass and is tried again in the
// next one.
void Assembler::directive(Stmt& s) {
    const std::string& d = s.name;
    std::vector<uint8_t> out;
    auto need_args = [&](size_t lo, size_t hi) {
        if (s.items.size() < lo || s.items.size() > hi) {
            error(d + (lo == hi ? " takes " + std::to_string(lo) + " value(s)"
                                : " takes " + std::to_string(lo) + " to " + std::to_string(hi) + " values"));
            return false;
        }
        for (auto& it : s.items)
            if (it.is_string) {
                error(d + " does not take a string");
                return false;
            }
        return true;
    };
    // Values that decide the layout must be known in the pass that uses them.
    auto layout_value = [&](const Expr& e, int64_t& v) {
        // Returns whether the value is known instead of letting 0 stand in: an .org to a made-up
        // address 0 or a .fill of 0 bytes would shift everything behind it.
        bool known;
        v = value(e, &known);
        return known;
    };
    if (d == ".org") {
        if (!need_args(1, 1)) return;
        int64_t v;
        if (!layout_value(s.items[0].expr, v)) {
            // An address from below this line: layout cannot depend on it.
            if (final_ && !stmt_error_) error(".org needs a value defined above it");
            return;
        }
        if (!check(v, 0, 0xFFFFFF, ".org address")) return;
        addr_ = static_cast<uint32_t>(v);
        // Moving the address gives output a fresh start, so running past the end of the address
        // space is reported again if it happens after this .org.
        addr_overflow_ = false;
    } else if (d == ".byte" || d == ".ascii" || d == ".asciz") {
        if (s.items.empty()) error(d + " needs at least one value");
        for (auto& it : s.items) {
            if (it.is_string) {
                out.insert(out.end(), it.text.begin(), it.text.end());
                if (d == ".asciz") out.push_back(0);
            } else if (d != ".byte") {
                error(d + " takes strings only");
            } else {
                int64_t v = value(it.expr);
                // The range joins signed and unsigned bytes, so both -1 and 255 are accepted and
                // become 0xFF. After an error the truncated byte is still added to keep the
                // length.
                check(v, -128, 255, "byte value");
                out.push_back(static_cast<uint8_t>(v));
            }
        }
    } else if (d == ".word" || d == ".vector") {
        if (s.items.empty()) error(d + " needs at least one value");
        for (auto& it : s.items) {
            if (it.is_string) {
                error(d + " does not take a string");
                continue;
            }
            int64_t v = value(it.expr);
            // Data is written high byte first. A .word of 0x1234 gives 12 34; a .vector takes four
            // bytes, a zero, the page and the 16-bit offset, so 0x012345 gives 00 01 23 45.
            if (d == ".word") {
                check(v, -32768, 0xFFFF, "word value");
            } else {
                check(v, 0, 0xFFFFFF, "vector address");
                out.push_back(0);
                out.push_back(static_cast<uint8_t>(v >> 16));
            }
            out.push_back(static_cast<uint8_t>(v >> 8));
            out.push_back(static_cast<uint8_t>(v));
        }
    } else if (d == ".fill") {
        if (!need_args(1, 2)) return;
        int64_t n;
        if (!layout_value(s.items[0].expr, n)) {
            if (final_ && !stmt_error_) error(".fill needs a count defined above it");
            return;
        }
        int64_t v = s.items.size() > 1 ? value(s.items[1].expr) : 0;
        // The count is checked before it is used as a size, so a negative or huge result cannot
        // reach out.assign. The fill value may be wrong and still be used truncated, since it does
        // not affect the layout.
        if (!check(n, 0, 0x1000000, ".fill count")) return;
        check(v, -128, 255, ".fill value");
        out.assign(static_cast<size_t>(n), static_cast<uint8_t>(v));
    } else if (d == ".align") {
        if (!need_args(1, 2)) return;
        int64_t n;
        if (!layout_value(s.items[0].expr, n)) {
            if (final_ && !stmt_error_) error(".align needs a value defined above it");
            return;
        }
        // A power of two has a single bit set, so n & (n - 1) is 0 for it. The test for n < 1
        // comes first because 0 would pass the bit test and then be used as a divisor below.
        if (n < 1 || n > 0x10000 || (n & (n - 1))) {
            error(".align needs a power of two from 1 to 0x10000, not " + hex(n));
            return;
        }
        int64_t v = s.items.size() > 1 ? value(s.items[1].expr) : 0;
        check(v, -128, 255, ".align fill value");
        // At address 0x1005 with n = 8 this is (8 - 5) % 8 = 3 bytes. The outer % n turns the 8
        // that an aligned address would give into 0.
        size_t pad = static_cast<size_t>((n - (addr_ % n)) % n);
        out.assign(pad, static_cast<uint8_t>(v));
    } else if (d == ".br") {
        if (!need_args(1, 1)) return;
        int64_t v;
        if (!layout_value(s.items[0].expr, v)) {
            if (final_ && !stmt_error_) error(".br needs a value defined above it");
            return;
        }
        // Takes effect for the statements below it, and a value that fails the check leaves the
        // earlier setting in force.
        if (check(v, 0, 0xFF, ".br value")) assumed_br_ = v;
    }
    emit(out);
}

// ------------------------------------------------------------------------------------------------
// Encoding

// The size of the operation: .B -> byte, .W -> word, none -> `def_word`. Errors for a size the
// instruction does not have.
bool Assembler::word_size(bool has_byte, bool has_word, bool def_word) {
    // A size the instruction lacks is reported, but the written size is still returned, so
    // encoding goes on and the statement keeps a length. Some callers use the call for its error
    // check and ignore the result.
    const Stmt& s = *cur_;
    if (s.size == 'B' && !has_byte) error(s.name + " has no byte size");
    if (s.size == 'W' && !has_word) error(s.name + " has no word size");
    if (s.size == 'B') return false;
    if (s.size == 'W') return true;
    return def_word;
}

int64_t Assembler::short_abs(const Operand& o) {
    int64_t v = value(o.expr);
    // Two spellings reach the same byte: the bare offset 0x00..0xFF, or the full address when .br
    // has named its upper part. After ".br 0xFE", 0xFE80 gives 0x80. Other addresses are an error,
    // since the instruction holds just the low byte.
    if (v >= 0 && v <= 0xFF) return v;
    if (assumed_br_ >= 0 && (v >> 8) == assumed_br_) return v & 0xFF;
    error("short address " + hex(v) + " is out of reach of @aa:8 (0x00..0xff" +
          (assumed_br_ >= 0
               ? ", or " + hex(assumed_br_ * 0x100) + ".." + hex(assumed_br_ * 0x100 + 0xFF) + " after .br"
               : std::string(", or BR*0x100+aa after .br")) +
          ")");
    return 0;
}

// Appends the bytes of operand idx as a general operand of the given size.
bool Assembler::general(int idx, bool word, std::vector<uint8_t>& out) {
    Stmt& s = *cur_;
    const Operand& o = s.ops[idx];
    // Bit 3 of the first byte carries the operand size and bits 0-2 the register. MOV.W R1,R2
    // therefore starts with 0xA0 | 8 | 1 = 0xA9.
    const uint8_t w = word ? 8 : 0;
    switch (o.kind) {
        case OpKind::Reg:
            out.push_back(static_cast<uint8_t>(0xA0 | w | o.reg));
            return true;
        case OpKind::PreDec:
            out.push_back(static_cast<uint8_t>(0xB0 | w | o.reg));
            return true;
        case OpKind::PostInc:
            out.push_back(static_cast<uint8_t>(0xC0 | w | o.reg));
            return true;
        case OpKind::Ind:
            out.push_back(static_cast<uint8_t>(0xD0 | w | o.reg));
            return true;
        case OpKind::Disp: {
            bool known;
            int64_t d = value(o.expr, &known);
            bool fits8 = d >= -128 && d <= 127;
            // The 8-bit form is chosen when it was asked for, or when no width was written, the
            // operand has not been widened and the value fits or is still unknown. A forward
            // reference thus starts with one byte and may grow later.
            bool d8 = o.width == 8 || (o.width == 0 && !s.wide[idx] && (fits8 || !known));
            // A displacement of 200 sets the flag, and from now on this operand uses the two-byte
            // form even if a later pass brings the value back into range. changed_ has to be set
            // as the statement just grew and moved all that follows.
            if (o.width == 0 && known && !fits8 && !s.wide[idx]) {
                s.wide[idx] = true;
                changed_ = true;
            }
            if (d8) {
                check(d, -128, 127, "8-bit displacement");
                out.push_back(static_cast<uint8_t>(0xE0 | w | o.reg));
                out.push_back(static_cast<uint8_t>(d));
            } else {
                // The low 16 bits are emitted, but values up to 0xFFFFFF pass, so a full 24-bit
                // label can serve as the displacement without being masked in the source.
                check(d, -32768, 0xFFFFFF, "16-bit displacement");
                out.push_back(static_cast<uint8_t>(0xF0 | w | o.reg));
                out.push_back(static_cast<uint8_t>(d >> 8));
                out.push_back(static_cast<uint8_t>(d));
            }
            return true;
        }
        case OpKind::Abs: {
            if (!o.at) {
                error("operand " + std::to_string(idx + 1) +
                      " needs '@' for a memory address or '#' for an immediate");
                return false;
            }
            // The 8-bit form has to be asked for with ":8". Without a suffix the 16-bit form is
            // used even for small addresses, so absolute operands do not take part in widening.
            if (o.width == 8) {
                out.push_back(word ? 0x0D : 0x05);
                out.push_back(static_cast<uint8_t>(short_abs(o)));
                return true;
            }
            if (o.width == 24) {
                error("a general operand has no 24-bit absolute form (use :8 or :16)");
                return false;
            }
            int64_t v = value(o.expr);
            // A 24-bit label is accepted and its page is dropped: 0x012345 is emitted as 23 45.
            // The page in force at run time comes from elsewhere, and no check compares the two.
            check(v, -32768, 0xFFFFFF, "absolute address");
            out.push_back(word ? 0x1D : 0x15);
            out.push_back(static_cast<uint8_t>(v >> 8));
            out.push_back(static_cast<uint8_t>(v));
            return true;
        }
        case OpKind::Imm: {
            int64_t v = value(o.expr);
            // The width of an immediate follows the operation size, not the value, so it needs no
            // widening. A suffix that disagrees is reported, while the bytes keep the length that
            // fits the operation.
            if (word) {
                if (o.width == 8)
                    error("a word-size immediate operand is 16 bits; #xx:8 is not available here");
                if (o.width == 24) error("an immediate is :8 or :16");
                check(v, -32768, 0xFFFF, "16-bit immediate");
                out.push_back(0x0C);
                out.push_back(static_cast<uint8_t>(v >> 8));
                out.push_back(static_cast<uint8_t>(v));
            } else {
                if (o.width == 16 || o.width == 24)
                    error("a byte-size immediate operand is 8 bits; #xx:16 is not available here");
                check(v, -128, 0xFF, "8-bit immediate");
                out.push_back(0x04);
                out.push_back(static_cast<uint8_t>(v));
            }
            return true;
        }
        default:
            error("operand " + std::to_string(idx + 1) + " cannot be a general operand");
            return false;
    }
}

// The immediate of MOV:G #xx,EA (op8 = 0x06) and CMP:G #xx,EA (op8 = 0x04): operand 0 is the
// immediate, operand 1 the memory EA. Appends the operation byte and the immediate to `tail`.
bool Assembler::imm_to_memory(int idx, bool word, uint8_t op8, std::vector<uint8_t>& tail) {
    Stmt& s = *cur_;
    const Operand& o = s.ops[idx];
    bool known;
    int64_t v = value(o.expr, &known);
    // At word size the 8-bit form is sign-extended: it serves -128..127 and 0xFF80..0xFFFF.
    bool fits8 = word ? ((v >= -128 && v <= 127) || (v >= 0xFF80 && v <= 0xFFFF)) : (v >= -128 && v <= 255);
    bool short_form;
    if (o.width == 8)
        short_form = true;
    else if (o.width == 16)
        short_form = false;
    else if (o.width == 24) {
        error("an immediate is :8 or :16");
        return false;
    } else {
        // Widening works as for displacements: an unknown value reads as 0, starts in the short
        // form, and is widened once when it turns out not to fit. With an explicit :8 nothing is
        // widened and a misfit is an error below.
        if (known && !fits8 && !s.wide[idx]) {
            s.wide[idx] = true;
            changed_ = true;
        }
        short_form = !s.wide[idx];
    }
    if (short_form) {
        if (!fits8)
            error(word ? "immediate " + hex(v) +
                             " does not fit a sign-extended #xx:8 (-0x80..0x7f, 0xff80..0xffff)"
                       : "8-bit immediate " + hex(v) + " is out of range (-0x80..0xff)");
        tail.push_back(op8);
        tail.push_back(static_cast<uint8_t>(v));
    } else {
        check(v, -32768, 0xFFFF, "16-bit immediate");
        // The long form's operation byte is the short one plus 1. At word size MOV:G with #0x100
        // ends in 07 01 00, while #0xFFF0 fits the sign-extended form and ends in 06 F0.
        tail.push_back(static_cast<uint8_t>(op8 + 1));
        tail.push_back(static_cast<uint8_t>(v >> 8));
        tail.push_back(static_cast<uint8_t>(v));
    }
    return true;
}

// Displacement from `next` (the address after the instruction) to the target, checked for the
// target's page and for reach.
int64_t Assembler::branch_disp(const Operand& target, uint32_t next, bool d16) {
    bool known;
    int64_t t = value(target.expr, &known);
    // In a layout pass an unresolved target gives distance 0, and the instruction keeps its
    // length, as that depends on the written width. In the final pass eval() has already reported
    // the symbol.
    if (!known) return 0;
    if (t < 0 || t > 0xFFFFFF) {
        error("branch target " + hex(t) + " is not an address");
        return 0;
    }
    if ((t >> 16) != (addr_ >> 16)) {
        error("branch target " + hex(t) + " is in another page than the branch (page " + hex(addr_ >> 16) +
              ")");
        return 0;
    }
    // Distance inside the page, modulo 0x10000 as the program counter wraps.
    int64_t d = ((t & 0xFFFF) - (next & 0xFFFF)) & 0xFFFF;
    if (d >= 0x8000) d -= 0x10000;
    // Branches are not widened automatically. A distance outside -128..127 is an error unless the
    // source asks for :16.
    if (!d16 && (d < -128 || d > 127))
        error("branch target out of reach of d:8 (distance " + std::to_string(d) + "); use :16");
    return d;
}

// Picks the encoding by mnemonic, format and operand kinds, and appends to out, which pass()
// emits. Each group returns when it has handled the name, so the unknown-instruction error at the
// end is reached just when no group matched. On most operand errors out stays empty.
void Assembler::instruction(Stmt& s, std::vector<uint8_t>& out) {
    const std::string& n = s.name;
    const std::string& f = s.format;
    auto& ops = s.ops;
    auto count = [&](size_t k) {
        if (ops.size() != k) {
            error(n + " takes " + std::to_string(k) + " operand" + (k == 1 ? "" : "s") + ", not " +
                  std::to_string(ops.size()));
            return false;
        }
        return true;
    };
    auto kind_is = [&](size_t i, OpKind k, const char* what) {
        if (ops[i].kind != k) {
            error("operand " + std::to_string(i + 1) + " of " + n + " must be " + what);
            return false;
        }
        return true;
    };
    auto no_format = [&]() {
        if (!f.empty()) {
            error("unknown format '" + n + ":" + f + "'");
            return false;
        }
        return true;
    };
    auto not_imm = [&](size_t i) {
        if (ops[i].kind == OpKind::Imm) {
            error(n + " cannot write to an immediate operand");
            return false;
        }
        return true;
    };
    auto push16 = [&](int64_t v) {
        out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v));
    };
    // EA, then one operation byte.
    auto ea_op = [&](int idx, bool word, uint8_t op) {
        // When the operand cannot be encoded, general() has appended nothing, and leaving out the
        // operation byte as well keeps half an instruction from being emitted.
        if (general(idx, word, out)) out.push_back(op);
    };

    // ---- no operands
    static const std::unordered_map<std::string, std::vector<uint8_t>> plain = {
        {"NOP", {0x00}}, {"SLEEP", {0x1A}}, {"RTS", {0x19}}, {"RTE", {0x0A}}, {"PRTS", {0x11, 0x19}},
    };
    if (auto it = plain.find(n); it != plain.end()) {
        // out replaces its content with the table's bytes; it is still empty at this point, so
        // nothing is lost.
        if (no_format() && count(0)) out = it->second;
        return;
    }

    // ---- branches
    static const std::unordered_map<std::string, int> conditions = {
        {"BRA", 0},  {"BT", 0},   {"BRN", 1},  {"BF", 1},   {"BHI", 2},  {"BLS", 3},  {"BCC", 4},
        {"BHS", 4},  {"BCS", 5},  {"BLO", 5},  {"BNE", 6},  {"BEQ", 7},  {"BVC", 8},  {"BVS", 9},
        {"BPL", 10}, {"BMI", 11}, {"BGE", 12}, {"BLT", 13}, {"BGT", 14}, {"BLE", 15},
    };
    auto cc = conditions.find(n);
    if (cc != conditions.end() || n == "BSR") {
        if (!count(1)) return;
        if (ops[0].kind != OpKind::Abs) {
            error(n + " takes a target address");
            return;
        }
        // The width can be written on the mnemonic (BRA:16 x) or on the target (BRA x:16). Both
        // may be given if they agree; otherwise an error is raised and the mnemonic's width is
        // used. With neither, the 8-bit form is taken.
        int width = ops[0].width;
        if (f == "8" || f == "16") {
            int fw = f == "8" ? 8 : 16;
            if (width && width != fw) error("conflicting sizes :" + f + " and :" + std::to_string(width));
            width = fw;
        } else if (!no_format()) {
            return;
        }
        if (width == 24) {
            error(n + " has no 24-bit form");
            return;
        }
        bool d16 = width == 16;
        // The distance counts from the address after the branch, so the length, 3 bytes with a
        // 16-bit displacement and 2 without, must match what is pushed below.
        uint32_t next = addr_ + (d16 ? 3 : 2);
        int64_t d = branch_disp(ops[0], next, d16);
        uint8_t first =
            n == "BSR" ? (d16 ? 0x1E : 0x0E) : static_cast<uint8_t>((d16 ? 0x30 : 0x20) | cc->second);
        out.push_back(first);
        if (d16)
            push16(d);
        else
            out.push_back(static_cast<uint8_t>(d));
        return;
    }

    if (n == "SCB/F" || n == "SCB/NE" || n == "SCB/EQ") {
        if (!no_format() || !count(2) || !kind_is(0, OpKind::Reg, "a register")) return;
        if (ops[1].kind != OpKind::Abs || (ops[1].width && ops[1].width != 8)) {
            error(n + " takes a d:8 target address");
            return;
        }
        // This instruction is three bytes long, hence addr_ + 3 as the base of the distance. It
        // has the 8-bit reach alone, so a far target cannot be helped by a suffix.
        int64_t d = branch_disp(ops[1], addr_ + 3, false);
        out = {static_cast<uint8_t>(n == "SCB/F"    ? 0x01
                                    : n == "SCB/NE" ? 0x06
                                                    : 0x07),
               static_cast<uint8_t>(0xB8 | ops[0].reg), static_cast<uint8_t>(d)};
        return;
    }

    if (n == "JMP" || n == "JSR") {
        if (!no_format() || !count(1)) return;
        const Operand& o = ops[0];
        if (o.kind == OpKind::Ind) {
            out = {0x11, static_cast<uint8_t>((n == "JMP" ? 0xD0 : 0xD8) | o.reg)};
            return;
        }
        // An unsuffixed address counts as 16 bits. :24 is refused with a pointer to the P form,
        // since the two have different opcodes and lengths.
        if (o.kind != OpKind::Abs || (o.width && o.width != 16)) {
            error(n + " takes @aa:16 or @Rn" +
                  std::string(o.width == 24 ? " (use P" + n + " for @aa:24)" : ""));
            return;
        }
        int64_t t = value(o.expr);
        if (!check(t, 0, 0xFFFFFF, "jump target")) return;
        // Just the low 16 bits of the target are encoded, so a target in another page would be
        // silently turned into one in this page if the pages were not compared.
        if ((t >> 16) != (addr_ >> 16)) error(n + " target " + hex(t) + " is in another page; use P" + n);
        out.push_back(n == "JMP" ? 0x10 : 0x18);
        push16(t);
        return;
    }

    if (n == "PJMP" || n == "PJSR") {
        if (!no_format() || !count(1)) return;
        const Operand& o = ops[0];
        if (o.kind == OpKind::Ind && n == "PJSR") {
            out = {0x11, static_cast<uint8_t>(0xC8 | o.reg)};
            return;
        }
        // The register form exists for PJSR alone, so PJMP @Rn ends up here with its own message.
        // An address without a suffix is taken as 24 bits.
        if (o.kind != OpKind::Abs || (o.width && o.width != 24)) {
            error(n + (n == "PJSR" ? " takes @aa:24 or @Rn" : " takes @aa:24"));
            return;
        }
        int64_t t = value(o.expr);
        check(t, 0, 0xFFFFFF, "24-bit target");
        out.push_back(n == "PJMP" ? 0x13 : 0x03);
        out.push_back(static_cast<uint8_t>(t >> 16));
        push16(t);
        return;
    }

    if (n == "RTD") {
        if (!no_format() || !count(1) || !kind_is(0, OpKind::Imm, "an immediate")) return;
        int64_t v = value(ops[0].expr);
        // Without a suffix RTD uses the 8-bit form and does not widen: #300 is an error unless it
        // is written #300:16.
        if (ops[0].width == 16) {
            check(v, -32768, 0xFFFF, "16-bit immediate");
            out.push_back(0x1C);
            push16(v);
        } else if (ops[0].width == 0 || ops[0].width == 8) {
            check(v, -128, 0xFF, "8-bit immediate");
            out = {0x14, static_cast<uint8_t>(v)};
        } else {
            error("RTD takes #xx:8 or #xx:16");
        }
        return;
    }

    if (n == "TRAPA") {
        if (!no_format() || !count(1) || !kind_is(0, OpKind::Imm, "an immediate")) return;
        int64_t v = value(ops[0].expr);
        check(v, 0, 15, "trap number");
        // The number is masked after the check so that a value out of range cannot spill into the
        // upper bits of the byte.
        out = {0x08, static_cast<uint8_t>(0x10 | (v & 15))};
        return;
    }

    if (n == "LDM" || n == "STM") {
        if (!no_format()) return;
        // LDM @SP+,(list)   STM (list),@-SP   or just the list
        size_t li = 0;
        if (ops.size() == 2) {
            // The stack operand may be left out, but if it is written it must be the one the
            // instruction implies: popping reads @SP+ and pushing writes @-SP. LDM has it first
            // and STM second, so the list is the other operand.
            const Operand& sp = n == "LDM" ? ops[0] : ops[1];
            OpKind want = n == "LDM" ? OpKind::PostInc : OpKind::PreDec;
            if (sp.kind != want || sp.reg != 7) {
                error(n == "LDM" ? "LDM's stack operand is @SP+" : "STM's stack operand is @-SP");
                return;
            }
            li = n == "LDM" ? 1 : 0;
        } else if (ops.size() != 1) {
            error(n + " takes a register list");
            return;
        }
        const Operand& l = ops[li];
        uint8_t mask;
        if (l.kind == OpKind::List) {
            mask = l.list;
        } else if (l.kind == OpKind::Imm) {
            int64_t v = value(l.expr);
            check(v, 0, 0xFF, "register list");
            mask = static_cast<uint8_t>(v);
        } else {
            error(n + " takes a register list such as (R0-R3,R6)");
            return;
        }
        out = {static_cast<uint8_t>(n == "LDM" ? 0x02 : 0x12), mask};
        return;
    }

    // ---- moves
    if (n == "MOV" && !f.empty() && f != "G") {
        if (!count(2)) return;
        if (f == "E" || f == "I") {
            bool word = word_size(f == "E", f == "I", f == "I");
            if (!kind_is(0, OpKind::Imm, "an immediate") || !kind_is(1, OpKind::Reg, "a register")) return;
            int64_t v = value(ops[0].expr);
            if (word) {
                if (ops[0].width == 8) error("MOV:I takes #xx:16");
                check(v, -32768, 0xFFFF, "16-bit immediate");
                out.push_back(static_cast<uint8_t>(0x58 | ops[1].reg));
                push16(v);
            } else {
                if (ops[0].width == 16) error("MOV:E takes #xx:8");
                check(v, -128, 0xFF, "8-bit immediate");
                out = {static_cast<uint8_t>(0x50 | ops[1].reg), static_cast<uint8_t>(v)};
            }
            return;
        }
        bool word = word_size(true, true, true);
        uint8_t w = word ? 8 : 0;
        if (f == "L" || f == "S") {
            // Loads have the address first and stores have it second; mi and ri are the positions
            // of memory and register. The opcode group is 0x60 for loads and 0x70 for stores.
            int mi = f == "L" ? 0 : 1, ri = 1 - mi;
            if (ops[mi].kind != OpKind::Abs || !ops[mi].at || (ops[mi].width && ops[mi].width != 8)) {
                error("MOV:" + f + " takes an @aa:8 operand");
                return;
            }
            if (!kind_is(ri, OpKind::Reg, "a register")) return;
            out = {static_cast<uint8_t>((f == "L" ? 0x60 : 0x70) | w | ops[ri].reg),
                   static_cast<uint8_t>(short_abs(ops[mi]))};
            return;
        }
        if (f == "F") {
            // The side with the displacement tells load from store. If neither operand has one, mi
            // is 1 and the check below rejects it; if both have one, the register check does.
            int mi = ops[0].kind == OpKind::Disp ? 0 : 1, ri = 1 - mi;
            const Operand& m = ops[mi];
            if (m.kind != OpKind::Disp || m.reg != 6 || m.width == 16) {
                error("MOV:F takes an @(d:8,R6) operand");
                return;
            }
            if (!kind_is(ri, OpKind::Reg, "a register")) return;
            int64_t d = value(m.expr);
            check(d, -128, 127, "8-bit displacement");
            out = {static_cast<uint8_t>((mi == 0 ? 0x80 : 0x90) | w | ops[ri].reg), static_cast<uint8_t>(d)};
            return;
        }
        error("unknown format 'MOV:" + f + "'");
        return;
    }
    if (n == "MOV") {
        if (!count(2)) return;
        // Plain MOV uses the general encoding throughout and does not pick a shorter format by
        // itself: MOV.W #5,R1 gives 0C 00 05 81, while MOV:I.W #5,R1 gives 59 00 05. Code that
        // counts bytes can rely on this.
        bool word = word_size(true, true, true);
        const Operand &src = ops[0], &dst = ops[1];
        if (src.kind == OpKind::Imm && dst.kind == OpKind::Reg) {
            ea_op(0, word, static_cast<uint8_t>(0x80 | dst.reg));
        } else if (src.kind == OpKind::Imm && is_memory(dst)) {
            std::vector<uint8_t> tail;
            // The address bytes must come first and the operation byte with its immediate last, so
            // the tail is built apart and joined when both halves succeeded.
            if (general(1, word, out) && imm_to_memory(0, word, 0x06, tail))
                out.insert(out.end(), tail.begin(), tail.end());
        } else if (dst.kind == OpKind::Reg) {
            ea_op(0, word, static_cast<uint8_t>(0x80 | dst.reg));
        } else if (src.kind == OpKind::Reg && is_memory(dst)) {
            // For a store the general operand is the destination: MOV.W R3,@-SP gives BF 93.
            ea_op(1, word, static_cast<uint8_t>(0x90 | src.reg));
        } else if (dst.kind == OpKind::Imm) {
            error("MOV cannot write to an immediate operand");
        } else {
            error("MOV needs a register or an immediate on one side");
        }
        return;
    }

    // ---- compares
    if (n == "CMP" && (f == "E" || f == "I")) {
        if (!count(2)) return;
        bool word = word_size(f == "E", f == "I", f == "I");
        if (!kind_is(0, OpKind::Imm, "an immediate") || !kind_is(1, OpKind::Reg, "a register")) return;
        int64_t v = value(ops[0].expr);
        if (word) {
            if (ops[0].width == 8) error("CMP:I takes #xx:16");
            check(v, -32768, 0xFFFF, "16-bit immediate");
            out.push_back(static_cast<uint8_t>(0x48 | ops[1].reg));
            push16(v);
        } else {
            if (ops[0].width == 16) error("CMP:E takes #xx:8");
            check(v, -128, 0xFF, "8-bit immediate");
            out = {static_cast<uint8_t>(0x40 | ops[1].reg), static_cast<uint8_t>(v)};
        }
        return;
    }
    if (n == "CMP") {
        if (!f.empty() && f != "G") {
            error("unknown format 'CMP:" + f + "'");
            return;
        }
        if (!count(2)) return;
        bool word = word_size(true, true, true);
        const Operand &src = ops[0], &dst = ops[1];
        // An immediate compared with memory has its own operation bytes, 0x04 and 0x05. All other
        // compares need a register as the second operand, and an immediate against a register goes
        // that way too.
        if (src.kind == OpKind::Imm && is_memory(dst)) {
            std::vector<uint8_t> tail;
            if (general(1, word, out) && imm_to_memory(0, word, 0x04, tail))
                out.insert(out.end(), tail.begin(), tail.end());
        } else if (dst.kind == OpKind::Reg) {
            ea_op(0, word, static_cast<uint8_t>(0x70 | dst.reg));
        } else {
            error("CMP compares with a register, or an immediate with memory");
        }
        return;
    }

    // ---- two-operand arithmetic and logic: EA, Rd
    static const std::unordered_map<std::string, uint8_t> two_op = {
        {"ADD", 0x20}, {"ADDS", 0x28}, {"SUB", 0x30},   {"SUBS", 0x38}, {"OR", 0x40},    {"AND", 0x50},
        {"XOR", 0x60}, {"ADDX", 0xA0}, {"MULXU", 0xA8}, {"SUBX", 0xB0}, {"DIVXU", 0xB8},
    };
    if (n == "ADD" && f == "Q") {
        if (!count(2) || !kind_is(0, OpKind::Imm, "#1, #2, #-1 or #-2") || !not_imm(1)) return;
        bool word = word_size(true, true, true);
        int64_t k = value(ops[0].expr);
        // Any value that is not 1, 2 or -1 takes the -2 code here; the test that follows reports
        // those that are not -2, so a wrong value does not pass unnoticed.
        uint8_t op = k == 1 ? 0x08 : k == 2 ? 0x09 : k == -1 ? 0x0C : 0x0D;
        if (k != 1 && k != 2 && k != -1 && k != -2)
            error("ADD:Q adds #1, #2, #-1 or #-2, not " + std::to_string(k));
        ea_op(1, word, op);
        return;
    }
    if (auto it = two_op.find(n); it != two_op.end()) {
        if (!f.empty() && !(n == "ADD" && f == "G")) {
            error("unknown format '" + n + ":" + f + "'");
            return;
        }
        if (!count(2) || !kind_is(1, OpKind::Reg, "a register")) return;
        bool word = word_size(true, true, true);
        // The table's low three bits are free for the destination register: ADD.W R1,R2 gives A9
        // 22, and ADDS differs by bit 3 alone.
        ea_op(0, word, static_cast<uint8_t>(it->second | ops[1].reg));
        return;
    }

    // ---- one-operand: EA
    static const std::unordered_map<std::string, uint8_t> one_op = {
        {"CLR", 0x13},  {"NEG", 0x14},  {"NOT", 0x15},  {"TST", 0x16},  {"SHAL", 0x18},  {"SHAR", 0x19},
        {"SHLL", 0x1A}, {"SHLR", 0x1B}, {"ROTL", 0x1C}, {"ROTR", 0x1D}, {"ROTXL", 0x1E},
    };
    if (auto it = one_op.find(n); it != one_op.end()) {
        // The operand is read and written in place by most of this group, and the same rule
        // against immediates is applied to all of them, TST included.
        if (!no_format() || !count(1) || !not_imm(0)) return;
        bool word = word_size(true, true, true);
        ea_op(0, word, it->second);
        return;
    }
    static const std::unordered_map<std::string, uint8_t> byte_reg = {
        {"SWAP", 0x10}, {"EXTS", 0x11}, {"EXTU", 0x12}};
    if (auto it = byte_reg.find(n); it != byte_reg.end()) {
        if (!no_format() || !count(1) || !kind_is(0, OpKind::Reg, "a register")) return;
        // Called for its check alone: .W is an error and no suffix means byte, so the operand byte
        // below is fixed to the byte-size register form.
        word_size(true, false, false);
        out = {static_cast<uint8_t>(0xA0 | ops[0].reg), it->second};
        return;
    }
    if (n == "XCH") {
        if (!no_format() || !count(2) || !kind_is(0, OpKind::Reg, "a register") ||
            !kind_is(1, OpKind::Reg, "a register"))
            return;
        word_size(false, true, true);
        // The second operand goes into the operand byte and the first into the operation byte: XCH
        // R1,R2 gives AA 91. Word is the sole size, hence the fixed bit 3 in 0xA8.
        out = {static_cast<uint8_t>(0xA8 | ops[1].reg), static_cast<uint8_t>(0x90 | ops[0].reg)};
        return;
    }

    // ---- bit operations: #n,EA or Rs,EA
    static const std::unordered_map<std::string, std::pair<int, int>> bit_ops = {
        {"BSET", {0xC0, 0x48}},
        {"BCLR", {0xD0, 0x58}},
        {"BNOT", {0xE0, -1}},
        {"BTST", {0xF0, 0x78}},
    };
    if (auto it = bit_ops.find(n); it != bit_ops.end()) {
        if (!no_format() || !count(2) || !not_imm(1)) return;
        bool word = word_size(true, true, true);
        if (ops[0].kind == OpKind::Imm) {
            int64_t b = value(ops[0].expr);
            check(b, 0, 15, "bit number");
            // The bit number takes the low four bits of the operation byte: BTST.B #3,@R1 gives D1
            // F3. The mask keeps a number out of range from changing the opcode bits.
            ea_op(1, word, static_cast<uint8_t>(it->second.first | (b & 15)));
        } else if (ops[0].kind == OpKind::Reg) {
            // -1 in the table marks a missing register form and must be caught before it is ORed
            // into an opcode.
            if (it->second.second < 0) {
                error("BNOT takes an immediate bit number only");
                return;
            }
            ea_op(1, word, static_cast<uint8_t>(it->second.second | ops[0].reg));
        } else {
            error(n + " takes #n or a register as the bit number");
        }
        return;
    }

    // ---- control registers
    if (n == "LDC" || n == "STC" || n == "ORC" || n == "ANDC") {
        if (!no_format() || !count(2)) return;
        // STC writes from the control register and has it first; the other three have it second.
        // ei is the remaining operand, which is encoded as the general one.
        int ci = n == "STC" ? 0 : 1, ei = 1 - ci;
        if (!kind_is(ci, OpKind::Ctrl, "a control register (SR, CCR, BR, EP, DP, TP)")) return;
        int cr = ops[ci].reg;
        // SR is word-only, CCR and TP byte-only; BR, EP and DP are byte unless .W is written.
        bool word = word_size(cr != 0, cr != 1 && cr != 7, cr == 0);
        if ((n == "ORC" || n == "ANDC") && !kind_is(ei, OpKind::Imm, "an immediate")) return;
        if (n == "STC" && !not_imm(ei)) return;
        uint8_t base = n == "LDC" ? 0x88 : n == "STC" ? 0x98 : n == "ORC" ? 0x48 : 0x58;
        // The operation byte is the base plus the control register's code. LDC.W #0x0700,SR gives
        // 0C 07 00 88, with SR's code 0 in the low bits.
        ea_op(ei, word, static_cast<uint8_t>(base | cr));
        return;
    }

    error("unknown instruction '" + n + (f.empty() ? "" : ":" + f) + "'");
}

// ------------------------------------------------------------------------------------------------

AsmResult Assembler::run() {
    AsmResult r;
    // Layout passes until labels and operand widths settle.
    bool settled = false;
    // The limit stops sources that have no stable layout, for example constants that feed back
    // into each other's addresses. At least two layout passes run, since the loop cannot end at i
    // = 0.
    for (int i = 0; i < 100; i++) {
        bool changed = pass(false);
        if (!changed && i > 0) {
            settled = true;
            break;
        }
    }
    if (!settled) errors_.push_back(AsmError{0, "the layout does not settle (operand widths keep changing)"});
    // Runs even when the layout did not settle or parsing failed, so that errors in the statements
    // that were kept are reported in the same call. After a settled loop it repeats the last pass
    // exactly, now recording bytes and messages.
    pass(true);

    // Overlaps.
    std::stable_sort(segments_.begin(), segments_.end(),
                     [](const Segment& a, const Segment& b) { return a.origin < b.origin; });
    // Segments are now ordered by address. For two at the same address the stable sort keeps
    // source order, so the error lands on the later line and names the earlier one.
    for (size_t i = 1; i < segments_.size(); i++) {
        const Segment& p = segments_[i - 1];
        const Segment& c = segments_[i];
        if (c.origin < p.origin + p.bytes.size()) {
            errors_.push_back(AsmError{
                c.line,
                "address " + hex(c.origin) + " was already assembled on line " + std::to_string(p.line)});
        }
    }
    // Joins segments that touch, so the chunks come out sorted by address, without overlap and
    // with a gap between neighbours. byte_at(), lowest_address() and end_address() depend on that
    // order.
    for (auto& seg : segments_) {
        if (!r.chunks.empty() && r.chunks.back().origin + r.chunks.back().bytes.size() == seg.origin) {
            auto& b = r.chunks.back().bytes;
            b.insert(b.end(), seg.bytes.begin(), seg.bytes.end());
        } else if (!r.chunks.empty() && seg.origin < r.chunks.back().origin + r.chunks.back().bytes.size()) {
            // Overlap already reported: keep the earlier bytes, append what lies beyond them.
            auto& c = r.chunks.back();
            // With a chunk ending at 0x104 and a segment of 4 bytes at 0x102, skip is 2, and the
            // segment's last two bytes are appended. A segment that lies wholly inside the chunk
            // adds nothing.
            size_t skip = c.origin + c.bytes.size() - seg.origin;
            if (skip < seg.bytes.size())
                c.bytes.insert(c.bytes.end(), seg.bytes.begin() + skip, seg.bytes.end());
        } else {
            r.chunks.push_back(Chunk{seg.origin, seg.bytes});
        }
    }
    // Symbols that stayed unknown are left out, so symbol() answers nullopt for them instead of a
    // misleading 0. Predefined symbols are included.
    for (auto& [name, v] : syms_)
        if (v.known) r.symbols[name] = v.value;
    std::stable_sort(errors_.begin(), errors_.end(),
                     [](const AsmError& a, const AsmError& b) { return a.line < b.line; });
    r.errors = std::move(errors_);
    r.listing = std::move(listing_);
    return r;
}

}  // namespace

// ------------------------------------------------------------------------------------------------
// Public interface

std::string AsmError::to_string() const {
    if (line <= 0) return message;
    return "line " + std::to_string(line) + ": " + message;
}

std::string AsmResult::error_text() const {
    std::string s;
    for (auto& e : errors) s += e.to_string() + "\n";
    return s;
}

std::optional<int64_t> AsmResult::symbol(std::string_view name) const {
    // Local names have to be asked for in their joined form, such as "main.loop", and the case
    // must match the source.
    auto it = symbols.find(std::string(name));
    if (it == symbols.end()) return std::nullopt;
    return it->second;
}

std::optional<uint8_t> AsmResult::byte_at(uint32_t address) const {
    // Finds the first chunk that begins above the address; the one before it is the only
    // candidate, as chunks are sorted and do not overlap. If there is none before it, the address
    // lies below all output.
    auto it = std::upper_bound(chunks.begin(), chunks.end(), address,
                               [](uint32_t a, const Chunk& c) { return a < c.origin; });
    if (it == chunks.begin()) return std::nullopt;
    --it;
    if (address - it->origin < it->bytes.size()) return it->bytes[address - it->origin];
    return std::nullopt;
}

std::vector<uint8_t> AsmResult::flat(uint32_t base, size_t size, uint8_t fill) const {
    // Bytes that no source line produced keep the fill value, and output outside base..base+size
    // is left out without a message.
    std::vector<uint8_t> out(size, fill);
    place(*this, out, base);
    return out;
}

// Returns 0 for empty output as well as for output that starts at 0; check chunks to tell them
// apart.
uint32_t AsmResult::lowest_address() const { return chunks.empty() ? 0 : chunks.front().origin; }

uint32_t AsmResult::end_address() const {
    // One past the last byte, so it can be 0x1000000 when the output reaches the top of the
    // address space. Gaps between chunks lie inside the range.
    return chunks.empty() ? 0 : chunks.back().origin + static_cast<uint32_t>(chunks.back().bytes.size());
}

AsmResult assemble(std::string_view source, const std::map<std::string, int64_t>& predefined) {
    Assembler a(predefined);
    a.parse(source);
    return a.run();
}

size_t place(const AsmResult& result, std::span<uint8_t> buffer, uint32_t base) {
    size_t n = 0;
    // The end is computed in 64 bits because base plus size may exceed 32 bits. Bytes outside the
    // window are skipped, and the returned count lets a caller compare it with the total to see
    // whether everything landed.
    const uint64_t lo = base, hi = static_cast<uint64_t>(base) + buffer.size();
    for (auto& c : result.chunks) {
        for (size_t i = 0; i < c.bytes.size(); i++) {
            uint64_t a = static_cast<uint64_t>(c.origin) + i;
            if (a >= lo && a < hi) {
                buffer[a - lo] = c.bytes[i];
                n++;
            }
        }
    }
    return n;
}

size_t place_rom1(const AsmResult& result, std::span<uint8_t> rom1) {
    // Limits the window to the first 0x8000 addresses even when the buffer is larger, so output
    // from 0x8000 upwards is not written or counted. A smaller buffer narrows it further.
    return place(result, rom1.first(std::min<size_t>(rom1.size(), 0x8000)), 0);
}

std::optional<uint32_t> rom2_offset(uint32_t bus_address, bool jv880) {
    uint32_t page = (bus_address >> 16) & 0xFF;
    bool rom2 = (page >= 1 && page <= 4) || (!jv880 && (page == 8 || page == 9 || page == 14 || page == 15));
    // The page was masked to 8 bits, so 0x1010000 would look like page 1. The second test turns
    // such addresses away.
    if (!rom2 || bus_address > 0xFFFFF) return std::nullopt;
    // Keeps the offset inside a 256 KB bank, which puts page 4 first: 0x40000 maps to 0, 0x10000
    // to 0x10000 and 0x30000 to 0x30000. The upper pages land in the second bank, so 0x80000 maps
    // to 0x40000 and 0xE0000 to 0x60000.
    uint32_t offset = bus_address & 0x3FFFF;
    if ((bus_address & 0x80000) && !jv880) offset += 0x40000;
    return offset;
}

size_t place_rom2(const AsmResult& result, std::span<uint8_t> rom2, bool jv880) {
    size_t n = 0;
    for (auto& c : result.chunks) {
        for (size_t i = 0; i < c.bytes.size(); i++) {
            // Each byte is mapped on its own because offsets do not run on across pages: 0x3FFFF
            // maps to 0x3FFFF but the next address, 0x40000, to 0. Copying a whole chunk from its
            // first offset would misplace the rest.
            auto off = rom2_offset(c.origin + static_cast<uint32_t>(i), jv880);
            // Addresses outside these pages, and offsets past the end of the buffer, are skipped
            // and left out of the count.
            if (off && *off < rom2.size()) {
                rom2[*off] = c.bytes[i];
                n++;
            }
        }
    }
    return n;
}

}  // namespace orvale_asm
