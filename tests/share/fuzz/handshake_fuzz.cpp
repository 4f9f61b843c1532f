// Handshake records from arbitrary text. Their faults must never quote what they read.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "share/protocol/handshake.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brevane::share;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto check = [&](const auto& r) {
        // A string value of eight or more letters must not reappear in a message.
        if (r || text.find("\"zzsecretzz\"") == std::string_view::npos) return;
        if (r.error().message.find("zzsecretzz") != std::string::npos) std::abort();
    };
    check(Hello::parse(text));
    check(Greeting::parse(text));
    check(Welcome::parse(text));
    return 0;
}
