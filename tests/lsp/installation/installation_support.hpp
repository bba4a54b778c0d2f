// Helpers of the installation tests: archives made by make_archive.py, a sentinel folder that no
// extraction may touch, file modes.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lsp/manager/prerequisites.hpp"
#include "support/loopback_server.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace larkspindle::lsp::installation::testing {

namespace fs = std::filesystem;
namespace t = larkspindle::testing;

inline fs::path helper(std::string_view name) { return t::source_dir() / "tests/lsp/installation" / name; }

// Writes archive KIND to `out`; hostile kinds aim at `outside`.
inline void make_archive(const std::string& kind, const fs::path& out, const fs::path& outside = "/nonexistent") {
  const auto result =
      t::run_process({"/usr/bin/python3", helper("make_archive.py").string(), kind, out.string(), outside.string()});
  ASSERT_EQ(result.status, 0) << kind << ": " << result.err;
}

inline unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Everything under a folder: "path type mode [content or link text]" per entry, sorted.
inline std::vector<std::string> snapshot(const fs::path& root) {
  std::vector<std::string> lines;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const auto& path = it->path();
    std::string line = fs::relative(path, root).string() + " " + std::to_string(mode_of(path));
    if (it->is_symlink()) {
      line += " -> " + fs::read_symlink(path).string();
    } else if (it->is_regular_file()) {
      line += " " + t::read_file(path);
    }
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A destination folder and, beside it, a sentinel folder holding one file.
struct Workspace {
  Workspace() {
    fs::create_directories(destination);
    root.write("outside/secret", "secret\n");
    before = snapshot(outside);
  }
  void expect_outside_untouched() const { EXPECT_EQ(snapshot(outside), before); }

  t::TempDir root;
  fs::path destination = root.path() / "dest";
  fs::path outside = root.path() / "outside";
  std::vector<std::string> before;
};

// A CA and a certificate for 127.0.0.1 signed by it, made with openssl once per test binary.
struct TlsFiles {
  fs::path ca;
  fs::path cert;
  fs::path key;
};
inline const TlsFiles& tls_files() {
  static const t::TempDir dir;
  static const TlsFiles files = [] {
    const auto& d = dir.path();
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const auto made = t::run_shell("cd " + d.string() + " && openssl req -x509" + ec +
                                   " -keyout ca.key -out ca.pem -days 2 -subj /CN=larkspindle-test-ca 2>&1 &&"
                                   " openssl req" +
                                   ec +
                                   " -keyout srv.key -out srv.csr -subj /CN=127.0.0.1 2>&1 &&"
                                   " printf 'subjectAltName=IP:127.0.0.1' > san.ext &&"
                                   " openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
                                   " -out srv.pem -days 2 -extfile san.ext 2>&1");
    EXPECT_EQ(made.status, 0) << made.out;
    return TlsFiles{d / "ca.pem", d / "srv.pem", d / "srv.key"};
  }();
  return files;
}

// install_server.py serving `root` on loopback for one test, over HTTPS when asked.
class TestServer {
 public:
  explicit TestServer(const fs::path& root, bool tls = false)
      : tls_(tls),
        server_(helper("install_server.py"), root,
                tls ? std::vector<std::string>{"--cert", tls_files().cert.string(), "--key", tls_files().key.string()}
                    : std::vector<std::string>{}) {}

  std::string url(std::string_view path = "") const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(server_.port()) + std::string(path);
  }
  // "METHOD PATH USER-AGENT" per request so far.
  std::vector<std::string> requests() const { return server_.requests(); }

 private:
  bool tls_;
  t::LoopbackServer server_;
};

// The test CA trusted by every installer request while it lives.
struct TrustTestCa {
  larkspindle::testing::ScopedEnv ca{"LARKSPINDLE_LSP_CA_FILE", tls_files().ca.string()};
};

inline std::string sha256_of(const fs::path& file) {
  return t::run_process({"/usr/bin/sha256sum", file.string()}).out.substr(0, 64);
}

// The pinned pyright package folder of the test-only npm packages.
inline fs::path pinned_pyright() { return t::source_dir() / "third_party/test/node_modules/pyright"; }

// The pinned pyright tree packed once per test binary: with GNU tar, and with Python's zipfile
// (file modes recorded), both holding the folder "pyright".
struct PyrightArchives {
  fs::path tar_gz;
  fs::path zip;
};
inline const PyrightArchives& pyright_archives() {
  static const t::TempDir dir;
  static const PyrightArchives archives = [] {
    PyrightArchives made{dir.path() / "pyright.tar.gz", dir.path() / "pyright.zip"};
    const auto tar =
        t::run_process({"tar", "-czf", made.tar_gz.string(), "-C", pinned_pyright().parent_path().string(), "pyright"});
    EXPECT_EQ(tar.status, 0) << tar.err;
    make_archive("zip-tree", made.zip, pinned_pyright());
    return made;
  }();
  return archives;
}

// Whether the unpacked folder equals the pinned tree, file for file (diff -r).
inline bool same_tree(const fs::path& a, const fs::path& b) {
  return t::run_process({"diff", "-r", a.string(), b.string()}).status == 0;
}

// A loopback npm registry serving the pinned pyright and typescript-language-server packages, with
// npm pointed at it (and at a private cache) while it lives; the mirror is a closed port.
class NpmRegistry {
 public:
  static bool usable() {
    return find_on_path("npm") && find_on_path("node") &&
           fs::exists(pinned_pyright().parent_path() / "typescript-language-server");
  }
  NpmRegistry() {
    const auto made = t::run_process({"/usr/bin/python3", helper("make_registry.py").string(), root_.path().string(),
                                      server_.url(), pinned_pyright().string(),
                                      (pinned_pyright().parent_path() / "typescript-language-server").string()});
    EXPECT_EQ(made.status, 0) << made.err;
  }
  const TestServer& server() const { return server_; }

 private:
  t::TempDir root_;
  TestServer server_{root_.path()};
  t::TempDir cache_;
  larkspindle::testing::ScopedEnv registry_{"npm_config_registry", server_.url() + "/"};
  larkspindle::testing::ScopedEnv cache_env_{"npm_config_cache", cache_.path().string()};
  larkspindle::testing::ScopedEnv notifier_{"npm_config_update_notifier", "false"};
  larkspindle::testing::ScopedEnv audit_{"npm_config_audit", "false"};
  larkspindle::testing::ScopedEnv fund_{"npm_config_fund", "false"};
  larkspindle::testing::ScopedEnv mirror_{"LARKSPINDLE_LSP_MIRROR_URL", "http://127.0.0.1:9"};
};

}  // namespace larkspindle::lsp::installation::testing
