// The native writer of pass-through saves, from the command line, for the front end's tests:
//   pdf_sheet_tool sheet IN OUT [index...]   (sheet-unread: as asked before the other pages are read)
//   pdf_sheet_tool write IN SHEET OUT ORDER ROTATIONS MARKED [drop-outline] [unread]   (comma-separated lists, may be
//   empty; SHEET - for none)
//   pdf_sheet_tool held KEY SHEET OUT ORDER ROTATIONS MARKED   (one process holds nothing: refused)
//   pdf_sheet_tool merge OUT NOW IN...   (the command's answer on standard output, its document in OUT)
// A refusal is printed on standard error with exit code 2.
#include <cstdint>
#include <cstdio>
#include <expected>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "src/pdf/changes.hpp"
#include "src/pdf/commands.hpp"

namespace {

using brevane::pdf::Bytes;

Bytes slurp(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool spill(const char* path, const Bytes& b) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return static_cast<bool>(out);
}

template <typename T>
std::vector<T> list(const std::string& text) {
    std::vector<T> out;
    std::stringstream s(text);
    std::string item;
    while (std::getline(s, item, ','))
        if (!item.empty()) out.push_back(static_cast<T>(std::stoll(item)));
    return out;
}

int finish(const std::expected<Bytes, std::string>& r, const char* out) {
    if (!r) {
        std::cerr << r.error() << '\n';
        return 2;
    }
    return spill(out, *r) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string verb = argc > 1 ? argv[1] : "";
    if ((verb == "sheet" || verb == "sheet-unread") && argc >= 4) {
        std::vector<std::size_t> indexes;
        for (int i = 4; i < argc; ++i) indexes.push_back(static_cast<std::size_t>(std::stoull(argv[i])));
        return finish(brevane::pdf::sheet_of_pages(slurp(argv[2]), indexes, {}, verb == "sheet-unread"), argv[3]);
    }
    if ((verb == "write" || verb == "held") && argc >= 8 && argc <= 10) {
        brevane::pdf::ChangePlan plan{list<std::size_t>(argv[5]), list<std::int64_t>(argv[6]), list<std::size_t>(argv[7])};
        for (int i = 8; i < argc; ++i) {
            plan.drop_outline = plan.drop_outline || std::string(argv[i]) == "drop-outline";
            plan.pages_unread = plan.pages_unread || std::string(argv[i]) == "unread";
        }
        std::optional<Bytes> sheet;
        if (std::string(argv[3]) != "-") sheet = slurp(argv[3]);
        if (verb == "held") return finish(brevane::pdf::write_held_with_sheet(argv[2], std::move(sheet), plan), argv[4]);
        return finish(brevane::pdf::write_with_sheet(slurp(argv[2]), std::move(sheet), plan), argv[4]);
    }
    if (verb == "merge" && argc >= 5) {
        std::vector<Bytes> documents;
        for (int i = 4; i < argc; ++i) documents.push_back(slurp(argv[i]));
        auto answer = brevane::pdf::merge_documents_command(std::move(documents), argv[3]);
        if (!answer) {
            std::cerr << (answer.error().is_string() ? answer.error().as_string() : std::string("refused")) << '\n';
            return 2;
        }
        if (answer->parts.size() != 1) return 1;
        std::cout << answer->json << '\n';
        return spill(argv[2], answer->parts[0].bytes) ? 0 : 1;
    }
    std::cerr << "usage: pdf_sheet_tool sheet IN OUT [index...] | write IN SHEET OUT ORDER ROTATIONS MARKED | held KEY SHEET OUT ORDER ROTATIONS MARKED\n";
    return 1;
}
