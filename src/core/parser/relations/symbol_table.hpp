// The project-wide symbol index of one indexing run: every entity of every parsed file as a
// SymbolEntry, every file's imports, and every file of the tree. The cross-file phase resolves
// through it the calls a body makes (resolve_call) and the type names signatures mention
// (resolve_symbol). Nothing of it is stored.
//
// A call site reaches what its code says, as the language's own name lookup would (site_reader.hpp
// reads the sites from the syntax tree, a parameter or local shadowing what it names):
// - A bare name f(...): a function nested in the caller or in a function enclosing it; where bare
//   names reach members (language_rules.hpp), a member of the caller's type or of a type it
//   extends; the file's top level; the file's imports; in C and C++, what the file includes,
//   directly or not; the caller's project. Never a member of a type from outside it, nor a
//   function nested in another. Python reaches other files only through imports; Go only its own
//   folder, its package. A function of the C library (is_c_library_function) reaches only a
//   definition the file includes.
// - self.f(...) and its spellings: a member of the caller's type or of a type it extends (bases
//   resolved from the declaring file as names are); super.f(...) only the latter.
// - x.f(...) where the caller's code types x (a declaration, an annotation, a construction, the
//   element of a collection declared with its element type): that type's member f, through the
//   attributes the rest of the path names (app.router.f(), the attribute typed by its class's
//   body); where x holds what a call returns, the type the callee's definition states it
//   returns (a class called constructs itself; Go's first result); a type alias stands for the type
//   it names; a Go struct has the members of the structs it embeds. In C and C++ a type name reaches
//   the types of what the file includes first. A type, or a callee, from outside the tree reaches
//   nothing: its members are none of the tree's; nor do the elements of what it returns (for ep in
//   entry_points()), what its members return, Python's Any, or an attribute the tree never
//   assigns of a type extending one from outside it (self.client of a TestCase, Model.objects).
// - x.f(...) where x is no variable of the caller's: where x names an imported module, that
//   module's top-level f (an import followed to the definition through the modules that re-export
//   it); where x names a type, that type's member f; where x names a module of the project (a Rust
//   or C++ path), the f defined there; self.x.f(...), where the class's body gives its attribute x
//   a type (self.x = Client()), that type's member f.
// - a receiver the code does not identify (q.items(), a parameter without a type, an imported
//   value): f only when exactly one type in reach (in C and C++, one the file's includes declare)
//   defines a member f, or, of a name few members of
//   the tree bear (kMaxFamilyMembers), one of the types that do is extended by all the others (its
//   f); and f is no name of the languages' standard containers, strings and streams
//   (is_standard_method); otherwise nothing, as such calls are mostly theirs.
// - a reference (a function or class passed, stored, returned or read by name) reaches what a call
//   of the name would, and never by the guess for receivers the code does not identify. A prefix
//   site (the start of a name a dispatch builds at run time) reaches no one entity.
// - a call inside a lambda reaches no test function (a test runner calls those, and a bare name in
//   a lambda may be a member of the lambda's own receiver).
// Only callable entities are reached: functions, macros, and the types whose names construct them.
// An import whose module the tree does not hold (import json, require('http-errors'), a Go module
// of no go.mod of the tree) binds to nothing of the tree; a package the tree holds is reached by
// the name its package.json or go.mod gives it (processing/projects.hpp). A Go import binds the
// name its folder's package clause declares, unless an alias is written; a package-qualified call
// reaches the package's function, never a method. A C or C++ include names the file beside the
// includer, else one below a folder the compiler searches (included_file), never a same-named
// header elsewhere.
//
// A name used in a file of a known language denotes only symbols of that language's family
// (model::language_family). A bare name that the file neither defines nor imports reaches only
// its own project (the nearest folder with a package manifest, processing/projects.hpp), and from
// a file that is no test, example or benchmark only files that are none either. A private or
// file-static function is reached from its own file only. Among several candidates the nearest
// file wins (a source set compiled with the user's, src/jvmMain and src/commonMain for
// src/jvmTest; then the same folder, the most leading folders in common, path order), never the
// first parsed, so a run's edges do not depend on thread timing; within one file the entry that
// starts first wins, so they do not depend on the order in which an incremental run left a
// file's rows either.
//
// Owned by one task of the run; filled from one thread, then read from many.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/model/entity.hpp"
#include "core/model/relationship.hpp"
#include "core/parser/relations/call_sites.hpp"
#include "core/parser/relations/imports.hpp"
#include "core/parser/relations/left_out_lines.hpp"
#include "core/processing/projects.hpp"
#include "core/utils/text_hash.hpp"

