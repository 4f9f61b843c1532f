/*
 * Puts JSON objects into one canonical form, places faults in JSON text, and walks a value already
 * in memory as if it were being parsed. In TreeCursor, next_ points to the one value waiting to be
 * read and stack_ holds the open containers with the index of their next entry. next_key() and
 * next_element() set next_; a read, a skip or a begin call takes it. The cursor keeps pointers
 * into the tree, so the tree must outlive it and stay unchanged.
 */
#include "share/protocol/wire.hpp"

namespace brevane::share::wire {

void normalize(json::Value& v) {
    if (v.is_array()) {
        for (auto& e : v.as_array()) normalize(e);
        return;
    }
    if (!v.is_object()) return;
    json::Object& members = v.as_object();
    // Later values replace earlier ones; a stable sort keeps the written order of
    // equal names, so the last of each run is the one that stands.
    std::stable_sort(members.begin(), members.end(),
                     [](const json::Member& a, const json::Member& b) { return a.first < b.first; });
    json::Object once;
    once.reserve(members.size());
    for (auto& m : members) {
        // With members b:1, a:2, b:3 the sort gives a:2, b:1, b:3; the second b overwrites the
        // first, leaving a:2, b:3.
        if (!once.empty() && once.back().first == m.first) once.back().second = std::move(m.second);
        else once.push_back(std::move(m));
    }
    // Nested values are handled after repeats are dropped, so no work goes into values that were
    // replaced.
    for (auto& m : once) normalize(m.second);
    members = std::move(once);
}

Error TextCursor::fail_after_tag(std::string message) const {
    const std::string_view text = r_.text();
    std::size_t place = r_.offset();
    while (place < text.size() && (text[place] == ' ' || text[place] == '\t' || text[place] == '\n' ||
                                   text[place] == '\r'))
        ++place;
    if (place < text.size() && text[place] == '}') ++place;
    Error e;
    e.message = std::move(message);
    e.has_position = true;
    const std::string_view before = text.substr(0, place);
    e.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t newline = before.rfind('\n');
    // Counts the characters between the last newline and place, so a brace that opens a line gives
    // column 1.
    e.column = newline == std::string_view::npos ? place : place - newline - 1;
    return e;
}

// The words match those describe_next gives for a redacting cursor, so a fault reads the same
// whichever way the value was met.
std::string describe_redacted(const json::Value& v) {
    switch (v.kind()) {
    case json::Value::Kind::Null: return "null";
    case json::Value::Kind::Bool: return "boolean";
    case json::Value::Kind::Unsigned:
    case json::Value::Kind::Signed: return "integer";
    case json::Value::Kind::Float: return "floating point";
    case json::Value::Kind::String: return "string";
    case json::Value::Kind::Array: return "sequence";
    case json::Value::Kind::Object: return "map";
    }
    return {};
}

namespace {
Token token_of(const json::Value& v) {
    switch (v.kind()) {
    case json::Value::Kind::Null: return Token::Null;
    case json::Value::Kind::Bool: return Token::Bool;
    case json::Value::Kind::String: return Token::String;
    case json::Value::Kind::Array: return Token::Array;
    case json::Value::Kind::Object: return Token::Object;
    // The unsigned, signed and float kinds share one token; read_number tells them apart.
    default: return Token::Number;
    }
}
}  // namespace

// Clearing next_ means a value can be read only once: a second read without a new key or element
// fails with "expected value".
const json::Value* TreeCursor::take() {
    const json::Value* v = next_;
    next_ = nullptr;
    return v;
}

Read<Token> TreeCursor::peek() {
    if (!next_) return std::unexpected(fail("expected value"));
    return token_of(*next_);
}

Read<void> TreeCursor::begin_object() {
    // Checked before take(), so after a mismatch the value is still pending and can be described
    // in a fault.
    if (!next_ || !next_->is_object()) return std::unexpected(fail("expected value"));
    stack_.push_back({take(), 0});
    return {};
}

Read<std::optional<std::string>> TreeCursor::next_key() {
    if (stack_.empty() || !stack_.back().container->is_object()) return std::unexpected(fail("expected value"));
    Frame& f = stack_.back();
    const json::Object& members = f.container->as_object();
    if (f.index == members.size()) {
        // The end of the object closes its frame, so the next call concerns the enclosing
        // container. With two members, the third call gets here.
        stack_.pop_back();
        return std::optional<std::string>();
    }
    const json::Member& m = members[f.index++];
    // Replaces whatever was pending, so a member whose value was not read is passed over.
    next_ = &m.second;
    return std::optional<std::string>(m.first);
}

Read<void> TreeCursor::begin_array() {
    if (!next_ || !next_->is_array()) return std::unexpected(fail("expected value"));
    stack_.push_back({take(), 0});
    return {};
}

Read<bool> TreeCursor::next_element() {
    // The innermost open container must be an array; inside an object next_key() is the call to
    // use.
    if (stack_.empty() || !stack_.back().container->is_array()) return std::unexpected(fail("expected value"));
    Frame& f = stack_.back();
    const json::Array& elements = f.container->as_array();
    if (f.index == elements.size()) {
        stack_.pop_back();
        return false;
    }
    next_ = &elements[f.index++];
    return true;
}

Read<void> TreeCursor::read_null() {
    if (!next_ || !next_->is_null()) return std::unexpected(fail("expected value"));
    take();
    return {};
}

Read<bool> TreeCursor::read_bool() {
    if (!next_ || !next_->is_bool()) return std::unexpected(fail("expected value"));
    return take()->as_bool();
}

Read<Number> TreeCursor::read_number() {
    if (!next_ || !next_->is_number()) return std::unexpected(fail("expected value"));
    const json::Value* v = take();
    Number n;
    n.kind = v->kind();
    // The kind decides which one of u, i and d is filled, so callers must test it before using a
    // field.
    switch (n.kind) {
    case json::Value::Kind::Unsigned: n.u = v->as_unsigned(); break;
    case json::Value::Kind::Signed: n.i = v->as_signed(); break;
    default: n.d = v->as_float(); break;
    }
    return n;
}

Read<std::string> TreeCursor::read_string() {
    if (!next_ || !next_->is_string()) return std::unexpected(fail("expected value"));
    return take()->as_string();
}

Read<std::string_view> TreeCursor::read_string_view(std::string&) {
    if (!next_ || !next_->is_string()) return std::unexpected(fail("expected value"));
    return std::string_view(take()->as_string());
}

Read<json::Value> TreeCursor::read_value(const json::ParseOptions& o) {
    if (!next_) return std::unexpected(fail("expected value"));
    // Works on a copy, since normalize() rewrites its argument and the held tree is const.
    json::Value v = *take();
    // normalize() both drops repeats and sorts, so asking for either brings both.
    if (o.duplicates != json::Duplicates::Keep || o.sort_keys) normalize(v);
    return v;
}

Read<void> TreeCursor::skip_value() {
    if (!next_) return std::unexpected(fail("expected value"));
    // Dropping the pointer passes over the whole subtree without walking it.
    take();
    return {};
}

// Hands out a pointer, not a copy as TextCursor does, so the held value lasts only as long as the
// tree.
Read<TreeCursor::Held> TreeCursor::hold() {
    if (!next_) return std::unexpected(fail("expected value"));
    return take();
}

}  // namespace brevane::share::wire
