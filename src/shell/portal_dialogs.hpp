// File and folder dialogs through the desktop portal's FileChooser on the session bus,
// never a toolkit dialog: the open commands read the chosen files, the save commands
// write the page's bytes to the chosen path.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/shell/command.hpp"

namespace brevane::shell::portal {

struct Filter {
    std::string name;
    std::vector<std::pair<std::uint32_t, std::string>> patterns;  // 0: glob, 1: MIME type
};

struct Request {
    std::string method;  // "OpenFile" or "SaveFile"
    std::string parent;
    std::string title;
    std::string accept_label;
    std::optional<bool> multiple;
    std::optional<bool> directory;
    std::vector<Filter> filters;
    std::optional<std::string> current_folder;  // path bytes, sent with a final NUL
    std::optional<std::string> current_name;
};

// The commands' failure when the desktop portal serves no FileChooser (no backend
// installed); the front end recognises it by this beginning.
inline constexpr std::string_view kNoFileChooser = "No file chooser is available on this desktop.";

// Asks the portal and waits for the request's Response: the chosen URIs, or the fault
// (no bus, no portal, a refused call, a cancel, an ended dialog). A fault beginning with
// kNoFileChooser means the portal has no FileChooser.
std::expected<std::vector<std::string>, std::string> exchange(const Request& request);

// The local path bytes of a file URI with no host or "localhost"; nothing otherwise.
std::optional<std::string> uri_to_path(std::string_view uri);

// "x11:0x<hex>" for an X11 parent, else "".
std::string parent_identifier(const Caller& caller);

// "pdf", "image" or "document" for a name open_files_dialog accepts.
std::optional<std::string> classify(std::string_view name, bool flatpak);

using Text = std::optional<std::string>;

Outcome choose_folder_dialog(const Caller& caller, const Text& current_folder, const Text& title);
Outcome open_pdf_dialog(const Caller& caller, const Text& current_folder);
// paths_only: answers [{path, name}] without reading the files (a batch reads each in its turn).
Outcome open_pdfs_dialog(const Caller& caller, const Text& current_folder, bool paths_only = false);
Outcome open_files_dialog(const Caller& caller, const Text& current_folder);
Outcome open_image_dialog(const Caller& caller, const Text& current_folder);
Outcome open_certificate_dialog(const Caller& caller, const Text& current_folder);
Outcome open_images_dialog(const Caller& caller, const Text& current_folder);
Outcome save_pdf_dialog(const Caller& caller, const Text& default_name, Base64Bytes data,
                        const Text& current_folder);
Outcome save_file_dialog(const Caller& caller, const Text& default_name, const std::string& filter_name,
                         const std::vector<std::string>& extensions, Base64Bytes data,
                         const Text& current_folder);

}  // namespace brevane::shell::portal