namespace larkspindle::parser {

// What others' resolution reads of an entry beyond its name, type, id and language: two entries
// whose facts compare equal resolve alike for others, so the edit road re-resolves the names whose
// facts differ from those stored. A fact others' resolution reads is a member here, and so compared.
struct ResolutionFacts {
  // The entity of its file that holds it, as the file's membership pair (method_of) has it: its
  // kind (and, in SymbolEntry, its id); none at a file's top level (in a language without module
  // entities). Set by whoever reads the file's entities or rows (place_in), not by from_entity.
  enum class Holder : std::uint8_t { none, type, function, scope, other };  // scope: a module or namespace
  Holder holder = Holder::none;
  // The type it is a member of: the type holding it, or the type its definition's head names
  // ("Server": definition_owner, then `owner_in_head`); for an entry a module or namespace holds,
  // that scope's name.
  std::string owner;
  bool owner_in_head = false;
  bool is_private = false;      // its access words say private or fileprivate
  bool is_static = false;       // its modifiers say static
  bool self_parameter = false;  // its first parameter is self: "(&self)", "(mut self, x: u8)"
  bool is_test = false;         // a test runner's annotation stands before it: @Test, [Fact]
  std::string returns;          // the type its definition states it returns, as stated_type reads it
  std::string aliased;          // a type alias's: the type it names, as stated_type reads it (aliased_type)
  bool returns_in_prose = false;  // stated by its docstring (":rtype: Client"), not its signature
  // The left-out span of its file it starts in (left_out_lines.hpp: left_out_span); 0 when a build
  // without flags keeps it.
  std::uint32_t left_out_span = 0;
  // A type's: the names it extends or implements (base_names), and the attributes whose type its
  // body gives (attribute_types); none for other kinds.
  struct TypeFacts {
    std::vector<std::string> bases;
    std::vector<std::pair<std::string, std::string>> attributes;  // {"client", "Client"}
    std::vector<std::pair<std::string, std::string>> results;     // an interface's: {"Response", "Response"}
    bool operator==(const TypeFacts&) const = default;
  };
  // Shared by the copies of an entry, and compared by what it holds: none is as empty facts.
  struct SharedTypeFacts {
    std::shared_ptr<const TypeFacts> facts;
    bool operator==(const SharedTypeFacts& other) const;
  };
  SharedTypeFacts type_facts;

  bool operator==(const ResolutionFacts&) const = default;
};

struct SymbolEntry : ResolutionFacts {
  std::string name;                           // "apply_tax"
  std::string file_path;                      // "src/billing/tax.py"
  std::string language;                       // "python"
  std::string entity_type;                    // type tag: "function", "struct", ...
  std::vector<std::string> referenced_types;  // type names of signature or fields, first occurrence order
  model::Uuid entity_id{};
  bool has_body = false;  // body has at least one byte
  // Where it starts in its file. Of several entries of one name in one file, the first to start is
  // the one taken, whatever order the rows were stored or parsed in.
  std::uint32_t start_line = 0;
  std::uint32_t start_column = 0;
  model::Uuid container_id{};  // its holder's, when it has one
  // The call sites its code holds (site_reader.hpp), for an entry whose edges are to be made; an
  // entry only there to be reached holds none.
  std::optional<std::vector<CallSite>> call_sites;

  const std::vector<std::string>& bases() const;
  const std::vector<std::pair<std::string, std::string>>& attributes() const;
  const std::vector<std::pair<std::string, std::string>>& results() const;
  // Places it in the entity of its file holding it, of type tag `type` and named `name`.
  void place_in(const model::Uuid& id, std::string_view type, std::string_view name);

