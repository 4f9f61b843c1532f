/*
 * Binds each command name the page can call to the thread kind it runs on, the typed arguments it
 * reads and a small lambda that forwards to the subsystem's own function. Arguments are read and
 * converted before the lambda runs, so it sees typed values; its result travels back as an
 * Outcome, either an Answer or a rejection value. The lambdas in the rows capture nothing: what
 * outlives a call, such as the mark session or the sharing controller, is reached through the
 * Context. Two rows save a document over its file and share one helper, so the stamp check and the
 * note of the folder stay the same for both.
 */
#include "src/shell/commands.hpp"

#include "base/files.hpp"
#include "base/text.hpp"
#include "src/external/commands.hpp"
#include "src/optimize/commands.hpp"
#include "src/pdf/commands.hpp"
#include "src/shell/default_app.hpp"
#include "src/shell/diagnostics.hpp"
#include "src/shell/file_commands.hpp"
#include "src/shell/folders.hpp"
#include "src/shell/partial_copies.hpp"
#include "src/shell/pending.hpp"
#include "src/shell/portal_dialogs.hpp"
#include "src/shell/recovery.hpp"
#include "src/shell/theme.hpp"
#include "src/shell/update_check.hpp"
#include "src/sharing/commands.hpp"

namespace brevane::shell {

namespace {

// Unwraps an optional Path for a command that takes plain optional text. The check for NUL has
// already been made when the Path was read, so nothing is lost by dropping the type here.
std::optional<std::string> text_of(std::optional<Path> p) {
    // Absent stays absent. A Path holding "" takes the other route and comes out as a present,
    // empty text, so the two remain distinguishable.
    if (!p) return std::nullopt;
    // The parameter is this function's own copy, so emptying its text leaves the caller's Path as
    // it was.
    return std::move(p->text);
}

// A document written over its file.
Outcome save_document_file(const Path& path, Base64Bytes data, const std::optional<FileStamp>& expected) {
    // The bytes are moved because a document can be large; `data` must not be read after this
    // line. `expected` is passed on as it came, so an absent stamp reaches the writer as an empty
    // optional.
    auto written = write_pdf_file(path.text, std::move(data), /*through_links=*/true, expected);
    // A write killed in this folder is tidied at the next start; noted once the page has heard.
    if (written) {
        // The folder is computed now and held by value in the closure: `path` refers to an
        // argument of the running handler, which is gone by the time the work runs. For
        // "/home/u/a.pdf" the closure keeps "/home/u". Outside a command the work runs at once.
        after_answered([folder = std::filesystem::path(path.text).parent_path()] {
            // Without a user data folder there is nowhere to keep the note, and it is skipped. The
            // save has already been answered by then, so the page learns nothing of it.
            if (auto dir = files::user_data_dir()) remember_save_folder(*dir, folder);
        });
    }
    // A refused write comes straight here: its rejection is returned unchanged and no folder is
    // noted.
    return written;
}

}  // namespace

// Every command the page may call, by subsystem. Rows name the argument keys in
// the order they are read and bind them to the handler beside its subsystem.
std::vector<Command> command_table() {
    using S = std::string;
    // Bytes older callers send as Base64 text; the page sends them as a binary part.
    using B64 = Base64Bytes;
    // Each row holds the name, the thread kind, the bound handler and, where needed, what to
    // answer when the work fails outside its own error handling. Keys and template types pair up
    // by position, and so do the lambda's parameters. Two neighbouring keys of the same type can
    // therefore be swapped without any complaint from the compiler, which makes the order worth
    // checking whenever a row is changed.
    std::vector<Command> table = {
        // --- application shell: documents, pending files, folders, diagnostics, theme
        // File work may wait on a slow disk and the theme probes start programs: none of
        // it runs on the user-interface thread.
        {"read_pdf_file", Kind::Blocking,
         with_args<Path>({"path"}, [](const Context&, Path path) { return read_pdf_file(path.text); })},
        {"write_pdf_file", Kind::Blocking,
         with_args<Path, B64, std::optional<FileStamp>>(
             {"path", "data", "expected"}, [](const Context&, Path path, B64 data, std::optional<FileStamp> expected) {
                 // Goes through the helper instead of calling write_pdf_file directly, so that the
                 // folder is noted as well. "expected" may be absent or null; both arrive as an
                 // empty optional.
                 return save_document_file(path, std::move(data), expected);
             })},
        {"file_status", Kind::Blocking,
         with_args<Path>({"path"}, [](const Context&, Path path) { return file_status(path.text); })},
        {"get_app_version", Kind::Sync, no_args([](const Context&) { return answer(kAppVersion); })},
        {"is_flatpak", Kind::Sync, no_args([](const Context&) { return answer(is_flatpak()); })},
        {"detect_system_theme", Kind::Blocking,
         no_args([](const Context&) { return answer(json::Value(detect_system_theme())); })},
        {"get_pending_file", Kind::Sync, no_args([](const Context&) { return get_pending_file(pending_files()); })},
        {"get_pending_file_data", Kind::Blocking,
         no_args([](const Context& c) { return get_pending_file_data(pending_files(), c.state); })},
        {"list_pdfs_in_folder", Kind::Blocking,
         with_args<Path>({"path"}, [](const Context&, Path path) { return list_pdfs_in_folder_command(path.text); })},
        {"read_file_bytes", Kind::Blocking,
         with_args<Path>({"path"}, [](const Context&, Path path) { return read_file_bytes_command(path.text); })},
        {"write_batch_output", Kind::Blocking,
         with_args<Path, Path, Bytes>({"folder", "filename", "data"},
                                      [](const Context&, Path folder, Path filename, Bytes data) {
                                          // Folder and file name are both read as Path, so a NUL
                                          // in either one refuses the call before this lambda
                                          // runs. They are handed on separately; joining them is
                                          // left to the command.
                                          return write_batch_output_command(folder.text, filename.text, data);
                                      })},
        {"note_diagnostic", Kind::Sync,
         with_args<S, S>({"stage", "detail"},
                         [](const Context&, S stage, S detail) {
                             // Runs on the user-interface thread, before the page's call returns.
                             // Both texts are required; a missing one is refused while the
                             // arguments are read and nothing is noted.
                             diagnostics::note(stage, detail);
                             // The page gets null back, with no word on what became of the note.
                             return answer_null();
                         })},
        {"diagnostics_path", Kind::Sync, no_args([](const Context&) {
             // The answer is an array of two, path first and the wanted() flag second, so the page
             // reads them by position. A Linux path is a run of bytes that need not be UTF-8 while
             // JSON text must be Unicode, hence the lossy conversion: the path shown can differ
             // from the real one where bytes had to be replaced.
             return answer(json::Value(json::Array{json::Value(text::lossy_utf8(diagnostics::log_path().string())),
                                                   json::Value(diagnostics::wanted())}));
         })},
        {"problem_report", Kind::Sync,
         no_args([](const Context&) { return answer(json::Value(diagnostics::problem_report())); })},
        // --- end of application shell

        // --- desktop services: portal dialogs, crash recovery, default application, update check
        {"open_pdf_dialog", Kind::Task,
         with_args<std::optional<S>>({"currentFolder"}, [](const Context& c, std::optional<S> folder) { return portal::open_pdf_dialog(c.caller, folder); })},
        {"open_pdfs_dialog", Kind::Task,
         with_args<std::optional<S>, std::optional<bool>>({"currentFolder", "pathsOnly"},
                                                          [](const Context& c, std::optional<S> folder, std::optional<bool> paths_only) {
                                                              // An absent or null "pathsOnly" counts as false, so
                                                              // a caller that does not know the key gets the same
                                                              // dialog as one that sends false.
                                                              return portal::open_pdfs_dialog(c.caller, folder, paths_only.value_or(false));
                                                          })},
        {"open_files_dialog", Kind::Task,
         with_args<std::optional<S>>({"currentFolder"}, [](const Context& c, std::optional<S> folder) { return portal::open_files_dialog(c.caller, folder); })},
        {"save_pdf_dialog", Kind::Task,
         with_args<std::optional<S>, B64, std::optional<S>>({"defaultName", "data", "currentFolder"},
                              [](const Context& c, std::optional<S> name, B64 data, std::optional<S> folder) {
                                  // The document comes with the call, before the user has chosen
                                  // where it goes, and is moved into the dialog command. Suggested
                                  // name and starting folder may both be missing and are passed on
                                  // still empty.
                                  return portal::save_pdf_dialog(c.caller, name, std::move(data), folder);
                              })},
        {"open_image_dialog", Kind::Task,
         with_args<std::optional<S>>({"currentFolder"}, [](const Context& c, std::optional<S> folder) { return portal::open_image_dialog(c.caller, folder); })},
        {"open_certificate_dialog", Kind::Task,
         with_args<std::optional<S>>({"currentFolder"},
                       [](const Context& c, std::optional<S> folder) { return portal::open_certificate_dialog(c.caller, folder); })},
        {"open_images_dialog", Kind::Task,
         with_args<std::optional<S>>({"currentFolder"}, [](const Context& c, std::optional<S> folder) { return portal::open_images_dialog(c.caller, folder); })},
        {"save_file_dialog", Kind::Task,
         with_args<std::optional<S>, S, std::vector<S>, B64, std::optional<S>>(
             {"defaultName", "filterName", "extensions", "data", "currentFolder"},
             [](const Context& c, std::optional<S> name, S filter, std::vector<S> extensions, B64 data, std::optional<S> folder) {
                 // "filterName" and "extensions" are required here, unlike the name and the
                 // folder. An empty list of extensions is still a valid argument and reaches the
                 // dialog command as such.
                 return portal::save_file_dialog(c.caller, name, filter, extensions, std::move(data), folder);
             })},
        {"choose_folder_dialog", Kind::Task,
         with_args<std::optional<S>, std::optional<S>>({"currentFolder", "title"},
                           [](const Context& c, std::optional<S> folder, std::optional<S> title) { return portal::choose_folder_dialog(c.caller, folder, title); })},
        {"check_for_updates", Kind::Blocking, no_args([](const Context&) { return update_check::check_for_updates(); })},
        {"make_default_pdf_app", Kind::Blocking, no_args([](const Context&) { return default_app::make_default_pdf_app(); })},
        {"default_pdf_app_status", Kind::Blocking,
         no_args([](const Context&) { return default_app::default_pdf_app_status(); }), JoinFailure::DefaultAppOther},
        {"recovery_discard", Kind::Sync,
         with_args<S, S>({"session", "docId"}, [](const Context&, S session, S doc) { return recovery::discard(session, doc); })},
        {"recovery_read_state", Kind::Sync,
         with_args<S, S>({"session", "docId"}, [](const Context&, S session, S doc) { return recovery::read_state(session, doc); })},
        {"recovery_read_data", Kind::Sync,
         with_args<S, S>({"session", "docId"}, [](const Context&, S session, S doc) { return recovery::read_data(session, doc); })},
        {"recovery_list", Kind::Sync, no_args([](const Context&) { return recovery::list(); })},
        {"recovery_remove", Kind::Sync, with_args<S>({"docId"}, [](const Context&, S doc) { return recovery::remove(doc); })},
        {"recovery_write_state", Kind::Sync,
         with_args<S, S>({"docId", "state"}, [](const Context&, S doc, S state) { return recovery::write_state(doc, state); })},
        {"recovery_write_data", Kind::Blocking,
         with_args<S, B64>({"docId", "data"}, [](const Context&, S doc, B64 data) { return recovery::write_data(doc, std::move(data)); })},
        // --- end of desktop services

        // --- PDF documents and the page-content edit session
        {"get_pdf_info", Kind::Sync,
         with_args<Bytes>({"data"}, [](const Context&, Bytes data) { return pdf::get_pdf_info_command(std::move(data)); })},
        {"merge_pdfs", Kind::Sync,
         with_args<std::vector<Bytes>>({"pdfDataList"},
                                       [](const Context&, std::vector<Bytes> list) { return pdf::merge_pdfs_command(list); })},
        {"delete_pdf_page", Kind::Sync,
         with_args<Bytes, std::size_t>({"data", "pageNumber"}, [](const Context&, Bytes data, std::size_t page) {
             // The number is handed on exactly as sent. Some rows of this table take a
             // "pageNumber" and others a "pageIndex", and no row adds or subtracts one to turn the
             // first into the second; a caller has to use the counting of the command it calls.
             return pdf::delete_pdf_page_command(std::move(data), page);
         })},
        {"rotate_pdf_page", Kind::Sync,
         with_args<Bytes, std::size_t, std::int32_t>(
             {"data", "pageNumber", "degrees"}, [](const Context&, Bytes data, std::size_t page, std::int32_t degrees) {
                 // "degrees" is a signed 32-bit number, so a turn such as -90 can be expressed
                 // here. The turns of write_pdf_with_sheet are read as unsigned numbers and cannot
                 // be negative.
                 return pdf::rotate_pdf_page_command(std::move(data), page, degrees);
             })},
        {"extract_pdf_pages", Kind::Sync,
         with_args<Bytes, std::vector<std::size_t>>(
             {"data", "pageNumbers"}, [](const Context&, Bytes data, std::vector<std::size_t> pages) {
                 // The list is passed in the order sent, with any repeated number still in it;
                 // nothing is sorted or removed at this level.
                 return pdf::extract_pdf_pages_command(std::move(data), pages);
             })},
        {"pdf_sheet_of_pages", Kind::Blocking,
         with_args<Bytes, std::vector<std::size_t>, std::optional<S>, std::optional<bool>>(
             {"data", "pageIndexes", "keep", "pagesUnread"},
             [](const Context&, Bytes data, std::vector<std::size_t> indexes, std::optional<S> keep,
                std::optional<bool> pages_unread) {
                 // Both optional arguments are given plain values here: a missing "keep" becomes
                 // "" and a missing "pagesUnread" becomes false. The command cannot tell a missing
                 // "keep" from an empty one.
                 return pdf::sheet_of_pages_command(std::move(data), indexes, keep.value_or(""),
                                                    pages_unread.value_or(false));
             })},
        // With a path, the document is written to its file as write_pdf_file writes it (the same
        // check that the file is as last seen), and the answer is the file's stamp.
        {"write_pdf_with_sheet", Kind::Blocking,
         with_args<std::optional<Bytes>, std::optional<S>, std::optional<Bytes>, std::vector<std::size_t>,
                   std::vector<std::size_t>, std::vector<std::size_t>, std::optional<bool>, std::optional<bool>,
                   std::optional<Path>, std::optional<FileStamp>>(
             {"data", "held", "sheet", "order", "rotations", "marked", "dropOutline", "pagesUnread", "path", "expected"},
             [](const Context&, std::optional<Bytes> data, std::optional<S> held, std::optional<Bytes> sheet,
                std::vector<std::size_t> order, std::vector<std::size_t> turns, std::vector<std::size_t> marked,
                std::optional<bool> drop_outline, std::optional<bool> pages_unread, std::optional<Path> path,
                std::optional<FileStamp> expected) {
                 // Turns arrive as 0, 90, 180 or 270; larger numbers are refused below, not wrapped.
                 std::vector<std::int64_t> rotations;
                 // The limit is applied before the cast to a signed type. With a 64-bit size,
                 // 18446744073709551526 would otherwise turn into -90 and look like an ordinary
                 // turn; it becomes 1 instead, which is no quarter turn. 90 stays 90, 360 itself
                 // passes unchanged and 450 becomes 1. The list keeps its length, so each turn
                 // stays at the position it was sent in.
                 for (std::size_t t : turns) rotations.push_back(t > 360 ? 1 : static_cast<std::int64_t>(t));
                 // Filled by position: order, rotations, marked, then the two flags. The flags are
                 // both bool, so exchanging them would still compile. The plan is made before the
                 // path is looked at, so both forms of the command work from the same one, and the
                 // three lists must not be used after this.
                 const pdf::ChangePlan plan{std::move(order), std::move(rotations), std::move(marked),
                                            drop_outline.value_or(false), pages_unread.value_or(false)};
                 // Without a path the result goes back to the page and no file is named. The
                 // optional document is passed whole, so this command itself deals with the choice
                 // between "data" and "held". The moves happen only on this returning branch;
                 // below it `data` and `sheet` are still intact.
                 if (!path)
                     return pdf::write_with_sheet_command(std::move(data), held.value_or(""), std::move(sheet), plan);
                 // The document read goes once the file is written and the page answered.
                 auto spent = std::make_shared<std::optional<pdf::Document>>();
                 // Registered while still empty, before the work that may fill it. The second
                 // owner keeps the object alive when this lambda returns, on the failing paths
                 // too, so tearing down a long document does not delay the answer. With the local
                 // pointer alone, the document would be destroyed on return, before the page had
                 // heard.
                 keep_until_answered(spent);
                 // Bytes sent with the call take precedence: when both "data" and "held" are
                 // present, "held" is ignored. When neither is, the second function is called with
                 // "". The raw pointer stays valid throughout because `spent` still owns the
                 // object.
                 auto written = data ? pdf::write_with_sheet(std::move(*data), std::move(sheet), plan, spent.get())
                                     : pdf::write_held_with_sheet(held.value_or(""), std::move(sheet), plan, spent.get());
                 // The error is a plain text and becomes a JSON string rejection. Returning here
                 // comes before the save, so a failure to build the document leaves the file at
                 // `path` untouched by this handler.
                 if (!written) return reject(written.error());
                 // The result is already binary, so it is wrapped without text: Base64Bytes::take
                 // then hands the bytes over and never calls a decoder. Passing it as text would
                 // have it decoded as Base64.
                 return save_document_file(*path, B64::of(std::move(*written)), expected);
             })},
        {"merge_pdf_documents", Kind::Blocking,
         with_args<std::vector<Bytes>, S>({"documents", "now"}, [](const Context&, std::vector<Bytes> documents, S now) {
             // "now" is a required text supplied by the caller and passed through as it is; no
             // clock is read here. The documents are moved as a whole list, in the order sent.
             return pdf::merge_documents_command(std::move(documents), now);
         })},
        {"repair_pdf", Kind::Blocking,
         with_args<Bytes>({"data"}, [](const Context&, Bytes data) { return pdf::repair_pdf_command(std::move(data)); }),
         JoinFailure::RepairTaskFailed},
        {"burn_redactions", Kind::Blocking,
         with_args<Bytes, std::vector<Bytes>, json::Value>(
             {"data", "pictures", "plan"}, [](const Context&, Bytes data, std::vector<Bytes> pictures, json::Value plan) {
                 // "plan" stays an untyped JSON value, so reading the arguments does not check its
                 // shape; that falls to the command. In a call with binary parts the pictures are
                 // read through byte_list, otherwise from arrays of numbers.
                 return pdf::burn_redactions_command(std::move(data), std::move(pictures), plan);
             })},
        {"is_pdf_encrypted", Kind::Blocking,
         with_args<B64, std::optional<S>>({"data", "password"}, [](const Context&, B64 data, std::optional<S> password) {
             // A missing password is treated as the empty one. The data may still be Base64 text
             // at this point: it is decoded when the command takes it, and bad text is refused in
             // that command's own words.
             return pdf::is_pdf_encrypted_command(std::move(data), password.value_or(""));
         })},
        {"decrypt_pdf", Kind::Blocking,
         with_args<Bytes, S>({"data", "password"}, [](const Context&, Bytes data, S password) {
             // Here the password is required, unlike in is_pdf_encrypted: a caller that means the
             // empty password has to send "".
             return pdf::decrypt_pdf_command(std::move(data), password);
         })},
        {"encrypt_pdf", Kind::Blocking,
         with_args<Bytes, S, S, bool, bool, bool, std::optional<pdf::GrantsRecord>, std::optional<B64>, std::optional<S>>(
             {"data", "userPassword", "ownerPassword", "allowPrinting", "allowCopying", "allowModification",
              "permissions", "keepFrom", "keepPassword"},
             [](const Context&, Bytes data, S user, S owner, bool printing, bool copying, bool modification,
                std::optional<pdf::GrantsRecord> permissions, std::optional<B64> keep_from,
                std::optional<S> keep_password) {
                 // The three allow flags are required even when "permissions" is given; both are
                 // passed on and nothing here settles which counts. "keepPassword" stays optional
                 // all the way, so the command can tell a missing password from an empty one. User
                 // and owner password are both plain texts, told apart by position alone.
                 return pdf::encrypt_pdf_command(std::move(data), user, owner, printing, copying, modification,
                                                 permissions, std::move(keep_from), keep_password);
             })},
        {"inspect_pdf_forms", Kind::Blocking,
         with_args<B64>({"data"}, [](const Context&, B64 data) { return pdf::inspect_pdf_forms_command(std::move(data)); })},
        {"open_mark_session", Kind::Task,
         with_args<B64>({"data"}, [](const Context& c, B64 data) {
             // The pointer in the state is null until the application sets it, and the next line
             // dereferences it. Each row that works on the mark session begins with this check and
             // gives the same refusal.
             if (!c.state.marks) return reject(pdf::kSessionUnusable);
             // The session object is borrowed by reference from the state and is not owned by the
             // handler; only the document bytes are given away.
             return pdf::open_mark_session_command(*c.state.marks, std::move(data));
         })},
        {"close_mark_session", Kind::Task,
         with_args<S>({"session"}, [](const Context& c, S session) {
             // Checked even for closing, since the session's text name means nothing without the
             // object that would look it up.
             if (!c.state.marks) return reject(pdf::kSessionUnusable);
             return pdf::close_mark_session_command(*c.state.marks, session);
         })},
        {"restore_mark_session", Kind::Task,
         with_args<S, B64>({"session", "data"}, [](const Context& c, S session, B64 data) {
             if (!c.state.marks) return reject(pdf::kSessionUnusable);
             // Takes both the name of a session and document bytes, where open_mark_session takes
             // bytes alone. The bytes are moved, the name is only lent.
             return pdf::restore_mark_session_command(*c.state.marks, session, std::move(data));
         })},
        {"read_page_marks", Kind::Task,
         with_args<S, std::size_t>({"session", "pageIndex"}, [](const Context& c, S session, std::size_t page) {
             if (!c.state.marks) return reject(pdf::kSessionUnusable);
             // The page is passed as an unsigned index without a range check here; whether the
             // document has such a page is for the command to find out.
             return pdf::read_page_marks_command(*c.state.marks, session, page);
         })},
        {"edit_page_marks", Kind::Task,
         with_args<S, std::size_t, pdf::marks::PageEdits, std::optional<PairU32>>(
             {"session", "pageIndex", "edits", "streamId"},
             [](const Context& c, S session, std::size_t page, pdf::marks::PageEdits edits,
                std::optional<PairU32> stream) {
                 if (!c.state.marks) return reject(pdf::kSessionUnusable);
                 // PageEdits exists so that the argument can be read as a record; the command
                 // wants the list inside it. An absent or null "streamId" arrives as an empty
                 // optional and is passed on like that.
                 return pdf::edit_page_marks_command(*c.state.marks, session, page, edits.edits, stream);
             })},
        {"replace_page_image", Kind::Task,
         with_args<S, std::size_t, std::optional<PairU32>, S, std::size_t, std::size_t, std::array<double, 4>,
                   std::array<double, 6>, bool, pdf::marks::NewImage>(
             {"session", "pageIndex", "streamId", "name", "opStart", "opEnd", "bbox", "ctm", "keepAspect", "image"},
             [](const Context& c, S session, std::size_t page, std::optional<PairU32> stream, S name,
                std::size_t op_start, std::size_t op_end, std::array<double, 4> bbox, std::array<double, 6> ctm,
                bool keep_aspect, pdf::marks::NewImage image) {
                 if (!c.state.marks) return reject(pdf::kSessionUnusable);
                 // The box is four numbers and the matrix six, and an array of another length does
                 // not fit either type. "opStart" and "opEnd" share a type with the page index, so
                 // only their position keeps the three apart.
                 return pdf::replace_page_image_command(*c.state.marks, session, page, stream, name, op_start, op_end,
                                                        bbox, ctm, keep_aspect, image);
             })},
        {"copy_marks_to_page", Kind::Task,
         with_args<S, std::size_t, std::optional<PairU32>, std::vector<Pair>, std::size_t, std::array<double, 6>>(
             {"session", "sourcePageIndex", "streamId", "marks", "destinationPageIndex", "offset"},
             [](const Context& c, S session, std::size_t source, std::optional<PairU32> stream,
                std::vector<Pair> marks, std::size_t destination, std::array<double, 6> offset) {
                 if (!c.state.marks) return reject(pdf::kSessionUnusable);
                 // Each mark is a pair of unsigned numbers. Source page and destination page have
                 // the same type and stand on either side of the list, so exchanging them would
                 // compile and copy the other way round. The offset has six numbers, the same type
                 // as the matrix in replace_page_image.
                 return pdf::copy_marks_to_page_command(*c.state.marks, session, source, stream, marks, destination,
                                                        offset);
             })},
        // --- end of PDF documents

        // --- optimisation and active-content security
        // Each may start Ghostscript or qpdf, or read a large document: never on the user-interface thread.
        {"compress_pdf", Kind::Blocking,
         with_args<B64, optimize::CompressionOptions>({"data", "options"},
                                                    [](const Context&, B64 data, optimize::CompressionOptions options) {
                                                        // "options" is a required record: if it cannot be
                                                        // read, the call is refused before any compression
                                                        // starts. The document may come as Base64 text or as
                                                        // a binary part.
                                                        return optimize::compress_pdf_command(std::move(data), options);
                                                    })},
        {"scan_pdf_security", Kind::Blocking,
         with_args<B64>({"data"}, [](const Context&, B64 data) { return optimize::scan_pdf_security_command(std::move(data)); })},
        {"sanitize_pdf", Kind::Blocking,
         with_args<Bytes>({"data"}, [](const Context&, Bytes data) { return optimize::sanitize_pdf_command(std::move(data)); })},
        // --- end of optimisation

        // --- external programs and devices
        // Probes and conversions start programs: never on the user-interface thread.
        {"is_ocr_available", Kind::Blocking, no_args([](const Context&) { return external::is_ocr_available_command(); }),
         JoinFailure::False},
        {"is_qpdf_available", Kind::Blocking,
         no_args([](const Context&) { return external::is_qpdf_available_command(); }), JoinFailure::False},
        {"is_scanner_available", Kind::Blocking,
         no_args([](const Context&) { return external::is_scanner_available_command(); }), JoinFailure::False},
        {"is_ghostscript_available", Kind::Blocking,
         no_args([](const Context&) { return external::is_ghostscript_available_command(); }), JoinFailure::False},
        {"is_libreoffice_available", Kind::Task,
         no_args([](const Context&) { return external::is_libreoffice_available_command(); }), JoinFailure::False},
        {"check_document_converter", Kind::Task,
         no_args([](const Context&) { return external::check_document_converter_command(); })},
        {"convert_document_to_pdf", Kind::Task,
         with_args<B64, S>({"data", "filename"},
                         [](const Context&, B64 data, S filename) {
                             // The document travels inside the call; "filename" is a text beside
                             // it, and nothing is opened under that name here.
                             return external::convert_document_to_pdf_command(std::move(data), filename);
                         })},
        {"cancel_document_conversion", Kind::Sync,
         no_args([](const Context&) { return external::cancel_document_conversion_command(); })},
        {"convert_pdf_to_document", Kind::Task,
         with_args<B64, S>({"data", "targetExt"},
                         [](const Context&, B64 data, S target) {
                             // The target is an unchecked text at this level, so an unsuitable one
                             // is noticed only inside the command.
                             return external::convert_pdf_to_document_command(std::move(data), target);
                         })},
        {"convert_text_to_pdf", Kind::Task,
         with_args<S, bool>({"text", "isMarkdown"},
                            [](const Context&, S text, bool markdown) {
                                // "isMarkdown" has no default. Leaving it out refuses the call,
                                // where optional flags elsewhere in the table fall back to false.
                                return external::convert_text_to_pdf_command(text, markdown);
                            })},
        {"list_ocr_languages", Kind::Blocking,
         no_args([](const Context&) { return external::list_ocr_languages_command(); }), JoinFailure::EmptyList},
        {"run_ocr", Kind::Blocking,
         with_args<B64, std::uint32_t, std::uint32_t, std::vector<S>>(
             {"imageBase64", "width", "height", "languages"},
             [](const Context&, B64 image, std::uint32_t width, std::uint32_t height, std::vector<S> languages) {
                 // Despite its key, "imageBase64" also accepts a binary part, because its type is
                 // Base64Bytes. Width and height have the same type and are told apart only by
                 // their order. An empty list of languages is passed on as it is.
                 return external::run_ocr_command(std::move(image), width, height, languages);
             })},
        {"convert_to_pdfa", Kind::Blocking,
         with_args<Bytes, external::PdfaOptions>({"data", "options"},
                                                 [](const Context&, Bytes data, external::PdfaOptions options) {
                                                     // The document is lent, not moved: it belongs to
                                                     // this lambda and lives until the command has
                                                     // returned.
                                                     return external::convert_to_pdfa_command(data, options);
                                                 })},
        // Scanner, printer and print-portal commands wait on programs or the bus.
        {"list_scanners", Kind::Blocking, no_args([](const Context&) { return external::list_scanners_command(); })},
        {"scan_device_options", Kind::Blocking,
         with_args<S>({"device"}, [](const Context&, S device) { return external::scan_device_options_command(device); })},
        {"get_scanner_options", Kind::Task,
         with_args<S>({"device"}, [](const Context&, S device) { return external::get_scanner_options_command(device); })},
        {"scan_image", Kind::Blocking,
         with_args<external::ScanOptions>({"options"}, [](const Context&, external::ScanOptions options) {
             // All scan settings come in one record, so a bad field inside it is reported as a
             // failure of the argument "options".
             return external::scan_image_command(options);
         })},
        {"list_printers", Kind::Task, no_args([](const Context&) { return external::list_printers_command(); })},
        {"print_pdf", Kind::Task,
         with_args<Bytes, std::optional<S>, std::optional<std::uint32_t>>(
             {"data", "printer", "copies"},
             [](const Context&, Bytes data, std::optional<S> printer, std::optional<std::uint32_t> copies) {
                 // Printer and copies are passed on still optional. The choice of a printer or a
                 // number of copies when none was given is therefore made in the command, and no
                 // default should be looked for here.
                 return external::print_pdf_command(data, printer, copies);
             })},
        {"prepare_print_portal", Kind::Task, no_args([](const Context& ctx) {
             // The portal is told which window its dialog belongs to. The identifier is worked out
             // from the window that made the call, as a text such as "x11:" followed by a
             // hexadecimal id, or "" when there is none.
             return external::prepare_print_portal_command(portal::parent_identifier(ctx.caller));
         })},
        {"print_pdf_portal", Kind::Task,
         with_args<B64>({"data"}, [](const Context& ctx, B64 data) {
             // The identifier is asked for again here, not carried over from prepare_print_portal,
             // so it belongs to the window making this call.
             return external::print_pdf_portal_command(std::move(data), portal::parent_identifier(ctx.caller));
         })},
        {"finish_print_portal", Kind::Task,
         with_args<B64>({"data"}, [](const Context&, B64 data) { return external::finish_print_portal_command(std::move(data)); })},
        {"cancel_print_portal", Kind::Task,
         no_args([](const Context&) { return external::cancel_print_portal_command(); })},
        // --- end of external programs

        // --- sharing
        // Every sharing command waits on the network, the disk or the office book.
        {"share_status", Kind::Blocking,
         no_args([](const Context& c) { return sharing::share_status_command(c); }), JoinFailure::ShareInternal},
        {"share_execute", Kind::Blocking,
         with_args<share::CommandArg>({"command"},
                                      [](const Context& c, share::CommandArg command) {
                                          // CommandArg is read from JSON first, so a malformed
                                          // command is refused without reaching the controller.
                                          // Like the other sharing rows, this one names
                                          // ShareInternal: an unexpected failure then reaches the
                                          // page as a sharing failure with a key, the same shape
                                          // as an ordinary refusal, and not as a bare "Task
                                          // failed" text.
                                          return sharing::share_execute_command(c, command);
                                      }),
         JoinFailure::ShareInternal},
        {"share_connect", Kind::Blocking,
         with_args<S, S, S>({"fingerprint", "login", "password"},
                            [](const Context& c, S fingerprint, S login, S password) {
                                // Three required texts in a row: the order of keys, parameters and
                                // forwarded arguments must agree, since a login exchanged with a
                                // password would still compile.
                                return sharing::share_connect_command(c, fingerprint, login, password);
                            }),
         JoinFailure::ShareInternal},
        {"share_disconnect", Kind::Blocking,
         no_args([](const Context& c) { return sharing::share_disconnect_command(c); }), JoinFailure::ShareInternal},
        {"share_nearby", Kind::Blocking, no_args([](const Context& c) { return sharing::share_nearby_command(c); }),
         JoinFailure::ShareInternal},
        {"share_pair", Kind::Blocking,
         with_args<share::NearbyHost, S>({"host", "code"},
                                         [](const Context& c, share::NearbyHost host, S code) {
                                             // The host is given as a whole record here, while
                                             // share_pair_address takes just an address text. Both
                                             // ways of pairing end in a KnownHost from the
                                             // controller.
                                             return sharing::share_pair_command(c, host, code);
                                         }),
         JoinFailure::ShareInternal},
        {"share_pair_address", Kind::Blocking,
         with_args<S, S>({"address", "code"},
                         [](const Context& c, S address, S code) {
                             // The address is passed as typed; taking it apart and refusing a bad
                             // one is left to the code behind it.
                             return sharing::share_pair_address_command(c, address, code);
                         }),
         JoinFailure::ShareInternal},
        {"share_forget_host", Kind::Blocking,
         with_args<S>({"fingerprint"},
                      [](const Context& c, S fingerprint) { return sharing::share_forget_host_command(c, fingerprint); }),
         JoinFailure::ShareInternal},
        {"share_set_library", Kind::Blocking,
         with_args<std::optional<Path>>({"folder"},
                                        [](const Context& c, std::optional<Path> folder) {
                                            // The folder is read as a Path for the NUL check and
                                            // then unwrapped, because the command takes text. An
                                            // absent or null "folder" arrives as no value at all,
                                            // which is different from an empty text.
                                            return sharing::share_set_library_command(c, text_of(folder));
                                        }),
         JoinFailure::ShareInternal},
        {"share_set_office_name", Kind::Blocking,
         with_args<S>({"name"}, [](const Context& c, S name) { return sharing::share_set_office_name_command(c, name); }),
         JoinFailure::ShareInternal},
        {"share_add_person", Kind::Blocking,
         with_args<S, S, share::RoleArg, S>(
             {"login", "displayName", "role", "password"},
             [](const Context& c, S login, S display_name, share::RoleArg role, S password) {
                 // RoleArg is the form that can be read from JSON; the command takes the plain
                 // role inside it. A role that cannot be read refuses the call before anyone is
                 // added.
                 return sharing::share_add_person_command(c, login, display_name, role.role, password);
             }),
         JoinFailure::ShareInternal},
        {"share_update_person", Kind::Blocking,
         with_args<std::int64_t, sharing::PersonChange>(
             {"id", "change"},
             [](const Context& c, std::int64_t id, sharing::PersonChange change) {
                 // "change" is required, but its fields are optional one by one. A change that
                 // carries only `suspended` leaves display name, role and password empty, and only
                 // fields that are present are applied.
                 return sharing::share_update_person_command(c, id, change);
             }),
         JoinFailure::ShareInternal},
        {"share_remove_person", Kind::Blocking,
         with_args<std::int64_t>({"id"},
                                 [](const Context& c, std::int64_t id) { return sharing::share_remove_person_command(c, id); }),
         JoinFailure::ShareInternal},
        {"share_revoke_device", Kind::Blocking,
         with_args<std::int64_t>({"id"},
                                 [](const Context& c, std::int64_t id) { return sharing::share_revoke_device_command(c, id); }),
         JoinFailure::ShareInternal},
        {"share_start", Kind::Blocking, no_args([](const Context& c) { return sharing::share_start_command(c); }),
         JoinFailure::ShareInternal},
        {"share_stop", Kind::Blocking, no_args([](const Context& c) { return sharing::share_stop_command(c); }),
         JoinFailure::ShareInternal},
        {"share_start_afresh", Kind::Blocking,
         no_args([](const Context& c) { return sharing::share_start_afresh_command(c); }), JoinFailure::ShareInternal},
        {"share_begin_pairing", Kind::Blocking,
         no_args([](const Context& c) { return sharing::share_begin_pairing_command(c); }), JoinFailure::ShareInternal},
        {"share_cancel_pairing", Kind::Blocking,
         no_args([](const Context& c) { return sharing::share_cancel_pairing_command(c); }),
         JoinFailure::ShareInternal},
        // --- end of sharing
    };
    // Each call builds the whole table anew and gives it to the caller. Since the rows look up the
    // state when a command runs, the table can be made before the mark session or the sharing
    // controller is in place.
    return table;
}

}  // namespace brevane::shell
