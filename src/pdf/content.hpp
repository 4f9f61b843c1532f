// A page-content stream split into operations: each keeps the byte range it came from,
// so an edit rewrites only the operations it touches and copies the rest verbatim.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace brevane::pdf::content {

struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    // this, then n (points are row vectors: p * this * n).
    Matrix then(const Matrix& n) const {
        return {a * n.a + b * n.c, a * n.b + b * n.d, c * n.a + d * n.c,
                c * n.b + d * n.d, e * n.a + f * n.c + n.e, e * n.b + f * n.d + n.f};
    }
    void apply(double x, double y, double& ox, double& oy) const {
        ox = a * x + c * y + e;
        oy = b * x + d * y + f;
    }
    double det() const { return a * d - b * c; }
    bool invert(Matrix& out) const;
};

struct Operand {
    enum class Type : std::uint8_t { Number, Name, String, HexString, Array, Dict, Other };
    Type type = Type::Other;
    double number = 0;
    std::uint32_t begin = 0, end = 0;  // raw token bytes (a name without its slash)
    std::uint32_t children = 0;        // arrays: how many operands follow as its elements
};

struct Op {
    std::uint32_t start = 0, end = 0;  // bytes of the operands and the operator
    std::uint32_t op_begin = 0, op_len = 0;
    std::uint32_t first = 0, count = 0;  // top-level operands in `operands` (arrays count once)
};

struct Stream {
    std::string data;
    std::vector<Operand> operands;  // array elements follow their array
    std::vector<Op> ops;

    std::string_view name(const Op& op) const { return std::string_view(data).substr(op.op_begin, op.op_len); }
    std::string_view raw(const Op& op) const { return std::string_view(data).substr(op.start, op.end - op.start); }
    std::string_view text(const Operand& o) const { return std::string_view(data).substr(o.begin, o.end - o.begin); }
    // The i-th top-level operand of op (skipping array elements), or nullptr.
    const Operand* operand(const Op& op, std::size_t i) const;
    // Numbers of the op's operands, when all of them are numbers and there are n.
    bool numbers(const Op& op, std::size_t n, double* out) const;
};

// Splits the bytes into operations. Inline images (BI ... ID data EI) are one operation
// named "BI"; one without EI runs to the end. An array or dictionary still open at the end
// is dropped with the other operands no operator takes; a word inside an array is one of its
// elements. Fails on other bytes that cannot be content (an unterminated string, a stray
// delimiter), naming the byte offset.
std::expected<Stream, std::string> parse(std::string data);

// The bytes of a string operand: literal escapes resolved, hex decoded.
std::string string_bytes(const Stream& s, const Operand& o);

// A number as content text (no exponent, trailing zeros dropped).
std::string number_text(double v);
std::string matrix_text(const Matrix& m);

}  // namespace brevane::pdf::content
