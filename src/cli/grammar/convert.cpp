/*
 * Turns the CLI11 parse tree into typed command records. convert asks convert_subcommand for the
 * command chosen under the root; that matches the command's name against the alternatives of a
 * variant, and the read overload of the matching record pulls its fields through a FieldReader.
 * Groups recurse: their read calls nested, which runs convert_subcommand again one level down. A
 * reader keeps its first failure and yields empty values from then on, so a record means something
 * only after error() has been checked. The global options are merged last, in a walk over the
 * chosen commands.
 */
#include "cli/grammar/convert.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <type_traits>
#include <utility>

#include "cli/grammar/typed_values.hpp"

namespace larkspindle::cli {

namespace {

// Serves three cases with one kind of error: no value and no default, an id the grammar does not
// declare, and a name that choice cannot map to its enum.
ConversionError missing_argument(std::string_view id) {
  return {ConversionError::Kind::missing_required_argument,
          fmt::format("the following required argument was not provided: {}", id)};
}

// Reads the fields of one command's parse result by argument id. The first failure is kept and
// every later read yields an empty value, so a record can be built in one braced initialiser
// (evaluated left to right) and checked once.
class FieldReader {
 public:
  explicit FieldReader(const CLI::App& app) : app_(app) {}

  const std::optional<ConversionError>& error() const { return error_; }

  // Goes by the number of occurrences and not by the stored text, because the parser gives flags a
  // marker value instead of "true".
  bool flag(std::string_view id) {
    const auto* opt = find(id);
    return opt != nullptr && opt->count() > 0;
  }

  // An empty result can be a typed value or a failed read; only error() tells them apart.
  std::string text(std::string_view id) { return required(id).value_or(std::string{}); }
  // Absence is no failure here, but an id that the grammar does not declare still is, since raw
  // looks it up through find.
  std::optional<std::string> optional_text(std::string_view id) { return raw(id); }
  Path path(std::string_view id) { return Path(text(id)); }
  std::optional<Path> optional_path(std::string_view id) {
    auto value = raw(id);
    return value ? std::optional<Path>(*value) : std::nullopt;
  }

  template <class N>
  N number(std::string_view id) {
    // Only a missing value is recorded as an error. Text that parse_decimal turns down becomes
    // zero; refusing such text is the job of the check the parser attaches to each valued
    // argument.
    return to_number<N>(required(id)).value_or(N{});
  }
  template <class N>
  std::optional<N> optional_number(std::string_view id) {
    return to_number<N>(raw(id));
  }

  template <class E>
  E choice(std::string_view id) {
    const auto value = required(id);
    if (!value) return E{};
    const auto member = find_value<E>(*value);
    // A name outside the enum's set is recorded under the same error as an absent argument, so the
    // message names the argument and not the value.
    if (!member) fail(missing_argument(id));
    return member.value_or(E{});
  }

  std::vector<std::string> list(std::string_view id) {
    const auto* opt = find(id);
    // CLI11 has already split the values, so "--include a,b --include c" arrives as a, b, c. An
    // absent list is empty and no error, and a default text is not consulted here.
    return opt != nullptr ? opt->results() : std::vector<std::string>{};
  }

  template <class Variant>
  Variant nested() {
    // The placeholder variant needs a first alternative that can be default-constructed. It is
    // dropped later, because the error is already set.
    if (error_) return Variant{};
    auto value = convert_subcommand<Variant>(app_);
    if (!value) {
      // Adopts the error of the level below unchanged, so the caller of convert sees the message
      // of the command that failed.
      fail(value.error());
      return Variant{};
    }
    return std::move(*value);
  }

