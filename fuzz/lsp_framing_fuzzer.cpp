// A language server's output stream: Content-Length headers and JSON bodies, read message after
// message until the reader gives up, as the client reads them. The first byte picks the size of
// the read buffer, so that headers and bodies fall across buffer ends in every way.
// clang-format off
#include <utility>  // before Asio: its awaitable.hpp uses std::exchange without including it
// clang-format on

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "fuzz_support.hpp"
#include "lsp/client/transport.hpp"

using namespace larkspindle;
namespace asio = boost::asio;

namespace {

constexpr std::array<std::size_t, 8> kBufferSizes = {1, 2, 3, 5, 16, 64, 1000, 8192};
constexpr int kPipeBytes = 1 << 20;

// A request written back out must read as the same request.
void check_round_trip(const lsp::RequestMessage& request) {
  const auto again = lsp::parse_message(lsp::request_json(request).dump());
  fuzz::check(again.has_value(), "a request written back out does not parse");
  const auto* same = std::get_if<lsp::RequestMessage>(&*again);
  fuzz::check(same && same->id == request.id && same->method == request.method && same->params == request.params,
              "a request changed on its way through the writer");
}

lsp::async::Task<void> read_all(lsp::LspReader& reader) {
  for (;;) {
    auto message = co_await reader.receive();
    if (!message) co_return;
    if (const auto* request = std::get_if<lsp::RequestMessage>(&*message)) check_round_trip(*request);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const auto [selector, rest] = fuzz::select(bytes, size);
  if (rest.size() > static_cast<std::size_t>(kPipeBytes)) return -1;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) fuzz::fail("no pipe");
  // The whole stream fits into the pipe, so it is written before the reader starts.
  if (::fcntl(ends[1], F_SETPIPE_SZ, kPipeBytes) < kPipeBytes) fuzz::fail("cannot grow the pipe");
  for (std::string_view left = rest; !left.empty();) {
    const ssize_t put = ::write(ends[1], left.data(), left.size());
    if (put <= 0) fuzz::fail("cannot fill the pipe");
    left.remove_prefix(static_cast<std::size_t>(put));
  }
  ::close(ends[1]);

  asio::io_context context;
  lsp::LspReader reader(asio::posix::stream_descriptor(context, ends[0]), kBufferSizes[selector % kBufferSizes.size()]);
  asio::co_spawn(context, read_all(reader), [](std::exception_ptr thrown) {
    if (!thrown) return;
    try {
      std::rethrow_exception(thrown);
    } catch (const std::exception& e) {
      fuzz::fail(std::string("the reader threw: ") + e.what());
    }
  });
  context.run();
  return 0;
}
