// Internal pieces of the assembler shared by its source files: tokens, expressions, operands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvale_asm::detail {

enum class Tok { End, Ident, Number, String, Punct };

struct Token {
    Tok kind = Tok::End;
    std::string text;   // identifier (as written), punctuation, or the decoded bytes of a string
    int64_t value = 0;  // numbers and character literals
};

// Splits one operand (or expression list item) into tokens. On failure returns false and sets `error`.
bool lex(std::string_view text, std::vector<Token>& out, std::string& error);

// Expression tree.
struct Expr {
    enum class Op {
        Num,
        Sym,
        Here,
        Neg,
        Plus,
        Not,
        Lo,
        Hi,
        Page,
        Offset,
        Mul,
        Div,
        Mod,
        Add,
        Sub,
        Shl,
        Shr,
        And,
        Xor,
        Or,
    };
    Op op = Op::Num;
    int64_t value = 0;
    std::string name;  // Sym: the full symbol name (local names already joined to their scope)
    std::vector<Expr> kids;
};

// Recursive-descent parser over a token vector. `scope` is the label that local names join to.
class ExprParser {
   public:
    ExprParser(const std::vector<Token>& toks, size_t pos, std::string scope)
        : toks_(toks), pos_(pos), scope_(std::move(scope)) {}
    bool parse(Expr& out);  // false with error() set on a syntax error
    size_t pos() const { return pos_; }
    const std::string& error() const { return error_; }

   private:
    bool binary(int level, Expr& out);
    bool unary(Expr& out);
    bool primary(Expr& out);
    const Token& peek() const { return toks_[pos_]; }
    bool is_punct(std::string_view p) const { return peek().kind == Tok::Punct && peek().text == p; }
    bool fail(std::string msg) {
        if (error_.empty()) error_ = std::move(msg);
        return false;
    }

    const std::vector<Token>& toks_;
    size_t pos_;
    std::string scope_;
    std::string error_;
};

// Joins a local name (".x") to its scope ("outer" -> "outer.x"); other names are returned as they are.
std::string full_name(const std::string& name, const std::string& scope);

// Describes a token for error messages.
std::string describe(const Token& t);

}  // namespace orvale_asm::detail
