/*
 * Fetches a JSON manifest over HTTPS, compares its version with the running one and builds the
 * answer for the front end. check_for_updates answers at once inside a Flatpak; otherwise it takes
 * settings_from_environment and runs check. check downloads through libcurl into a size-limited
 * Body, turns transport, status and parse failures into texts, and fills the result with help from
 * is_newer_version and installed_via_korrimund_repo. Nothing is downloaded beyond the manifest or
 * installed.
 */
#include "src/shell/update_check.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

#include "base/files.hpp"
#include "base/text.hpp"
#include "src/shell/file_commands.hpp"

namespace brevane::shell::update_check {

namespace fs = std::filesystem;

namespace {

// An unlisted code gives an empty phrase, and check then reports the number alone, as in "Server
// returned error: 418".
std::string_view reason_phrase(long code) {
    switch (code) {
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 408: return "Request Timeout";
        case 410: return "Gone";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "";
    }
}

struct Body {
    std::string bytes;
    bool too_large = false;
};

// libcurl write callback, called once per received chunk. Returning fewer bytes than were offered
// makes the transfer fail, and too_large lets check tell that apart from a network error. A body
// of exactly kMaxManifestBytes is still accepted.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    const size_t n = size * count;
    if (body->bytes.size() + n > kMaxManifestBytes) {
        body->too_large = true;
        return 0;  // ends the transfer
    }
    body->bytes.append(data, n);
    return n;
}

bool is_https(std::string_view url) {
    if (url.size() < 8) return false;
    std::string scheme(url.substr(0, 8));
    for (char& c : scheme)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return scheme == "https://";
}

// Has the same keys as check's result, so the front end reads both alike. The latest version is
// given as the current one because no request is made.
json::Value managed_elsewhere() {
    return json::object({{"current_version", kAppVersion},
                         {"latest_version", kAppVersion},
                         {"update_available", false},
                         {"download_url", ""},
                         {"notes", nullptr},
                         {"managed_externally", true},
                         {"is_linux", true},
                         {"via_repo", false}});
}

struct Easy {
    CURL* handle = curl_easy_init();
    ~Easy() {
        if (handle) curl_easy_cleanup(handle);
    }
};

}  // namespace

Settings settings_from_environment() {
    Settings s;
    const char* url = std::getenv("BREVANE_UPDATE_URL");
    // An empty variable counts as unset, here and for the CA file.
    s.url = url && url[0] ? url : std::string(kDefaultManifestUrl);
    const char* ca = std::getenv("BREVANE_UPDATE_CA");
    if (ca && ca[0]) s.ca_file = ca;
    s.source_lists = {"/etc/apt/sources.list"};
    s.source_folders = {"/etc/apt/sources.list.d", "/etc/yum.repos.d"};
    return s;
}

// Each piece between dots gives one number from its leading digits, and a piece without any gives
// 0. "1.10.0-rc1" becomes 1, 10, 0; "1..2" becomes 1, 0, 2; an empty string becomes a single 0, so
// the result is never empty.
std::vector<std::uint64_t> version_parts(std::string_view version) {
    std::vector<std::uint64_t> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = version.find('.', start);
        std::string_view piece = version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        std::uint64_t value = 0;
        bool overflow = false;
        for (char c : piece) {
            if (c < '0' || c > '9') break;
            const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
            // Tests before multiplying, since unsigned arithmetic would wrap silently. With value
            // 1844674407370955161 a digit of 5 still fits, giving exactly UINT64_MAX, while 6
            // overflows. The whole piece then counts as 0.
            if (value > (UINT64_MAX - digit) / 10) {
                overflow = true;
                break;
            }
            value = value * 10 + digit;
        }
        parts.push_back(overflow ? 0 : value);
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

// Compares numerically, so "v1.10.0" is newer than "1.9.3" although it sorts lower as text.
// "1.2.0" is newer than "1.2", and "2.0.0-beta" equals "2.0.0" because suffixes are dropped.
bool is_newer_version(std::string_view current, std::string_view latest) {
    auto prepare = [](std::string_view v) {
        std::string_view t = text::is_valid_utf8(v) ? text::trim(v) : v;
        while (!t.empty() && (t.front() == 'v' || t.front() == 'V')) t.remove_prefix(1);
        return t;
    };
    // Lexicographic order with "a prefix is older" is exactly vector comparison.
    return version_parts(prepare(latest)) > version_parts(prepare(current));
}

// Searches the package source files for the repository's name, ignoring case, and stops at the
// first match. Missing folders, unreadable files and files that are not UTF-8 are passed over, so
// a failure reads as not installed from the repository.
bool installed_via_korrimund_repo(const Settings& settings) {
    if (is_flatpak()) return false;
    std::vector<fs::path> candidates = settings.source_lists;
    for (const auto& folder : settings.source_folders) {
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            candidates.push_back(it->path());
        }
    }
    for (const auto& file : candidates) {
        auto content = files::read_all(file);
        if (!content || !text::is_valid_utf8(*content)) continue;
        if (text::to_lower(*content).find("korrimund") != std::string::npos) return true;
    }
    return false;
}

