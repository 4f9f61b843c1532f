// A private place for each test: its own temporary folder (TMPDIR), a folder of fake
// programs, and the lookups reset before and after.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/process.hpp"
#include "src/external/lookup.hpp"

namespace brevane::external::testing {

namespace fs = std::filesystem;

class Sandbox : public ::testing::Test {
protected:
    void SetUp() override {
        auto dir = files::TempDir::create("external_test");
        ASSERT_TRUE(dir.has_value());
        root_.emplace(std::move(*dir));
        tmp = root_->path() / "tmp";
        bin = root_->path() / "bin";
        fs::create_directories(tmp);
        fs::create_directories(bin);
        saved_path_ = getenv_or("PATH");
        saved_tmpdir_ = getenv_or("TMPDIR");
        ::setenv("TMPDIR", tmp.c_str(), 1);
        reset_lookup_for_testing();
        // Nothing beside the test binary, and no Flatpak application prefix.
        set_lookup_places({.executable = root_->path() / "exe" / "bin" / "prog",
                           .app_prefix = root_->path() / "app",
                           .flatpak_info = root_->path() / "flatpak-info"});
    }

    void TearDown() override {
        restore("PATH", saved_path_);
        restore("TMPDIR", saved_tmpdir_);
        reset_lookup_for_testing();
        root_.reset();
    }

    // Only the fake programs are found by bare name.
    void only_fakes_on_path() { ::setenv("PATH", bin.c_str(), 1); }
    // The fake programs first, then the system's.
    void fakes_before_system() { ::setenv("PATH", (bin.string() + ":" + saved_path_.value_or("/usr/bin:/bin")).c_str(), 1); }

    // A shell script run as a program (the script body, without the "#!" line).
    static void write_script(const fs::path& p, const std::string& body) {
        fs::create_directories(p.parent_path());
        ASSERT_TRUE(files::write_atomic(p, "#!/bin/sh\n" + body + "\n", {.flush = false}).has_value());
        fs::permissions(p, fs::perms::owner_all);
    }
    void fake(const std::string& name, const std::string& body) { write_script(bin / name, body); }

    fs::path root() const { return root_->path(); }

    std::vector<fs::path> leftovers() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(tmp)) out.push_back(e.path());
        return out;
    }

    fs::path tmp, bin;

private:
    static std::optional<std::string> getenv_or(const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& v) {
        if (v) {
            ::setenv(name, v->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

    std::optional<files::TempDir> root_;
    std::optional<std::string> saved_path_, saved_tmpdir_;
};

// Runs a program the test needs (Ghostscript, qpdf) and fails the test when it fails.
inline std::string must_run(const std::vector<std::string>& argv, const process::Options& o = {}) {
    auto r = process::run(argv, o);
    EXPECT_TRUE(r.has_value()) << argv[0] << ": " << (r ? "" : r.error());
    if (!r) return {};
    EXPECT_TRUE(r->success()) << argv[0] << " failed: " << r->err;
    return r->out;
}

}  // namespace brevane::external::testing