  // `with_types`: referenced_types too, which only the cross-file phase reads.
  static SymbolEntry from_entity(const model::Entity& entity, bool with_types = true);
};

// What a call or a reference can reach: code that runs, and the types whose names construct them.
inline constexpr std::string_view kCallableTypes[] = {"function", "macro", "class", "struct", "union", "contract"};
bool is_callable(std::string_view entity_type);

// Whether the facts of an entity of the type tag are read from its whole body: the types of a class's
// attributes (attribute_types), the results of an interface's methods (interface_results).
bool holds_attributes(std::string_view entity_type);

// Inheritance and re-export chains are followed at most this far, and scopes walked out of at most
// this deep; the edit road reads as far (cross_file_resolution.cpp).
inline constexpr int kMaxChain = 8;
inline constexpr int kMaxNesting = 64;

// Past this many callable members of one name in the tree, a call of the name on a receiver the
// text does not identify is not resolved between the types holding them; up to it, the bases of
// those types decide (which is why the edit road loads the types holding so few members).
inline constexpr std::size_t kMaxFamilyMembers = 16;

// How many bytes of a body from_entity reads for its definition's head: the store gives that
// much of a body with the decoded row, so that an entry read back has the same facts. The whole
// body of a type that holds_attributes is read, for its attributes.
inline constexpr std::size_t kDefinitionHeadBytes = 400;

// The facts of an entry that other entries' resolution reads beyond its name, type, id and language.
inline const ResolutionFacts& resolution_facts(const SymbolEntry& entry) { return entry; }

// Sets each entry's container: `holders` gives, per entry of one file, the entry holding it
// (in_file.hpp's holders_of of the file's entities, in the same order).
void set_containers(std::vector<SymbolEntry>& entries, const std::vector<std::optional<std::size_t>>& holders);

// Marks the entries of one file that start in its left-out lines.
void set_left_out(std::vector<SymbolEntry>& entries, const LeftOutLines& lines);

// Capitalised names in a text, primitive and wrapper names dropped; repeats kept. A bracketed group
// right after a name is swallowed with it: "HashMap<String, Order>" gives HashMap only.
std::vector<std::string> extract_type_names(std::string_view text);

// extract_type_names of every string inside a JSON value; object members in key order.
std::vector<std::string> extract_types_from_json(const nlohmann::json& value);

// The rules by which a call site reaches its target, in the order of this header's comment: what
// resolve_call gives beside the target, the one rule that decided. A new rule goes where the
// language's own lookup tries it, here and in the code (call_rules.cpp), with its row in
// CallResolutionTest, which fails for a rule without one.
enum class CallRule : std::uint8_t {
  enclosing_function,  // f(): a function nested in the caller or in a function enclosing it
  own_type_member,     // f(), where bare names reach members: a member of the caller's type or a base
  file_top_level,      // f(): what the file's top level defines
  imported,            // f(): what the file's imports bind the name to, a star import's too
  included,            // f() in C and C++: a definition in what the file includes, directly or not
  project,             // f(): a definition of the caller's project
  own_object,          // self.f(), super.f(): a member of the caller's type or of a type it extends
  typed_receiver,      // x.f(), the caller's code typing x: that type's member, through attributes
  returned_receiver,   // x.f(), x holding what a call returns: the member of the type it states
  imported_module,     // x.f(), x an imported module: its top-level f; an imported type: its member
  named_type,          // x.f(), x naming a type: its member f
  project_module,      // x.f(), x naming a module or namespace of the project: the f defined there
  own_attribute,       // self.x.f(), the class's body typing its attribute x: that type's member f
  guess,               // a receiver the code does not identify: the one type in reach with a member f
};
inline constexpr std::size_t kCallRuleCount = 14;
static_assert(static_cast<std::size_t>(CallRule::guess) + 1 == kCallRuleCount);

// What a call site reaches, and by which rule.
struct CallTarget {
  model::Uuid entity_id;
  CallRule rule;
  bool operator==(const CallTarget&) const = default;
};

struct Resolved {
  model::Uuid entity_id;
  bool operator==(const Resolved&) const = default;
};
struct External {
  std::string module;  // the imported module, or "__builtin__" for a runtime name
  std::string name;
  bool operator==(const External&) const = default;
};
struct Unresolved {
  bool operator==(const Unresolved&) const = default;
};
using SymbolResolution = std::variant<Resolved, External, Unresolved>;

class SymbolTable {
 public:
  void add_entry(SymbolEntry entry);
  // A file of the tree, whether or not it has entries: an import names files, and Python's
  // package folders are those holding an __init__.py. A file of an entry is added with it.
  void add_file(std::string_view file_path);
  // Room for `entries` in all, so that a large table is not copied while it grows.
  void reserve(std::size_t entries);
  // Replaces any earlier list of the same file.
  void add_imports(std::string_view file_path, std::vector<ImportInfo> imports);
  // The projects of the files, and which are tests. Until set, all files are of one project, and
  // tests by their whole paths.
  void set_projects(processing::ProjectLayout projects);

