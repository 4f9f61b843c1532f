// Commands, requests and replies from arbitrary text; what reads must write back and read the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "share/protocol/boundary.hpp"
#include "share/protocol/envelope.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brevane::share;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto c = parse_command(text)) {
        auto again = parse_command(to_text(*c));
        if (!again || !(*again == *c)) std::abort();
    }
    (void)Request::parse(text);
    (void)Reply::parse(text);
    if (auto v = brevane::json::parse(text)) (void)boundary::read_command(*v);
    return 0;
}
