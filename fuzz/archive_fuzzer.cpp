// Unpacking a downloaded server into its folder. The first byte picks the form: a ZIP archive, a
// tar stream that the harness compresses itself (so the fuzzer works on tar headers, not on
// deflate), a tar.gz file as it is, or a single gzip file. After every input the harness checks
// that nothing appeared or changed beside the destination: the archive's own folder, a folder
// with a planted file next to the destination, the working folder, and the two folders above
// them, so that an entry climbing out by a few levels is seen too.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "fuzz_support.hpp"
#include "lsp/installation/archive.hpp"

using namespace larkspindle;
namespace fs = std::filesystem;

namespace {

// No single file may grow past this: a small archive can describe a huge one.
constexpr rlim_t kMaxWrittenFile = 4 << 20;
constexpr std::string_view kPlanted = "planted before the extraction\n";

fs::path base;  // holds up2/up1/, and nothing else
fs::path root;  // base/up2/up1: holds in/, dest/, outside/ and cwd/, and nothing else

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.insert(it->path().filename().string());
  }
  return names;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string gzip(std::string_view bytes) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) fuzz::fail("no zlib");
  std::string out(deflateBound(&stream, bytes.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) fuzz::fail("gzip did not finish");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

void reset_folder(const fs::path& folder) {
  fs::remove_all(folder);
  fs::create_directory(folder);
}

void check_nothing_outside(const fs::path& archive) {
  fuzz::check(names_in(base) == std::set<std::string>{"up2"}, "an entry landed two folders above dest/");
  fuzz::check(names_in(base / "up2") == std::set<std::string>{"up1"}, "an entry landed in the folder above dest/");
  fuzz::check(names_in(root) == std::set<std::string>{"cwd", "dest", "in", "outside"}, "an entry landed beside dest/");
  fuzz::check(names_in(root / "in") == std::set<std::string>{archive.filename().string()},
              "an entry landed beside the archive");
  fuzz::check(names_in(root / "outside") == std::set<std::string>{"planted"}, "an entry landed in outside/");
  fuzz::check(fs::is_regular_file(fs::symlink_status(root / "outside" / "planted")) &&
                  read_file(root / "outside" / "planted") == kPlanted,
              "the planted file outside dest/ was changed");
  fuzz::check(names_in(root / "cwd").empty(), "an entry landed in the working folder");
}

void remove_base() { fs::remove_all(base); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  std::string folder = (fs::temp_directory_path() / "larkspindle-fuzz-archive-XXXXXX").string();
  if (!::mkdtemp(folder.data())) fuzz::fail("no temporary folder");
  base = folder;
  root = base / "up2" / "up1";
  for (const char* name : {"in", "dest", "outside", "cwd"}) fs::create_directories(root / name);
  std::ofstream(root / "outside" / "planted", std::ios::binary) << kPlanted;
  fs::current_path(root / "cwd");
  std::atexit(remove_base);
  const rlimit limit{kMaxWrittenFile, kMaxWrittenFile};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  // A file over the limit fails to write instead of ending the process. Set here, not at start-up:
  // libFuzzer puts in its own handler after LLVMFuzzerInitialize and counts the signal as a crash.
  std::signal(SIGXFSZ, SIG_IGN);
  const auto [selector, rest] = fuzz::select(bytes, size);
  const int form = selector % 4;
  const fs::path archive = root / "in" / (form == 0 ? "server.zip" : form == 3 ? "server.gz" : "server.tar.gz");
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    const std::string packed = form == 1 ? gzip(rest) : std::string(rest);
    out.write(packed.data(), static_cast<std::streamsize>(packed.size()));
  }
  const fs::path dest = root / "dest";
  switch (form) {
    case 0:
      (void)lsp::installation::extract_zip(archive, dest);
      break;
    case 1:
    case 2:
      (void)lsp::installation::extract_tar_gz(archive, dest);
      break;
    default:
      (void)lsp::installation::extract_gz(archive, dest);
      break;
  }
  check_nothing_outside(archive);
  fs::remove(archive);
  reset_folder(dest);
  return 0;
}
