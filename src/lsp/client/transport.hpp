// Content-Length framing over a server's standard output (LspReader) and input (LspWriter).
#pragma once

#include <boost/asio/posix/stream_descriptor.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "lsp/client/async.hpp"
#include "lsp/client/protocol.hpp"

namespace larkspindle::lsp {

// The longest header line accepted; real headers are a few dozen bytes, and without a bound a
// server that never sends a line feed would make the reader buffer without end.
inline constexpr std::size_t kMaxHeaderLine = 64 * 1024;

class LspReader {
 public:
  explicit LspReader(boost::asio::posix::stream_descriptor stream, std::size_t buffer_size = 8192);

  // Reads exactly one framed message. After an error the stream position is unspecified and the
  // reader is not used again.
  async::Task<LspResult<InboundMessage>> receive();

 private:
  // Appends bytes up to and including the next line feed (or to the end of the stream) to `line`.
  // False at the end of the stream with nothing read.
  async::Task<LspResult<bool>> read_line(std::string& line);
  async::Task<LspResult<void>> read_body(std::size_t length);
  async::Task<std::size_t> fill(boost::system::error_code& ec);

  boost::asio::posix::stream_descriptor stream_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // unread bytes are buffer_[begin_, end_)
  std::size_t end_ = 0;
  std::vector<char> body_;  // reused; grows to the largest body seen
};

class LspWriter {
 public:
  explicit LspWriter(boost::asio::posix::stream_descriptor stream) : stream_(std::move(stream)) {}

  // Writes header and compact JSON body in one go.
  async::Task<LspResult<void>> send(const Json& value);

 private:
  boost::asio::posix::stream_descriptor stream_;
};

}  // namespace larkspindle::lsp
