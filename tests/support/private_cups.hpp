// A CUPS server of our own on a socket in the test's folder, with file printers. cupsd
// will not run jobs as root, so its jobs run as lp and the folder is open to lp.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "base/process.hpp"
#include "tests/support/dbus_session.hpp"

namespace brevane::testing {

// Runs a separate cupsd for a test and points this process's CUPS clients at it. start() writes
// the configuration, launches the daemon through Child, sets CUPS_SERVER to its socket and waits
// until lpstat reports it running. Queues are added after that, since lpadmin finds the server
// through the same variable. stop(), which the destructor also calls, ends the daemon and restores
// the variable. The environment belongs to the whole process, so instances that overlap must be
// stopped in reverse order of starting.
class PrivateCups {
public:
    // The model name lpadmin takes with -m; start() checks for the same PPD by its path under
    // /usr/share/ppd.
    static constexpr const char* kPpd = "lsb/usr/cupsfilters/Generic-PDF_Printer-PDF.ppd";

    // Empty when the server answers; else why not.
    std::string start(const std::filesystem::path& dir) {
        namespace fs = std::filesystem;
        // Both checks come before any change to disk or environment, so a return here leaves
        // nothing to undo.
        if (!fs::exists("/usr/sbin/cupsd")) return "cupsd is not installed";
        if (!fs::exists("/usr/share/ppd/cupsfilters/Generic-PDF_Printer-PDF.ppd")) return "the PDF printer PPD is missing";
        dir_ = dir;
        for (const char* sub : {"spool", "cache", "state", "log", "tmp", "out"}) fs::create_directories(dir / sub);
        // Jobs run as lp: every folder on the way must let it pass.
        for (fs::path p = dir; !p.empty() && p != p.root_path(); p = p.parent_path()) {
            // For /tmp/a/b this visits /tmp/a/b, /tmp/a and /tmp. Folders that belong to someone
            // else may refuse the change; the error lands in `ec` and the walk goes on.
            std::error_code ec;
            fs::permissions(p, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add, ec);
        }
        const bool root = ::geteuid() == 0;
        if (root) {
            if (passwd* lp = ::getpwnam("lp")) {
                if (::chown((dir / "out").c_str(), lp->pw_uid, lp->pw_gid) != 0) return "cannot hand the output folder to lp";
            }
        }
        std::ofstream(dir / "cupsd.conf") << "Listen " << (dir / "cups.sock").string()
                                          << "\nBrowsing No\nWebInterface No\nDefaultAuthType None\nLogLevel warn\n"
                                             "<Location />\n  Order allow,deny\n  Allow localhost\n</Location>\n"
                                             "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                                             "</Policy>\n";
        std::ofstream files(dir / "cups-files.conf");
        files << "ServerRoot " << dir.string() << "\nRequestRoot " << (dir / "spool").string() << "\nTempDir "
              << (dir / "tmp").string() << "\nCacheDir " << (dir / "cache").string() << "\nStateDir "
              << (dir / "state").string() << "\nAccessLog " << (dir / "log/access_log").string() << "\nErrorLog "
              << (dir / "log/error_log").string() << "\nPageLog " << (dir / "log/page_log").string()
              << "\nFileDevice Yes\nSystemGroup lpadmin root\n";
        // Only root can switch to another user; otherwise jobs run as the user who runs the test.
        if (root) files << "User lp\nGroup lp\n";
        // Closed by hand because this named stream would otherwise keep buffered text until the
        // function returns, after cupsd has read the file.
        files.close();
        // -f keeps cupsd in the foreground, so Child holds the pid of the server itself.
        if (!cupsd_.start({"/usr/sbin/cupsd", "-f", "-c", (dir / "cupsd.conf").string(), "-s",
                           (dir / "cups-files.conf").string()},
                          {}, dir / "cupsd.log"))
            return "cupsd did not start";
        const char* old = std::getenv("CUPS_SERVER");
        saved_ = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("CUPS_SERVER", (dir / "cups.sock").c_str(), 1);
        // From here on stop() must restore CUPS_SERVER, even if the wait below fails.
        active_ = true;
        // Up to 200 rounds with 50 ms pauses, so at least ten seconds before giving up. The socket
        // can exist before the server answers, so lpstat decides.
        for (int i = 0; i < 200; ++i) {
            if (fs::exists(dir / "cups.sock")) {
                auto r = process::run({"lpstat", "-r"});
                if (r && r->out.find("is running") != std::string::npos) return "";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "cupsd does not answer";
    }

    // A queue that writes its jobs to out/<name>.pdf.
    bool add_queue(const std::string& name, const std::string& description) const {
        // After -p, the -E option enables the queue and lets it accept jobs; placed first it would
        // ask for encryption. The file: device works because the configuration sets FileDevice.
        auto r = process::run({"lpadmin", "-p", name, "-E", "-v", "file://" + (dir_ / "out" / (name + ".pdf")).string(),
                               "-m", kPpd, "-D", description});
        return r && r->success();
    }
    bool set_default(const std::string& name) const {
        auto r = process::run({"lpadmin", "-d", name});
        return r && r->success();
    }
    std::filesystem::path output(const std::string& name) const { return dir_ / "out" / (name + ".pdf"); }
    // The server keeps a byte-identical copy of each job's document.
    std::filesystem::path spooled(int job) const {
        char name[32];
        // The job number is padded to five digits: job 7 gives d00007-001.
        std::snprintf(name, sizeof name, "d%05d-001", job);
        return dir_ / "spool" / name;
    }

    void stop() {
        cupsd_.stop();
        // Unless start() got as far as changing CUPS_SERVER there is nothing to restore, and a
        // second call must not overwrite a value set since.
        if (!active_) return;
        if (saved_) {
            ::setenv("CUPS_SERVER", saved_->c_str(), 1);
        } else {
            ::unsetenv("CUPS_SERVER");
        }
        active_ = false;
    }
    ~PrivateCups() { stop(); }

private:
    std::filesystem::path dir_;
    Child cupsd_;
    std::optional<std::string> saved_;
    bool active_ = false;
};

}  // namespace brevane::testing
