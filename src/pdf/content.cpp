/*
 * Splits a PDF content stream into operations and their operands without carrying out any
 * operator, and offers helpers that decode string operands and write numbers and matrices as PDF
 * text. parse makes one pass: Lexer finds where tokens end, operands collect in one flat vector,
 * and each operator word closes an Op over those gathered since the previous one. Positions are
 * byte offsets into Stream::data, so that string must stay unchanged while they are in use.
 * Elements of an array follow it in the same vector, and its children count tells readers how many
 * entries to step over.
 */
#include "src/pdf/content.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>

namespace brevane::pdf::content {

// Writes the inverse to out and leaves out untouched when there is none. out must be another
// object than this one, since its members are set while ours are still being read. Example: a=2,
// d=4, e=10, f=8 with b=c=0 has determinant 8 and gives a=0.5, d=0.25, e=-5, f=-2.
bool Matrix::invert(Matrix& out) const {
    double dt = det();
    // The finite test is needed beside the threshold because a NaN compares false with everything
    // and would slip past it.
    if (!std::isfinite(dt) || std::fabs(dt) < 1e-12) return false;
    out.a = d / dt;
    out.b = -b / dt;
    out.c = -c / dt;
    out.d = a / dt;
    out.e = (c * f - d * e) / dt;
    out.f = (b * e - a * f) / dt;
    return true;
}

// Finds the i-th top-level operand by walking, as array elements lie in between. For "[1 2] 5" the
// vector holds the array, 1, 2, 5; operand 1 is reached by jumping 1 + 2 entries from the array to
// the 5. Null when i is not below op.count.
const Operand* Stream::operand(const Op& op, std::size_t i) const {
    std::size_t at = op.first;
    for (std::uint32_t k = 0; k < op.count; ++k) {
        if (k == i) return &operands[at];
        at += 1 + operands[at].children;
    }
    return nullptr;
}

// Plain indexing is enough here: an array fails the type test before its elements could be
// mistaken for operands. When false is returned, out may already be partly filled.
bool Stream::numbers(const Op& op, std::size_t n, double* out) const {
    if (op.count != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        const Operand& o = operands[op.first + i];
        if (o.type != Operand::Type::Number) return false;
        out[i] = o.number;
    }
    return true;
}

namespace {

constexpr bool is_space(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == 0; }
constexpr bool is_delim(unsigned char c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
           c == '%';
}
// Names and bare words run as long as this holds, so "/F1[" ends the name at the bracket without a
// space.
constexpr bool is_regular(unsigned char c) { return !is_space(c) && !is_delim(c); }

// A cursor over the stream. Each reading method starts at p and on success leaves it just past
// what it read; on failure it returns false with error set. The text is held by reference and must
// outlive the lexer.
struct Lexer {
    const std::string& s;
    std::size_t p = 0;
    std::string error;

