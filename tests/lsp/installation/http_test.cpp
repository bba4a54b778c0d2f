/*
 * Checks download_file against a loopback server, then verify_checksum and is_remote_plain_http
 * without one. A download test starts with Served, which makes a source tree and a separate output
 * folder, and TestServer, which serves the tree; it then looks at the result, the file at the
 * target or, through Recorder, the progress calls. Together they fix the order of a download:
 * answer, length check, file creation, then the body under a running byte count.
 */
#include "lsp/installation/http.hpp"

#include <gtest/gtest.h>

#include "lsp/installation/installation_support.hpp"

namespace larkspindle::lsp::installation {
namespace {

using namespace testing;

struct Recorder : DownloadProgress {
  void on_progress(std::uint64_t written, std::uint64_t announced) override { calls.emplace_back(written, announced); }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
};

struct Served {
  // 300000 bytes plus the 4 of the end line make the 300004 that the tests expect; the distinct
  // ending makes a lost tail visible.
  Served() { content = root.write("files/server.tar.gz", std::string(300000, 'z') + "end\n"); }
  t::TempDir root;
  t::TempDir out;
  fs::path content;
};

TEST(DownloadFileTest, StreamsAnHttpsBodyTrustedThroughTheCaSettingAndReportsEachChunk) {
  Served s;
  TestServer server(s.root.path(), /*tls=*/true);
  TrustTestCa trust;
  Recorder progress;
  const auto target = s.out.path() / "server.tar.gz";
  const auto result = download_file(server.url("/files/server.tar.gz"), target, &progress);
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(sha256_of(target), sha256_of(s.content));
  ASSERT_FALSE(progress.calls.empty());
  // The total is the same in each call, while the written count may repeat but not fall.
  for (std::size_t i = 0; i < progress.calls.size(); ++i) {
    EXPECT_EQ(progress.calls[i].second, 300004u);
    if (i > 0) {
      EXPECT_GE(progress.calls[i].first, progress.calls[i - 1].first);
    }
  }
  EXPECT_EQ(progress.calls.back().first, 300004u);
  // One entry means one GET, with no request ahead of it to ask for the size.
  EXPECT_EQ(server.requests(), std::vector<std::string>{"GET /files/server.tar.gz larkspindle-lsp-manager"});
}

TEST(DownloadFileTest, AnUntrustedCertificateOrAnUnreachableHostFailsBeforeAnyFile) {
  Served s;
  TestServer server(s.root.path(), /*tls=*/true);
  larkspindle::testing::ScopedEnv no_ca("LARKSPINDLE_LSP_CA_FILE", std::nullopt);
  const auto target = s.out.path() / "f";
  // One address fails on the certificate and the other on connecting; both get the same outer
  // message with one cause below it.
  for (const auto& url : {server.url("/files/server.tar.gz"), std::string("http://127.0.0.1:9/x")}) {
    const auto result = download_file(url, target, nullptr);
    ASSERT_FALSE(result) << url;
    EXPECT_EQ(result.error().message(), "Failed to download from " + url);
    ASSERT_EQ(result.error().causes().size(), 1u);
    EXPECT_FALSE(fs::exists(target));
  }
}

TEST(DownloadFileTest, TheStatusIsNotExaminedAndRedirectsAreFollowed) {
  Served s;
  TestServer server(s.root.path());
  const auto page = s.out.path() / "page";
  // A 404 counts as success and its page is saved, so a caller cannot tell from the result.
  ASSERT_TRUE(download_file(server.url("/status/404"), page, nullptr));
  EXPECT_EQ(t::read_file(page), "<html><body>status 404</body></html>\n");
  const auto moved = s.out.path() / "moved";
  ASSERT_TRUE(download_file(server.url("/redirect/files/server.tar.gz"), moved, nullptr));
  EXPECT_EQ(fs::file_size(moved), 300004u);
}

TEST(DownloadFileTest, AnnouncedLengthsAboveTheCapAreRefusedBeforeTheFileExists) {
  Served s;
  TestServer server(s.root.path());
  const auto target = s.out.path() / "big";
  // The cap is 1024 * 1024 * 1024 = 1073741824, so this announces one byte too many.
  auto result = download_file(server.url("/announce/1073741825"), target, nullptr);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "download too large: 1073741825 bytes (max 1073741824)");
  EXPECT_FALSE(fs::exists(target));
  // Exactly the cap passes the test; the body that never comes is the client's error, the file stays.
  result = download_file(server.url("/announce/1073741824"), target, nullptr);
  ASSERT_FALSE(result);
  // A break in the body is reported bare, without the "Failed to download from" wrapper and its
  // cause.
  EXPECT_TRUE(result.error().causes().empty()) << result.error().chain();
  EXPECT_NE(result.error().message().find("transfer closed"), std::string::npos) << result.error().message();
  EXPECT_TRUE(fs::exists(target));
}

TEST(DownloadFileTest, AnUnannouncedBodyPastTheCapIsCutAndItsFileRemoved) {
  Served s;
  TestServer server(s.root.path());
  Recorder progress;
  const auto target = s.out.path() / "endless";
  const auto result = download_file(server.url("/stream/1073741825"), target, &progress);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "download exceeded 1073741824 bytes mid-stream");
  EXPECT_FALSE(fs::exists(target));
  ASSERT_FALSE(progress.calls.empty());
  // The chunk that would cross the cap is not reported, so the last count stays at or below it.
  EXPECT_LE(progress.calls.back().first, MAX_DOWNLOAD_BYTES);
  for (const auto& call : progress.calls) EXPECT_EQ(call.second, 0u);
}

