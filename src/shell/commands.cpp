#include "src/shell/commands.hpp"

#include "src/shell/file_commands.hpp"

namespace brevane::shell {

std::vector<Command> command_table() {
    using S = std::string;
    return {
        {"read_pdf_file", Kind::Sync,
         with_args<S>({"path"}, [](const Context&, S path) { return read_pdf_file(path); })},
        {"write_pdf_file", Kind::Sync,
         with_args<S, S>({"path", "data"}, [](const Context&, S path, S data) { return write_pdf_file(path, data); })},
        {"get_app_version", Kind::Sync, no_args([](const Context&) { return answer(kAppVersion); })},
        {"is_flatpak", Kind::Sync, no_args([](const Context&) { return answer(is_flatpak()); })},
    };
}

}  // namespace brevane::shell