    std::string at(std::size_t where, const char* what) {
        return std::string(what) + " at byte " + std::to_string(where);
    }
    void skip_space() {
        while (p < s.size()) {
            unsigned char c = s[p];
            if (is_space(c)) {
                ++p;
            } else if (c == '%') {
                while (p < s.size() && s[p] != '\n' && s[p] != '\r') ++p;
            } else {
                break;
            }
        }
    }
    // Only finds the end; string_bytes decodes the content later. The byte after a backslash is
    // skipped so that an escaped parenthesis does not count, while bare pairs nest: "(a(b)c)" ends
    // at the last one.
    bool literal_string() {  // at '('
        std::size_t from = p++;
        int depth = 1;
        while (p < s.size()) {
            char c = s[p++];
            if (c == '\\') {
                if (p < s.size()) ++p;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')') {
                if (--depth == 0) return true;
            }
        }
        error = at(from, "unterminated string");
        return false;
    }
    bool hex_string() {  // at '<' not followed by '<'
        std::size_t from = p++;
        while (p < s.size() && s[p] != '>') {
            unsigned char c = s[p];
            if (!is_space(c) && !std::isxdigit(c)) {
                error = at(p, "bad character in hexadecimal string");
                return false;
            }
            ++p;
        }
        if (p >= s.size()) {
            error = at(from, "unterminated hexadecimal string");
            return false;
        }
        ++p;
        return true;
    }
    // Skips a dictionary body after "<<" up to and including its ">>".
    bool dict() {
        // p already stands past the "<<", which is why the error below reports from - 2. Strings
        // and comments are skipped whole, since a ">>" inside them must not close the dictionary.
        std::size_t from = p;
        int depth = 1;
        while (p < s.size()) {
            unsigned char c = s[p];
            if (c == '(') {
                if (!literal_string()) return false;
            } else if (c == '%') {
                skip_space();
            } else if (c == '<' && p + 1 < s.size() && s[p + 1] == '<') {
                p += 2;
                ++depth;
            } else if (c == '>' && p + 1 < s.size() && s[p + 1] == '>') {
                p += 2;
                if (--depth == 0) return true;
            } else if (c == '<') {
                // Comes after the test for "<<", so a nested dictionary is not taken for a
                // hexadecimal string.
                if (!hex_string()) return false;
            } else {
                ++p;
            }
        }
        error = at(from - 2, "unterminated dictionary");
        return false;
    }
};

// The whole token must be a number: an optional sign, digits and at most one dot. "5." and ".5"
// pass; "1e5", "1.2.3" and a lone "-" do not, and out then keeps its value. For "-1.5", v becomes
// 1, the 5 adds 5 * 0.1, and the sign is applied last.
bool parse_number(std::string_view t, double& out) {
    if (t.empty()) return false;
    std::size_t i = 0;
    bool neg = false;
    if (t[0] == '+' || t[0] == '-') {
        neg = t[0] == '-';
        i = 1;
    }
    bool digit = false, dot = false;
    double v = 0, scale = 1;
    for (; i < t.size(); ++i) {
        char c = t[i];
        if (c >= '0' && c <= '9') {
            digit = true;
            if (dot) {
                scale /= 10;
                v += (c - '0') * scale;
            } else {
                v = v * 10 + (c - '0');
            }
        } else if (c == '.' && !dot) {
            dot = true;
        } else {
            return false;
        }
    }
    if (!digit) return false;
    out = neg ? -v : v;
    return true;
}

}  // namespace

std::expected<Stream, std::string> parse(std::string data) {
    Stream st;
    st.data = std::move(data);
    // Bound to the string inside st, not to the parameter, which has been moved from.
    const std::string& s = st.data;
    Lexer lx{s, 0, {}};
    // Starting guesses to save regrowth: 1200 bytes reserve 104 operations and 304 operands. The
    // vectors still grow when a stream is denser.
    st.ops.reserve(s.size() / 12 + 4);
    st.operands.reserve(s.size() / 4 + 4);
    // The operation being gathered: op_first is the index of its first operand, and op_count
    // counts top-level operands only, leaving out array elements.
    std::uint32_t op_first = 0, op_count = 0;
    std::size_t op_start = std::string::npos;
    // Open arrays: index of the array operand in st.operands.
    std::vector<std::uint32_t> arrays;
    auto add = [&](Operand o) {
        if (arrays.empty()) {
            // A name's begin lies after its slash, so one is taken off to let the operation start
            // at the slash.
            if (op_count == 0) op_start = o.begin - (o.type == Operand::Type::Name ? 1 : 0);
            ++op_count;
        } else {
            // Counted in every open array, not just the innermost, so that 1 + children steps over
            // a whole nested array. "[1 [2 3]]" gives the outer array 4 children and the inner one
            // 2.
            for (auto a : arrays) ++st.operands[a].children;
        }
        st.operands.push_back(o);
    };
    auto fail = [&](std::string e) -> std::expected<Stream, std::string> { return std::unexpected(std::move(e)); };
    for (;;) {
        lx.skip_space();
        if (lx.p >= s.size()) break;
        std::size_t b = lx.p;
        unsigned char c = s[b];
        Operand o;
        o.begin = static_cast<std::uint32_t>(b);
        if (c == '(') {
            if (!lx.literal_string()) return fail(lx.error);
            o.type = Operand::Type::String;
        } else if (c == '<' && b + 1 < s.size() && s[b + 1] == '<') {
            lx.p += 2;
            // A dictionary or array still open where the stream ends is left out with the
            // other operands that no operator takes, as viewers draw such a page.
            if (!lx.dict()) {
                // The wording of the error separates the cases, so it must match the text set in
                // dict(). A string left open inside the dictionary also reaches the end of the
                // stream but still fails the parse.
                if (lx.p >= s.size() && lx.error.starts_with("unterminated dictionary")) break;
                return fail(lx.error);
            }
            o.type = Operand::Type::Dict;
        } else if (c == '<') {
            if (!lx.hex_string()) return fail(lx.error);
            o.type = Operand::Type::HexString;
        } else if (c == '/') {
            ++lx.p;
            while (lx.p < s.size() && is_regular(s[lx.p])) ++lx.p;
            o.type = Operand::Type::Name;
            o.begin = static_cast<std::uint32_t>(b + 1);
        } else if (c == '[') {
            ++lx.p;
            o.type = Operand::Type::Array;
            o.end = static_cast<std::uint32_t>(lx.p);
            // Added before its index joins arrays, so the array counts as a child of those around
            // it but not of itself. Its end is provisional until the closing bracket sets it.
            add(o);
            arrays.push_back(static_cast<std::uint32_t>(st.operands.size() - 1));
            continue;
        } else if (c == ']') {
            if (arrays.empty()) return fail(lx.at(b, "unexpected \"]\""));
            ++lx.p;
            st.operands[arrays.back()].end = static_cast<std::uint32_t>(lx.p);
            arrays.pop_back();
            continue;
        } else if (c == '{' || c == '}') {
            ++lx.p;  // PostScript braces only occur inside type 4 functions; ignore them
            continue;
        } else if (c == ')' || c == '>') {
            return fail(lx.at(b, c == ')' ? "unexpected \")\"" : "unexpected \">\""));
        } else {
            while (lx.p < s.size() && is_regular(s[lx.p])) ++lx.p;
            std::string_view t(s.data() + b, lx.p - b);
            if (parse_number(t, o.number)) {
                o.type = Operand::Type::Number;
            } else if (t == "true" || t == "false" || t == "null" || !arrays.empty()) {
                // A word inside an array is one of its elements, as viewers read it: the
                // operator it would be is lost with the array.
                o.type = Operand::Type::Other;
            } else {
                // An operator ends the operation.
                Op op;
                // Without operands the operation starts at its operator; op_start would then still
                // hold a value from an earlier operation.
                op.start = static_cast<std::uint32_t>(op_count ? op_start : b);
                op.op_begin = static_cast<std::uint32_t>(b);
                op.op_len = static_cast<std::uint32_t>(t.size());
                op.first = op_first;
                op.count = op_count;
                if (t == "BI") {
                    // The dictionary runs to ID; the data runs to EI standing alone.
                    std::size_t id = std::string::npos;
                    std::size_t q = lx.p;
                    while (q + 1 < s.size()) {
                        if (s[q] == 'I' && s[q + 1] == 'D' && is_space(s[q - 1]) &&
                            (q + 2 >= s.size() || is_space(s[q + 2]))) {
                            // Skips ID and the one white-space byte after it. If ID closes the
                            // stream this lies beyond the end, the search below does not run, and
                            // the operation ends with the stream.
                            id = q + 3;
                            break;
                        }
                        ++q;
                    }
                    if (id == std::string::npos) return fail(lx.at(b, "inline image without ID"));
                    std::size_t e = id;
                    bool found = false;
                    while (e + 1 < s.size()) {
                        // Both neighbours are checked because the picture is raw bytes that may
                        // contain these two letters themselves. When EI follows at once, s[e - 1]
                        // is the white space after ID, so empty data is matched too.
                        if (s[e] == 'E' && s[e + 1] == 'I' && is_space(s[e - 1]) &&
                            (e + 2 >= s.size() || is_space(s[e + 2]) || is_delim(s[e + 2]))) {
                            found = true;
                            break;
                        }
                        ++e;
                    }
                    // Without EI the picture's data runs to the end of the stream.
                    lx.p = found ? e + 2 : s.size();
                }
                // Read after the inline image was skipped, so such an operation spans its
                // dictionary and data while op_len still covers only BI.
                op.end = static_cast<std::uint32_t>(lx.p);
                st.ops.push_back(op);
                op_first = static_cast<std::uint32_t>(st.operands.size());
                op_count = 0;
                continue;
            }
        }
        o.end = static_cast<std::uint32_t>(lx.p);
        add(o);
    }
    // Operands left without an operator (an array still open among them) are ignored, as
    // viewers do.
    st.operands.resize(op_first);
    return st;
}

// Decodes the operand's raw text, delimiters included, into the bytes it denotes. An operand that
// is neither kind of string gives an empty result.
std::string string_bytes(const Stream& st, const Operand& o) {
    std::string_view t = st.text(o);
    std::string out;
    if (o.type == Operand::Type::HexString) {
        int hi = -1;
        for (char ch : t.substr(1, t.size() >= 2 ? t.size() - 2 : 0)) {
            int v;
            if (ch >= '0' && ch <= '9') v = ch - '0';
            else if (ch >= 'a' && ch <= 'f') v = ch - 'a' + 10;
            else if (ch >= 'A' && ch <= 'F') v = ch - 'A' + 10;
            else continue;
            // hi holds the first digit of a pair, or -1 between pairs. "<48 6>" gives 0x48 and
            // then 0x60, as a missing last digit counts as zero.
            if (hi < 0) {
                hi = v;
            } else {
                out.push_back(static_cast<char>(hi * 16 + v));
                hi = -1;
            }
        }
        if (hi >= 0) out.push_back(static_cast<char>(hi * 16));
        return out;
    }
    if (o.type != Operand::Type::String || t.size() < 2) return out;
    t = t.substr(1, t.size() - 2);
    out.reserve(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
        char ch = t[i];
        if (ch == '\r') {  // end-of-line forms read as one newline
            out.push_back('\n');
            if (i + 1 < t.size() && t[i + 1] == '\n') ++i;
            continue;
        }
        if (ch != '\\' || i + 1 >= t.size()) {
            out.push_back(ch);
            continue;
        }
        char n = t[++i];
        switch (n) {
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            // A backslash before a line end continues the string on the next line: nothing is
            // written, and CR LF is taken as one end.
            case '\r':
                if (i + 1 < t.size() && t[i + 1] == '\n') ++i;
                break;
            case '\n': break;
            default:
                if (n >= '0' && n <= '7') {
                    // Takes up to three octal digits: \101 is 64 + 0 + 1 = 65, and \53 followed by
                    // another character is 43. The mask keeps the low eight bits, so \400 becomes
                    // 0.
                    int v = n - '0';
                    for (int k = 0; k < 2 && i + 1 < t.size() && t[i + 1] >= '0' && t[i + 1] <= '7'; ++k)
                        v = v * 8 + (t[++i] - '0');
                    out.push_back(static_cast<char>(v & 0xff));
                } else {
                    // Covers the escaped parentheses and backslash, and for an unknown escape
                    // drops just the backslash.
                    out.push_back(n);
                }
        }
    }
    return out;
}

// Uses fixed notation because PDF numbers have no exponent form. Six decimals are written and
// trailing zeros cut: 12.500000 becomes 12.5 and 3.000000 becomes 3. NaN and infinities come out
// as 0.
std::string number_text(double v) {
    if (!std::isfinite(v)) v = 0;
    if (std::fabs(v) < 1e-9) return "0";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", v);
    std::string s(buf);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    // A small negative such as -0.0000001 passes the threshold above but prints as -0.000000,
    // which the trimming leaves as "-0".
    if (s == "-0") s = "0";
    return s;
}

// The six numbers in the order the cm operator takes them; the operator itself is left to the
// caller.
std::string matrix_text(const Matrix& m) {
    return number_text(m.a) + ' ' + number_text(m.b) + ' ' + number_text(m.c) + ' ' + number_text(m.d) + ' ' +
           number_text(m.e) + ' ' + number_text(m.f);
}

}  // namespace brevane::pdf::content