TEST(DownloadFileTest, AnUnannouncedBodyReportsZeroAsItsTotal) {
  Served s;
  TestServer server(s.root.path());
  Recorder progress;
  const auto target = s.out.path() / "zeros";
  ASSERT_TRUE(download_file(server.url("/stream/3000000"), target, &progress));
  EXPECT_EQ(fs::file_size(target), 3000000u);
  ASSERT_FALSE(progress.calls.empty());
  EXPECT_EQ(progress.calls.back(), std::make_pair(std::uint64_t{3000000}, std::uint64_t{0}));
}

TEST(DownloadFileTest, AMissingTargetFolderIsTheSystemsErrorAfterTheAnswer) {
  Served s;
  TestServer server(s.root.path());
  // download_file does not create parent folders; opening the target fails and the system's text
  // is passed on without a wrapper.
  const auto result = download_file(server.url("/files/server.tar.gz"), s.out.path() / "no/such/file", nullptr);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "No such file or directory (os error 2)");
  EXPECT_TRUE(result.error().causes().empty());
}

TEST(VerifyChecksumTest, ComparesWithSha256sumIgnoringOnlyAsciiCase) {
  t::TempDir dir;
  const auto file = dir.write("a.bin", "some archive bytes\n");
  // The expected value comes from the sha256sum program, independent of the code under test.
  const auto digest = sha256_of(file);
  std::string upper = digest;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(verify_checksum(file, digest));
  EXPECT_TRUE(verify_checksum(file, upper));
  // Nothing is trimmed and no prefix is enough: a trailing space or line break fails, and so do 63
  // of the 64 digits.
  for (const auto& wrong : {digest + " ", digest + "\n", std::string(), digest.substr(0, 63)}) {
    const auto result = verify_checksum(file, wrong);
    ASSERT_FALSE(result) << wrong;
    EXPECT_EQ(result.error().message(), "checksum mismatch: expected " + wrong + ", got " + digest);
  }
  const auto missing = verify_checksum(dir.path() / "none", digest);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Failed to open " + (dir.path() / "none").string() + " for checksum");
  EXPECT_EQ(missing.error().causes().size(), 1u);
}

TEST(PlainHttpTest, OnlyLoopbackHostsMayBeReachedWithoutTls) {
  struct Case {
    std::string url;
    bool refused;
  };
  for (const auto& c : std::vector<Case>{{"http://127.0.0.1:8080/lsp", false},
                                         {"http://127.5.6.7/x", false},
                                         {"http://localhost/x", false},
                                         {"http://[::1]:80/x", false},
                                         {"https://example.com/x", false},
                                         {"http://example.com/x", true},
                                         {"HTTP://example.com/x", true},
                                         {"http://127.0.0.1.example.com/x", true},
                                         {"http://10.0.0.1/x", true}}) {
    EXPECT_EQ(is_remote_plain_http(c.url), c.refused) << c.url;
  }
}

}  // namespace
}  // namespace larkspindle::lsp::installation
