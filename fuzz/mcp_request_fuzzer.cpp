// The MCP endpoint's input: lines of JSON-RPC read, parsed and routed by the real endpoint and
// server, down to the point where a core or LSP tool's body would run (they need a database, a
// language server or the file system, so the harness answers in their place, and the bodies are not
// linked in). With the first byte even,
// the handshake is put before the input, so the fuzzer spends its time after it. Every line written back must be one
// JSON-RPC 2.0 object.
#include <sys/mman.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>

#include "fuzz_support.hpp"
#include "mcp/core_module/tool_bodies.hpp"
#include "mcp/lsp_arch/lsp_arch.hpp"
#include "mcp/lsp_tools/frame.hpp"
#include "mcp/protocol/stdio_endpoint.hpp"
#include "mcp/unified_server/server.hpp"

using namespace larkspindle;

namespace {

constexpr std::string_view kHandshake =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"fuzz","version":"1"}}})"
    "\n"
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
    "\n";

const nlohmann::json kNoArguments;

class RoutingOnly final : public mcp::protocol::Handler {
 public:
  std::string initialize(const nlohmann::json& params) override { return server_.initialize(params); }

  std::optional<mcp::protocol::Answer> handle(std::string_view method, const nlohmann::json& params) override {
    if (method == "tools/call" && params.is_object()) {
      const auto name = params.find("name");
      const auto family =
          name != params.end() && name->is_string() ? mcp::tool_family(name->get<std::string>()) : std::nullopt;
      if (family == mcp::ToolFamily::core || family == mcp::ToolFamily::lsp) {
        const auto arguments = params.find("arguments");
        return mcp::tool_result_answer(arguments == params.end() ? kNoArguments : *arguments);
      }
    }
    return server_.handle(method, params);
  }

 private:
  mcp::UnifiedMcpServer server_{nullptr};  // reached only for what needs no core state
};

int memory_file(std::string_view name) {
  const int fd = ::memfd_create(std::string(name).c_str(), MFD_CLOEXEC);
  if (fd < 0) fuzz::fail("no memory file");
  return fd;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put <= 0) fuzz::fail("cannot write the memory file");
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

std::string read_all(int fd) {
  std::string text;
  ::lseek(fd, 0, SEEK_SET);
  char chunk[65536];
  for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(got));
  return text;
}

// What one answer line holds at its top level, read without building its tree (a listing's
// answer is large, and every input is checked).
class TopLevel final : public nlohmann::json::json_sax_t {
 public:
  bool is_object = false, is_version_2 = false, has_id = false, has_result = false, has_error = false;

  bool null() override { return value(false); }
  bool boolean(bool) override { return value(false); }
  bool number_integer(number_integer_t) override { return value(false); }
  bool number_unsigned(number_unsigned_t) override { return value(false); }
  bool number_float(number_float_t, const string_t&) override { return value(false); }
  bool string(string_t& text) override { return value(text == "2.0"); }
  bool binary(binary_t&) override { return value(false); }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override {
    if (depth_ == 1) key_ = name;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // A member of the top-level object begins with this value.
  void member() {
    if (depth_ != 1) return;
    has_id = has_id || key_ == "id";
    has_result = has_result || key_ == "result";
    has_error = has_error || key_ == "error";
  }
  bool value(bool is_version_text) {
    member();
    if (depth_ == 1 && key_ == "jsonrpc") is_version_2 = is_version_text;
    return true;
  }
  bool open(bool object) {
    if (depth_ == 0) is_object = object;
    member();
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  int depth_ = 0;
  std::string key_;
};

void check_answers(std::string_view output) {
  while (!output.empty()) {
    const auto end = output.find('\n');
    fuzz::check(end != std::string_view::npos, "an answer without its line feed");
    TopLevel answer;
    const bool parsed = nlohmann::json::sax_parse(output.substr(0, end), &answer);
    fuzz::check(parsed && answer.is_object && answer.is_version_2 && answer.has_id,
                "an answer line that is not a JSON-RPC 2.0 object");
    fuzz::check(answer.has_result != answer.has_error, "an answer with both or neither result and error");
    output.remove_prefix(end + 1);
  }
}

}  // namespace

// What the server's object file names of the tools' bodies and their state. The handler above answers
// every core and LSP tool call itself and the server has no architecture manager, so none of these
// runs; each stops the run if it ever does.
namespace larkspindle::mcp {
CoreToolOutcome CoreModule::handle_tool(std::string_view, std::optional<nlohmann::json>) {
  fuzz::fail("a core tool body was reached");
}
// The bodies the core tools' rows name, from the list tool_bodies.hpp declares them from.
#define LARKSPINDLE_STAND_IN_FOR_BODY(name)                               \
  CoreToolOutcome name(const LarkspindleServerState&, const Arguments&) { \
    fuzz::fail("core tool body " #name " was reached");                   \
  }
LARKSPINDLE_CORE_TOOL_BODIES(LARKSPINDLE_STAND_IN_FOR_BODY)
#undef LARKSPINDLE_STAND_IN_FOR_BODY
Result<std::shared_ptr<LarkspindleServerState>> LarkspindleServerState::create() { fuzz::fail("state opened"); }
Result<std::shared_ptr<LarkspindleServerState>> LarkspindleServerState::with_db_path(const std::filesystem::path&) {
  fuzz::fail("state opened");
}
Result<void> LarkspindleServerState::follow_database_file() const { fuzz::fail("state used"); }
std::filesystem::path default_db_path() { fuzz::fail("state opened"); }
nlohmann::json unopened_health_status(const std::filesystem::path&, std::string_view) { fuzz::fail("state used"); }
Result<std::shared_ptr<lsp::Translator>> build_translator() { fuzz::fail("language servers started"); }
Result<UnifiedMcpServer> UnifiedMcpServer::with_lsp(std::shared_ptr<CoreModule>, std::shared_ptr<lsp::Translator>) {
  fuzz::fail("language servers started");
}
protocol::Answer lsp_tools::handle_lsp_tool(const std::shared_ptr<lsp::Translator>&, const db::Database&,
                                            std::string_view, Arguments) {
  fuzz::fail("an LSP tool body was reached");
}
protocol::Answer lsp_arch::handle_lsp_arch_tool(const lsp_arch::ArchitectureTools&, std::string_view,
                                                const Arguments&) {
  fuzz::fail("an architecture tool body was reached");
}
}  // namespace larkspindle::mcp

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const auto [selector, rest] = fuzz::select(bytes, size);
  const int input = memory_file("mcp-input");
  const int output = memory_file("mcp-output");
  if (selector % 2 == 0) write_all(input, kHandshake);
  write_all(input, rest);
  ::lseek(input, 0, SEEK_SET);
  RoutingOnly handler;
  // Requests on this thread: a request thread started per input (its stack's page faults, the pool)
  // cost as much as the routing it serves. A refused handshake is an outcome like any other.
  (void)mcp::protocol::serve(handler, input, output, {}, 0);
  check_answers(read_all(output));
  ::close(input);
  ::close(output);
  return 0;
}