  const SymbolEntry* find_by_name(std::string_view name) const;
  // Same file first, then, among the symbols of the file's project (and, for a file that is no
  // test, of files that are none), the nearest of the language of the file's first entry, then the
  // nearest of its family; a file without entries takes the nearest of any language.
  const SymbolEntry* find_prefer_local(std::string_view name, std::string_view file_path) const;
  // A type name used in `file_path`: same file, imports, anywhere, builtins.
  SymbolResolution resolve_symbol(std::string_view name, std::string_view file_path) const;
  // The entity a call site of `caller`'s body reaches, and the rule that decided, by the rules of
  // this header's comment; never `caller` itself. `caller` is an entry of this table (found at
  // once when it is an element of entries(), else by its name and id); none for any other. With
  // `own_file`, only what the caller's file alone decides: no imports, no other file, no guess
  // for a receiver the text does not identify (the in-file edges, in_file.hpp). It reads nothing
  // but the table: the entries bearing the names the site writes, where the caller is held, the
  // files' imports and projects, the types' bases and attributes; a test builds all of it.
  std::optional<CallTarget> resolve_call(const SymbolEntry& caller, const CallSite& site, bool own_file = false) const;
  // The types a type's declared bases (SymbolEntry::bases) name, each resolved from the type's file
  // as names are there (its own file, its imports and their re-exports, its project), in the order
  // declared; none for an entry not of this table or a base outside the tree.
  std::vector<const SymbolEntry*> resolve_bases(const SymbolEntry& type) const;

  const std::vector<SymbolEntry>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }

 private:
  using Indexes = std::vector<std::size_t>;
  template <typename Value>
  using TextMap = utils::TextMap<Value>;

  struct File {
    std::string key;  // normalised path
    Indexes entries;  // in the order added
    processing::FileScope scope;
    // Parts of the key worked out once, as every comparison of two candidates asks for them: the
    // folder's length, and where its Kotlin source set's platform lies (source_set_platform).
    std::uint32_t folder_size = 0;
    std::uint32_t platform_at = 0, platform_size = 0;

    std::string_view folder() const { return std::string_view(key).substr(0, folder_size); }
    std::string_view source_set() const { return std::string_view(key).substr(platform_at, platform_size); }
  };
  // Where a call is made from: the caller, its file and what it may reach (symbol_table_detail.hpp).
  struct Use;
  // What an import, or a name standing for a module or a type, denotes.
  struct Target;

  const Indexes* name_indexes(std::string_view name) const;
  // The entry's place in the table: found at once for an element of entries(), else by its name
  // and id; none for an entry of no table of these.
  std::optional<std::size_t> index_of(const SymbolEntry& entry) const;
  std::optional<std::size_t> file_number(std::string_view file_path) const;
  std::size_t file_of_key(std::string key);  // the file's number, the file added when new
  void place(std::size_t entry);             // finds the entry's holder, and the entries it holds
  // The first entry added of the file, whose language is the file's; none for a file without.
  std::optional<std::size_t> first_entry(std::size_t file) const;
  // The language of the file's first entry, or for a file without (an index module that only
  // re-exports), its name's.
  std::string file_language(std::size_t file) const;
  // The entry of the file bearing the name that starts first, scanning whichever list is shorter.
  const SymbolEntry* in_file(std::string_view name, std::size_t file) const;
  // The folder of the file a name is used in; `scratch` holds it for a file without entries.
  std::string_view folder_of_use(std::optional<std::size_t> file, std::string_view file_path,
                                 std::string& scratch) const;
  // Of the entries of `list` that `keep` accepts, the one whose file is nearest to `folder`, those
  // of a source set compiled with the user's (in `user_folder`, by default `folder`) first.
  template <typename Keep>
  const SymbolEntry* nearest(const Indexes& list, std::string_view folder, Keep keep) const;
  template <typename Keep>
  std::optional<std::size_t> nearest_index(const Indexes& list, std::string_view folder, Keep keep,
                                           std::string_view user_folder = {}) const;