std::expected<json::Value, std::string> check(const Settings& settings) {
    static std::once_flag global;
    // libcurl's global setup has to come before the first handle, and call_once keeps simultaneous
    // checks from running it twice.
    std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    Easy easy;
    if (easy.handle == nullptr) return std::unexpected(std::string("Failed to create HTTP client: no handle"));
    CURL* h = easy.handle;
    char error[CURL_ERROR_SIZE] = {0};
    Body body;
    const std::string agent = std::string("Brevane/") + kAppVersion;
    curl_easy_setopt(h, CURLOPT_URL, settings.url.c_str());
    curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.time_limit.count()));
    // Keeps libcurl from using signals for timeouts, which would be unsuitable in a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    // Only https, also after a redirect; certificates are always verified.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (settings.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, settings.ca_file->c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);

    CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
        // Looked at first because libcurl would describe the aborted transfer only as a write
        // error.
        if (body.too_large)
            return std::unexpected("Failed to read response: the response is larger than " +
                                   std::to_string(kMaxManifestBytes) + " bytes");
        // The buffer holds libcurl's detailed message when there is one; otherwise the general
        // text for the code is used.
        std::string what = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
        return std::unexpected("Failed to check for updates: " + what);
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // libcurl reports HTTP errors as successful transfers, so the status needs its own check.
    // After redirects it is the status of the last response.
    if (status < 200 || status > 299) {
        std::string text = std::to_string(status);
        if (auto reason = reason_phrase(status); !reason.empty()) text += " " + std::string(reason);
        return std::unexpected("Server returned error: " + text);
    }

    json::ParseOptions options;
    // A key that appears twice in the manifest is not an error; its last value is used.
    options.duplicates = json::Duplicates::LastWins;
    auto manifest = json::parse(text::lossy_utf8(body.bytes), options);
    if (!manifest) return std::unexpected("Unexpected update response: " + manifest.error().text());
    const json::Value* version = manifest->find("version");
    if (version == nullptr || !version->is_string())
        return std::unexpected(std::string("Update manifest is missing a version."));
    const json::Value* url = manifest->find("url");
    // The notice offers this address to open: only ever an https one.
    std::string download = url && url->is_string() && is_https(url->as_string()) ? url->as_string()
                                                                                   : std::string(kProductPage);
    const json::Value* notes = manifest->find("notes");
    // A missing or non-string notes value becomes null and a missing url the product page. Only
    // the version is required.
    return json::object({{"current_version", kAppVersion},
                         {"latest_version", version->as_string()},
                         {"update_available", is_newer_version(kAppVersion, version->as_string())},
                         {"download_url", download},
                         {"notes", notes && notes->is_string() ? *notes : json::Value(nullptr)},
                         {"managed_externally", false},
                         {"is_linux", true},
                         {"via_repo", installed_via_korrimund_repo(settings)}});
}

Outcome check_for_updates() {
    // A Flatpak is updated from outside the program, so no request is sent.
    if (is_flatpak()) return answer(managed_elsewhere());
    auto result = check(settings_from_environment());
    if (!result) return reject(result.error());
    return answer(*result);
}

}  // namespace brevane::shell::update_check
