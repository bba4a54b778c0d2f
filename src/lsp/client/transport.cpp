/*
 * Turns a language server's byte stream into messages and back. receive collects header lines
 * through read_line until a blank one, has the length parsed out and checked, then lets read_body
 * gather that many bytes before the text is checked as UTF-8 and parsed. Both helpers draw on one
 * buffer, so bytes that arrive past the end of a header or body wait there for the next step or
 * message. An end of stream between messages is told apart from one inside a message.
 */
#include "lsp/client/transport.hpp"

#include <fmt/format.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cstring>

#include "core/utils/utf8.hpp"

namespace larkspindle::lsp {

namespace asio = boost::asio;

LspReader::LspReader(asio::posix::stream_descriptor stream, std::size_t buffer_size)
    : stream_(std::move(stream)), buffer_(buffer_size) {
  body_.reserve(8192);
}

// Call it only once the buffer is used up: it restarts at 0 and overwrites what is there. On an
// error the count is 0, so the buffer stays empty.
async::Task<std::size_t> LspReader::fill(boost::system::error_code& ec) {
  begin_ = 0;
  end_ = co_await stream_.async_read_some(asio::buffer(buffer_), asio::redirect_error(asio::use_awaitable, ec));
  co_return end_;
}

async::Task<LspResult<bool>> LspReader::read_line(std::string& line) {
  bool any = false;
  for (;;) {
    if (begin_ == end_) {
      boost::system::error_code ec;
      co_await fill(ec);
      // Bytes read before the end count as a line without a line feed; the next call then finds
      // nothing and returns false, which receive reports as a header cut short.
      if (ec == asio::error::eof) co_return any;
      if (ec) co_return std::unexpected(LspError::transport(fmt::format("Failed to read header: {}", ec.message())));
    }
    const char* start = buffer_.data() + begin_;
    const auto* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
    const std::size_t take = newline ? std::size_t(newline - start) + 1 : end_ - begin_;
    line.append(start, take);
    begin_ += take;
    any = true;
    if (newline) co_return true;
    if (line.size() > kMaxHeaderLine) {
      co_return std::unexpected(LspError::protocol(fmt::format("Header line longer than {} bytes", kMaxHeaderLine)));
    }
  }
}

async::Task<LspResult<void>> LspReader::read_body(std::size_t length) {
  body_.resize(length);
  std::size_t have = std::min(length, end_ - begin_);
  std::memcpy(body_.data(), buffer_.data() + begin_, have);
  begin_ += have;
  while (have < length) {
    boost::system::error_code ec;
    std::size_t got = 0;
    // A remainder at least as large as the buffer goes straight into body_, saving a copy. The
    // buffer is empty by now, so order is kept. With 8192 bytes, a 20000-byte body with 100
    // already buffered reads directly until fewer than 8192 are missing.
    if (length - have >= buffer_.size()) {
      got = co_await stream_.async_read_some(asio::buffer(body_.data() + have, length - have),
                                             asio::redirect_error(asio::use_awaitable, ec));
    } else {
      co_await fill(ec);
      got = std::min(length - have, end_);
      std::memcpy(body_.data() + have, buffer_.data(), got);
      begin_ = got;
    }
    if (ec == asio::error::eof) {
      co_return std::unexpected(
          LspError::transport(fmt::format("Connection closed after {} of {} bytes", have, length)));
    }
    if (ec) co_return std::unexpected(LspError::transport(fmt::format("Failed to read content: {}", ec.message())));
    have += got;
  }
  co_return LspResult<void>{};
}

async::Task<LspResult<InboundMessage>> LspReader::receive() {
  std::string header;
  for (;;) {
    std::string line;
    auto read = co_await read_line(line);
    if (!read) co_return std::unexpected(std::move(read.error()));
    if (!*read) {
      if (header.empty()) co_return std::unexpected(LspError::server_closed());
      co_return std::unexpected(LspError::transport("Connection closed midway through a message header"));
    }
    if (line == "\n" || line == "\r\n") break;
    header += line;
    // read_line bounds one line; this bounds their sum, as many short lines would also grow
    // without end.
    if (header.size() > kMaxHeaderLine) {
      co_return std::unexpected(LspError::protocol(fmt::format("Header block longer than {} bytes", kMaxHeaderLine)));
    }
  }
  auto length = parse_headers(utils::to_valid_utf8(header));
  if (!length) co_return std::unexpected(std::move(length.error()));
  // Must come before read_body, which allocates the announced length at once.
  if (*length > kMaxContentLength) {
    co_return std::unexpected(
        LspError::protocol(fmt::format("Message too large: {} bytes (max {})", *length, kMaxContentLength)));
  }
  if (auto body = co_await read_body(*length); !body) co_return std::unexpected(std::move(body.error()));
  const std::string_view body(body_.data(), body_.size());
  if (auto fault = utf8_error_text(body)) {
    co_return std::unexpected(LspError::protocol(fmt::format("Invalid UTF-8 in content: {}", *fault)));
  }
  co_return parse_message(body);
}

async::Task<LspResult<void>> LspWriter::send(const Json& value) {
  std::string body;
  try {
    body = value.dump();
  } catch (const Json::exception& e) {
    co_return std::unexpected(LspError::json(json_error_text(e.what(), 0, 0)));
  }
  // The length counts bytes, not characters. The write below may take several partial writes, so a
  // second send must not start before this one ends, or the frames would mix.
  std::string frame = fmt::format("Content-Length: {}\r\n\r\n", body.size());
  frame += body;
  boost::system::error_code ec;
  co_await asio::async_write(stream_, asio::buffer(frame), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(LspError::transport(fmt::format("Failed to write: {}", ec.message())));
  co_return LspResult<void>{};
}

}  // namespace larkspindle::lsp