  // The call resolution: the rules (call_rules.cpp), what they ask of an entry
  // (symbol_table_detail.hpp), of a type (symbol_lookup.cpp), and of imports, modules and includes
  // (module_lookup.cpp).
  std::optional<std::size_t> container_of(std::size_t entry) const;
  bool is_member(std::size_t entry) const;
  std::string_view owner_of(std::size_t entry) const;
  bool is_top_level(std::size_t entry) const;
  bool file_local(std::size_t entry) const;
  // An entry a site reaches, and the rule that reached it.
  struct Reach {
    std::size_t entry;
    CallRule rule;
  };
  using Reached = std::optional<Reach>;
  // What `rule` reached, when it reached anything.
  static Reached by(CallRule rule, std::optional<std::size_t> entry);
  Reached bare(const Use& use, std::string_view name) const;
  Reached in_scope_chain(const Use& use, std::string_view name) const;
  std::optional<std::size_t> top_level_in_file(std::size_t file, std::string_view name) const;
  std::optional<std::size_t> in_project(const Use& use, std::string_view name) const;
  std::optional<std::size_t> caller_type(const Use& use) const;
  std::optional<std::size_t> member(const Use& use, std::size_t type, std::string_view name, bool inherited_only,
                                    int depth) const;
  std::vector<std::size_t> bases_of(std::size_t type) const;
  std::optional<std::string_view> attribute_type(std::size_t type, std::string_view name, int depth) const;
  std::optional<std::size_t> type_named(const Use& use, std::size_t file, std::string_view path) const;
  std::optional<std::size_t> type_or_alias(const Use& use, std::size_t file, std::string_view path, bool nested) const;
  // `depth`: how many callees and attributes deep the resolution of a receiver's type has gone.
  Reached named_receiver(const Use& use, const CallSite& site, int depth) const;
  // The type a receiver holds, as far as the code says: none when it says nothing, or `outside`
  // when the type, or the callee whose result it is, is none of the tree's.
  struct Typed {
    std::optional<std::size_t> type;
    bool outside = false;
  };
  Reached headed(const Use& use, const CallSite& site, int depth) const;
  Typed along(Typed at, std::span<const std::string_view> attributes, int depth) const;
  Typed attribute_of(std::size_t type, std::string_view attribute, int depth) const;
  Typed returned_type(const Use& use, std::string_view type, std::string_view call, int depth) const;
  Typed type_returned_by(std::size_t callee, int depth) const;
  Typed declared_result(std::size_t type, std::string_view method, int depth) const;
  Reached callee_of(const Use& use, const CallSite& call, int depth) const;
  std::size_t built_with(std::size_t caller, std::size_t target) const;
  bool is_outside(const Use& use, const CallSite& call) const;
  bool returns_outside(const Use& use, const CallSite& call, int depth) const;
  bool extends_outside(std::size_t type, int depth) const;
  // The guess for a receiver the code does not identify, which a reference never takes.
  Reached guess(const Use& use, const CallSite& site) const;
  std::optional<std::size_t> unidentified(const Use& use, std::string_view name) const;
  bool included_member(const Use& use, std::size_t member) const;
  // A function a test runner calls: annotated as a test, or named as the language's tests are in a test file.
  bool is_test_function(std::size_t entry) const;
  // Of members of several types, the one whose type each of the others is or extends.
  std::optional<std::size_t> family_root(const Indexes& members) const;
  bool extends(std::size_t type, std::size_t ancestor, int depth) const;
  std::optional<std::size_t> in_target(const Use& use, const Target& target, std::string_view name) const;
  std::optional<std::size_t> in_module_path(const Use& use, std::string_view module, std::string_view name) const;
  Target follow_import(std::size_t file, const ImportInfo& import, int depth) const;
  Target name_in_files(const Indexes& files, std::string_view name, int depth) const;
  Target import_named(std::size_t file, std::string_view local, int depth) const;
  const std::vector<std::string>& go_bound_names(std::size_t file) const;
  std::optional<std::string> declared_package(const Indexes& files) const;
  Indexes module_files(std::size_t file, std::string_view module, std::string_view language) const;
  Indexes python_module_files(std::size_t file, std::string_view module) const;
  Indexes script_module_files(std::size_t file, std::string_view module) const;
  Indexes script_file(const std::string& path) const;
  Indexes go_package_files(std::size_t file, std::string_view import_path) const;
  Indexes go_files_in(const std::string& folder) const;
  std::optional<std::size_t> in_translation_unit(const Use& use, std::string_view name) const;
  bool sees(std::size_t file, std::size_t other) const;
  std::optional<std::size_t> included_file(std::size_t file, std::string_view included) const;
  Target old_style_import(const Use& use, const ImportInfo& import) const;
  Use use_at(std::size_t entry) const;
  bool reachable(const Use& use, std::size_t entry) const;
  bool visible(const Use& use, std::size_t entry) const;
  template <typename Keep>
  std::optional<std::size_t> defined_in_file(std::size_t file, std::string_view name, Keep keep) const;

