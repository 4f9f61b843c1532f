#include "src/shell/commands.hpp"

#include "src/shell/file_commands.hpp"

namespace brevane::shell {

// Every command the page may call, by subsystem. Rows name the argument keys in
// the order they are read and bind them to the handler beside its subsystem.
std::vector<Command> command_table() {
    using S = std::string;
    std::vector<Command> table = {
        // --- application shell: documents, pending files, folders, diagnostics, theme
        {"read_pdf_file", Kind::Sync,
         with_args<S>({"path"}, [](const Context&, S path) { return read_pdf_file(path); })},
        {"write_pdf_file", Kind::Sync,
         with_args<S, S>({"path", "data"}, [](const Context&, S path, S data) { return write_pdf_file(path, data); })},
        {"get_app_version", Kind::Sync, no_args([](const Context&) { return answer(kAppVersion); })},
        {"is_flatpak", Kind::Sync, no_args([](const Context&) { return answer(is_flatpak()); })},
        // --- end of application shell

        // --- desktop services: portal dialogs, crash recovery, default application, update check
        // --- end of desktop services

        // --- PDF documents and the page-content edit session
        // --- end of PDF documents

        // --- optimisation and active-content security
        // --- end of optimisation

        // --- external programs and devices
        // --- end of external programs

        // --- sharing
        // --- end of sharing
    };
    return table;
}

}  // namespace brevane::shell