 private:
  // The option of `id`: "--batch-size" for an option, "BATCH_SIZE" for an operand.
  const CLI::Option* find(std::string_view id) {
    // Once a read has failed, each further lookup ends here, which is what makes the rest of the
    // braced initialiser harmless.
    if (error_) return nullptr;
    std::string long_name = "--" + std::string(id);
    std::ranges::replace(long_name, '_', '-');
    if (const auto* opt = app_.get_option_no_throw(long_name)) return opt;
    std::string operand(id);
    // The character goes through unsigned char because std::toupper is undefined for negative
    // values.
    std::ranges::transform(operand, operand.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (const auto* opt = app_.get_option_no_throw(operand)) return opt;
    // Neither spelling is declared on this command. That differs from an argument nobody typed,
    // which is found with a count of zero.
    fail(missing_argument(id));
    return nullptr;
  }

  // The given value, else the default, else nothing.
  std::optional<std::string> raw(std::string_view id) {
    const auto* opt = find(id);
    if (opt == nullptr) return std::nullopt;
    // With several values the last one wins; the test for emptiness keeps back() defined.
    if (opt->count() > 0 && !opt->results().empty()) return opt->results().back();
    // A default is kept apart from the results and does not raise the count, so it has to be
    // fetched here. An empty default text counts as no default.
    if (!opt->get_default_str().empty()) return opt->get_default_str();
    return std::nullopt;
  }

  // An argument with a non-empty default passes even when it was not typed. If find has already
  // recorded an error, the second call to fail changes nothing.
  std::optional<std::string> required(std::string_view id) {
    auto value = raw(id);
    if (!value) fail(missing_argument(id));
    return value;
  }

  template <class N>
  static std::optional<N> to_number(const std::optional<std::string>& text) {
    return text ? parse_decimal<N>(*text) : std::nullopt;
  }

  void fail(ConversionError error) {
    if (!error_) error_ = std::move(error);
  }

  // Borrowed: the parsed command must outlive the reader.
  const CLI::App& app_;
  // Set at most once, so it names the first failing argument in field order.
  std::optional<ConversionError> error_;
};

// Carries the wanted record type as a parameter, since overloads cannot differ by return type
// alone. A record that has fields but no read overload of its own fails to compile, because the
// generic one below accepts empty types only.
template <class T>
using Tag = std::type_identity<T>;

// Records without fields.
template <class T>
requires std::is_empty_v<T> T read(FieldReader&, Tag<T>) { return {}; }

namespace tc = template_commands;
namespace pc = profile_commands;
namespace lc = lsp_commands;
namespace cc = context_commands;

// The values fill the record by position, so the reads must follow the order of its fields. Two
// neighbours of the same type could be swapped without a compile error.
tc::List read(FieldReader& r, Tag<tc::List>) { return {r.optional_text("category"), r.optional_text("search")}; }
tc::Show read(FieldReader& r, Tag<tc::Show>) { return {r.text("name")}; }
tc::Apply read(FieldReader& r, Tag<tc::Apply>) { return {r.text("name"), r.path("output")}; }
tc::Analyze read(FieldReader& r, Tag<tc::Analyze>) { return {r.path("project_path")}; }
tc::Create read(FieldReader& r, Tag<tc::Create>) { return {r.text("name"), r.optional_text("based_on")}; }
tc::Export read(FieldReader& r, Tag<tc::Export>) { return {r.text("name"), r.optional_path("output")}; }

pc::Show read(FieldReader& r, Tag<pc::Show>) { return {r.text("name")}; }
pc::Create read(FieldReader& r, Tag<pc::Create>) { return {r.text("name"), r.optional_text("based_on")}; }
pc::Apply read(FieldReader& r, Tag<pc::Apply>) { return {r.text("name"), r.path("output")}; }
pc::Delete read(FieldReader& r, Tag<pc::Delete>) { return {r.text("name")}; }

lc::Setup read(FieldReader& r, Tag<lc::Setup>) { return {r.path("path"), r.flag("yes")}; }
lc::Detect read(FieldReader& r, Tag<lc::Detect>) { return {r.path("path")}; }
lc::Check read(FieldReader& r, Tag<lc::Check>) { return {r.text("server_id")}; }
lc::BatchCheck read(FieldReader& r, Tag<lc::BatchCheck>) { return {r.list("server_ids")}; }

// The entities may be empty, while the other four need a typed value or a default.
cc::Add read(FieldReader& r, Tag<cc::Add>) {
  return {r.text("title"), r.text("content"), r.text("note_type"), r.list("entities"), r.text("entity_type")};
}
cc::List read(FieldReader& r, Tag<cc::List>) {
  return {r.number<std::size_t>("limit"), r.number<std::size_t>("offset")};
}
cc::Search read(FieldReader& r, Tag<cc::Search>) { return {r.text("query"), r.number<std::size_t>("limit")}; }
cc::Show read(FieldReader& r, Tag<cc::Show>) { return {r.number<std::int64_t>("id")}; }
cc::Delete read(FieldReader& r, Tag<cc::Delete>) { return {r.number<std::int64_t>("id")}; }
cc::Prune read(FieldReader& r, Tag<cc::Prune>) { return {r.number<std::uint32_t>("max_age_days"), r.flag("dry_run")}; }
cc::Entity read(FieldReader& r, Tag<cc::Entity>) { return {r.text("entity_type")}; }
cc::Concept read(FieldReader& r, Tag<cc::Concept>) { return {r.text("concept")}; }

// max_file_size stays unset when absent, whereas batch_size without a value or default fails the
// whole record.
Scan read(FieldReader& r, Tag<Scan>) {
  return {r.path("path"),
          r.list("include"),
          r.list("exclude"),
          r.optional_number<std::size_t>("max_file_size"),
          r.number<std::size_t>("batch_size"),
          r.flag("incremental"),
          r.flag("embed"),
          r.flag("skip_embeddings"),
          r.flag("bulk_load"),
          r.flag("metrics")};
}
Watch read(FieldReader& r, Tag<Watch>) {
  return {r.path("path"), r.list("include"), r.list("exclude"), r.flag("embed"),
          r.number<std::uint64_t>("debounce_ms")};
}
Analyze read(FieldReader& r, Tag<Analyze>) {
  return {r.optional_path("path"), r.choice<AnalysisKind>("kind"), r.choice<Severity>("severity"),
          r.choice<OutputFormat>("output")};
}
Search read(FieldReader& r, Tag<Search>) {
  return {r.text("query"), r.choice<SearchType>("search_type"), r.number<std::size_t>("limit")};
}
Status read(FieldReader& r, Tag<Status>) { return {r.optional_path("path")}; }
// A group has a single field, the record of the command chosen beneath it, so its reader descends
// instead of reading options of its own.
Template read(FieldReader& r, Tag<Template>) { return {r.nested<TemplateCommands>()}; }
CallGraph read(FieldReader& r, Tag<CallGraph>) {
  return {r.text("entity"), r.choice<CallGraphFormat>("format"), r.number<std::size_t>("max_depth"),
          r.text("direction")};
}
ArchitectureReport read(FieldReader& r, Tag<ArchitectureReport>) {
  return {r.optional_path("path"), r.choice<ReportFormat>("format"), r.optional_path("output")};
}
Validate read(FieldReader& r, Tag<Validate>) { return {r.path("config_file")}; }
SearchFunction read(FieldReader& r, Tag<SearchFunction>) {
  return {r.text("name"), r.flag("fuzzy"), r.number<std::size_t>("limit")};
}
SearchClass read(FieldReader& r, Tag<SearchClass>) {
  return {r.text("name"), r.flag("fuzzy"), r.number<std::size_t>("limit")};
}
FindSimilar read(FieldReader& r, Tag<FindSimilar>) { return {r.text("query"), r.number<std::size_t>("limit")}; }
SearchPattern read(FieldReader& r, Tag<SearchPattern>) {
  return {r.text("pattern"), r.optional_text("entity_type"), r.optional_text("language")};
}
Profile read(FieldReader& r, Tag<Profile>) { return {r.nested<ProfileCommands>()}; }
Lsp read(FieldReader& r, Tag<Lsp>) { return {r.nested<LspCommands>()}; }
Context read(FieldReader& r, Tag<Context>) { return {r.nested<ContextCommands>()}; }
Embed read(FieldReader& r, Tag<Embed>) {
  return {r.number<std::size_t>("batch_size"), r.flag("force"), r.flag("daemon"), r.flag("status"),
          r.flag("run_daemon")};
}
Definition read(FieldReader& r, Tag<Definition>) {
  return {r.text("file_path"), r.number<std::uint32_t>("line"), r.number<std::uint32_t>("character")};
}
// The option is negative and the field positive: without "--no-include-declaration" the last field
// is true.
References read(FieldReader& r, Tag<References>) {
  return {r.text("file_path"), r.number<std::uint32_t>("line"), r.number<std::uint32_t>("character"),
          !r.flag("no_include_declaration")};
}

// The first alternative of `Variant` whose command name is `name`, read from `app`.
template <class Variant, std::size_t... I>
std::optional<Converted<Variant>> read_alternative(std::string_view name, const CLI::App& app,
                                                   std::index_sequence<I...>) {
  // Stays empty when no alternative bears the name, which the caller must keep apart from a match
  // whose fields failed to read.
  std::optional<Converted<Variant>> out;
  // The index travels as a type so that N is a constant inside the lambda, as
  // std::variant_alternative_t requires.
  const auto try_one = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
    using Alternative = std::variant_alternative_t<N, Variant>;
    if (out || Alternative::command_name != name) return;
    FieldReader reader(app);
    Alternative value = read(reader, Tag<Alternative>{});
    // Checked after the complete record has been built; on failure its placeholder values are
    // discarded with it.
    if (reader.error()) {
      out = std::unexpected(*reader.error());
    } else {
      out = Variant(std::in_place_index<N>, std::move(value));
    }
  };
  (try_one(std::integral_constant<std::size_t, I>{}), ...);
  return out;
}

// The options of the chosen commands from the root down.
std::vector<const CLI::App*> chosen_chain(const CLI::App& root) {
  // Called without a filter, get_subcommands lists only commands that were actually parsed. For
  // "template list" the chain is root, template, list.
  std::vector<const CLI::App*> chain{&root};
  while (!chain.back()->get_subcommands().empty()) chain.push_back(chain.back()->get_subcommands().front());
  return chain;
}

}  // namespace

template <class Variant>
Converted<Variant> convert_subcommand(const CLI::App& parent) {
  const auto chosen = parent.get_subcommands();
  if (chosen.empty()) {
    return std::unexpected(ConversionError{ConversionError::Kind::missing_subcommand,
                                           "a subcommand is required but one was not provided"});
  }
  const CLI::App& app = *chosen.front();
  auto value = read_alternative<Variant>(app.get_name(), app, std::make_index_sequence<std::variant_size_v<Variant>>{});
  // Tests the outer optional, so this means an unknown name; a failed field leaves through the
  // return below as it stands.
  if (!value) {
    return std::unexpected(ConversionError{ConversionError::Kind::invalid_subcommand,
                                           fmt::format("the subcommand '{}' wasn't recognized", app.get_name())});
  }
  return std::move(*value);
}

// The template is defined only in this source file, so a new variant of commands needs its own
// line here before other files can link against it.
template Converted<Commands> convert_subcommand<Commands>(const CLI::App&);
template Converted<TemplateCommands> convert_subcommand<TemplateCommands>(const CLI::App&);
template Converted<ProfileCommands> convert_subcommand<ProfileCommands>(const CLI::App&);
template Converted<LspCommands> convert_subcommand<LspCommands>(const CLI::App&);
template Converted<ContextCommands> convert_subcommand<ContextCommands>(const CLI::App&);

Converted<Cli> convert(const CLI::App& root) {
  // The command comes first: if it fails, its error is returned and the global options are not
  // looked at.
  auto command = convert_subcommand<Commands>(root);
  if (!command) return std::unexpected(command.error());
  Cli cli{std::move(*command), std::nullopt, false};
  // Guards against a root that was not built with the global options; the loop below would
  // silently skip a missing one.
  if (root.get_option_no_throw("--verbose") == nullptr) return std::unexpected(missing_argument("verbose"));
  // Global options are declared at every level; the deepest occurrence is the last one typed.
  for (const CLI::App* app : chosen_chain(root)) {
    if (const auto* opt = app->get_option_no_throw("--database"); opt != nullptr && opt->count() > 0) {
      cli.database = Path(opt->results().back());
    }
    // One occurrence at any level is enough, and no later level turns it off again.
    if (const auto* opt = app->get_option_no_throw("--verbose"); opt != nullptr && opt->count() > 0) {
      cli.verbose = true;
    }
  }
  return cli;
}

// Gives back the same static name that read_alternative matched. The decay strips the const
// reference from the visited type so that its static member can be named.
std::string_view command_name(const Commands& command) {
  return std::visit([](const auto& c) { return std::decay_t<decltype(c)>::command_name; }, command);
}

}  // namespace larkspindle::cli