  std::vector<SymbolEntry> entries_;
  std::vector<std::size_t> entry_file_;      // per entry, its file number; kept in step with entries_
  std::vector<std::uint16_t> entry_family_;  // per entry, its language family's number
  TextMap<std::uint16_t> family_numbers_;
  TextMap<Indexes> by_name_;
  // Per entry, the entry of its file holding it (kNoEntry: none in the table). Found as entries
  // are added: a file's entries mostly come together, so the ids of the file last given an entry
  // with a holder are kept, and a member added before its holder waits for it.
  static constexpr std::size_t kNoEntry = static_cast<std::size_t>(-1);
  std::vector<std::size_t> entry_container_;
  std::optional<std::size_t> adding_file_;
  std::unordered_map<model::Uuid, std::size_t, model::UuidHash> adding_ids_;
  std::unordered_map<model::Uuid, std::vector<std::size_t>, model::UuidHash> adding_waiting_;
  TextMap<std::size_t> file_numbers_;  // normalised path to file number
  std::vector<File> files_;            // per file number
  TextMap<Indexes> files_by_stem_;     // "helpers" for helpers.py, helpers.rs, helpers/__init__.py, helpers/mod.rs
  TextMap<Indexes> files_by_folder_;   // a folder's normalised path to the files directly in it
  TextMap<std::vector<std::string>> folders_by_name_;  // a folder's last component to the folders so named
  processing::ProjectLayout projects_;
  TextMap<std::vector<ImportInfo>> imports_;  // keyed by the normalised path
  // Per file, the files its includes name (C and C++), for sees(); the flag lives apart so that a
  // table can be moved.
  mutable std::unique_ptr<std::once_flag> includes_once_ = std::make_unique<std::once_flag>();
  mutable std::vector<std::vector<std::uint32_t>> includes_;
  // Per file, the names its Go imports bind, in their order (go_bound_names); built once, as includes_.
  mutable std::unique_ptr<std::once_flag> go_names_once_ = std::make_unique<std::once_flag>();
  mutable std::vector<std::vector<std::string>> go_names_;
  // What add_entry, add_file, add_imports and set_projects did so far: what bases_of keeps holds
  // while it stays the same.
  std::uint64_t changes_ = 0;
  // Tells this table from any other, for the thread's caches of sees() and bases_of().
  std::uint64_t number_ = next_table_number();
  static std::uint64_t next_table_number();
};

// The path compared component by component: doubled and trailing separators and "." components
// dropped; ".." is kept, as it may cross a symbolic link.
std::string normalize_path_key(std::string_view path);

}  // namespace larkspindle::parser
