// Times "textDocument/documentSymbol" and "textDocument/hover" through LspClient on one file.
// Usage: lsp_requests SERVER ROOT FILE LINE CHARACTER REPEAT [ARGS...]
// Prints {"documentSymbol": [seconds...], "hover": [seconds...]} like tests/lsp/minimal_client.py.
#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>

#include "lsp/client/conversions.hpp"
#include "lsp/client/requests.hpp"
#include "lsp/client/server.hpp"

using namespace larkspindle::lsp;

int main(int argc, char** argv) {
  if (argc < 7) {
    std::cerr << "usage: lsp_requests SERVER ROOT FILE LINE CHARACTER REPEAT [ARGS...]\n";
    return 2;
  }
  LspServerConfig config;
  config.language_id = "c";
  config.command = argv[1];
  // Everything after REPEAT is passed on to the server's command line unchanged.
  for (int i = 7; i < argc; ++i) config.args.push_back(argv[i]);
  const std::filesystem::path root = argv[2];
  const std::filesystem::path file = argv[3];
  // Line and character go to the server as given, and the protocol counts both from zero: the
  // first line of the file is 0.
  const auto line = static_cast<std::uint32_t>(std::stoul(argv[4]));
  const auto character = static_cast<std::uint32_t>(std::stoul(argv[5]));
  const int repeat = std::stoi(argv[6]);
  std::stringstream text;
  text << std::ifstream(file).rdbuf();

  async::Runtime runtime;
  auto server = runtime.block_on(LspServer::spawn(config, root));
  if (!server) {
    std::cerr << server.error().message() << "\n";
    return 1;
  }
  const auto uri = *path_to_uri(file);
  Json open = {{"textDocument", {{"languageId", "c"}, {"text", text.str()}, {"uri", uri}, {"version", 1}}}};
  // The server must be told of the document, with its full text, before the requests that refer to
  // it by URI. A notification has no answer, so an error here concerns the sending only.
  if (auto opened = runtime.block_on(server->client().notify("textDocument/didOpen", open)); !opened) {
    std::cerr << opened.error().message() << "\n";
    return 1;
  }
  const Json document = {{"textDocument", {{"uri", uri}}}};
  // Hover takes the same document reference plus a position, so it starts as a copy and leaves the
  // other request's parameters untouched.
  Json position = document;
  position["position"] = {{"character", character}, {"line", line}};
  Json timings = {{"documentSymbol", Json::array()}, {"hover", Json::array()}};
  using Clock = std::chrono::steady_clock;
  // Each request waits for its answer before the next is sent, so the two kinds alternate and
  // never overlap. The first symbol request follows the opening directly and may include the
  // server's work on the new file.
  for (int i = 0; i < repeat; ++i) {
    auto start = Clock::now();
    auto symbols = runtime.block_on(
        request<types::DocumentSymbolResponse>(server->client(), "textDocument/documentSymbol", document));
    timings["documentSymbol"].push_back(std::chrono::duration<double>(Clock::now() - start).count());
    start = Clock::now();
    auto hover = runtime.block_on(request<types::Hover>(server->client(), "textDocument/hover", position));
    timings["hover"].push_back(std::chrono::duration<double>(Clock::now() - start).count());
    // Both results are checked after both timings are taken. If the symbols arrived, the failure
    // must be the hover's, which decides whose message is printed. Leaving here prints no timings,
    // so standard output never carries a partial set.
    if (!symbols || !hover) {
      std::cerr << (symbols ? hover.error().message() : symbols.error().message()) << "\n";
      return 1;
    }
  }
  // The timings stand whatever the shutdown says; a server that does not stop cleanly is still named.
  if (auto stopped = runtime.block_on(LspServer::shutdown(std::move(*server))); !stopped)
    std::cerr << "shutdown: " << stopped.error().message() << "\n";
  // Messages go to standard error, so standard output holds this one JSON line alone, with REPEAT
  // entries in each array.
  std::cout << timings.dump() << "\n";
}
