// What a call site is: the name a call or a reference writes, what it is called on, and what the
// caller's code makes of that receiver. The sites of a file are read from its syntax tree at parse
// time (site_reader.hpp), stored with its rows (sites_to_json), and resolved by the cross-file
// phase through the symbol table (symbol_table.hpp). Also here: the facts of a definition's text
// that the symbol table reads (a method's owner named in its head, a type's bases and attributes).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/model/ids.hpp"

namespace larkspindle::parser {

// What a call is made on, as the code writes it.
enum class Receiver : std::uint8_t {
  none,        // f(x): a bare name
  self,        // self.f(x), this.f(x), cls.f(x), this->f(x), $this->f(x), Self::f(x)
  super,       // super().f(x), super.f(x), base.f(x), parent::f(x)
  named,       // app.f(x), a.b.f(x), Client::f(x): a chain of names, in `path`
  expression,  // g(x).f(y), xs[0].f(y), " ".f(y): something no name stands for
};

// What the caller's code makes of a receiver: of the first name of a named receiver's path, or of
// an expression receiver itself.
enum class Head : std::uint8_t {
  unbound,   // named: no parameter or local of the caller bears the name (a module, a type, an
             // import, a global); expression: the code says nothing of it
  local,     // a parameter or local whose value the code does not type
  typed,     // of the type `type`, as the code states it: declared (c: Client, Client c),
             // constructed (new Client(), Client{}, Client::new()), or an element of a
             // collection declared with it (for c in clients, clients: list[Client])
  returned,  // the value a call returns: of the callee `call` as written ("make_client",
             // "re.compile"), or, when `type` is set, of that type's member `call`
};

struct CallSite {
  std::string name;  // the name called, the last of the callee: "select" in doc.select(p)
  Receiver receiver = Receiver::none;
  std::string path;  // named: the chain before the name, "::" and "->" read as ".": "a.b"
  Head head = Head::unbound;
  std::string type;        // typed, returned: a type path as written ("Client", "models.Client", "std.set")
  std::string call;        // returned: the callee path ("make_client", "re.compile", "get")
  bool scoped = false;     // named: the path's last separator is "::", a module's or a type's
  bool reference = false;  // the name is passed, stored or returned as a value, not called
  bool in_lambda = false;  // inside a lambda or closure of the caller, whose receiver it may not name
  // The name is the literal start of one the code builds to look a member up by at run time
  // (getattr(self, f"visit_{kind}") gives "visit_"): it reaches the members beginning so, and is
  // resolved to no one entity.
  bool prefix = false;
  // returned: the receiver is an element of what the call returns (for x in make()), not the value.
  bool element = false;

  bool operator==(const CallSite&) const = default;
};

// The site a callee's text makes, "self.repo.save" or "new Client" or "foo!" or "make(x).run":
// the last name, and what it is called on (a receiver ending in a call is an expression whose head
// is what that call returns); none when the text ends in no name.
std::optional<CallSite> read_call_site(std::string_view callee, std::string_view language);

// The site a callee path makes, as a receiver's head keeps it (CallSite::call: "make_client",
// "re.compile", "self.make"): its last name called on the names before it; none for an empty path.
std::optional<CallSite> call_of_path(std::string_view path, std::string_view language);

// Whether a word stands for the caller's own object or type (self, this, cls, Self, $this, Me), so
// that no variable binds it.
bool is_own_object(std::string_view word);

// Whether a site of `language` names a keyword or a runtime name rather than a project function:
// a bare keyword or builtin, or a member of a runtime object (console.log, fmt.Println).
bool is_runtime_site(const CallSite& site, std::string_view language);

// The type a declaration's type text states, as a type path ("std::set<int>&" gives "std.set",
// "Optional[Client]" gives "Client", "*pkg.Router" gives "pkg.Router"), and the type of the
// elements of a collection so declared ("list[Client]", "[]*Client", "Vec<Client>", "Client[]"
// give "Client"). Empty where the text states no one type: inferred (auto, var), a union, Any
// (`any` said of Python's, whose values are of whatever type, never one of the tree's).
struct StatedType {
  std::string type;
  std::string element;
  bool any = false;
  bool operator==(const StatedType&) const = default;
};
StatedType stated_type(std::string_view text, std::string_view language);

// For a method defined outside its type's body, the scopes its definition's head names, outermost
// first, in the languages that write them there: Go's receiver, {"Server"} in
// func (s *Server) Start(); C++'s qualifier, {"geo", "Shape"} in double geo::Shape::area() const,
// and a GoogleTest fixture's, {"HandlerTest"} in TEST_F(HandlerTest, Parses). Empty otherwise.
std::vector<std::string> definition_scope(std::string_view body, std::string_view name, std::string_view language);

// The type a C or C++ alias names, as stated_type reads it: "GenericDocument" of `typedef
// GenericDocument<UTF8<> > Document;`, "Foo" of `using Bar = Foo;`. Empty for any other text, and
// for an alias of its own name (typedef struct Foo Foo).
std::string aliased_type(std::string_view body, std::string_view name, std::string_view language);

// The type of those scopes, the innermost ("Server", "Shape"); empty without any.
std::string definition_owner(std::string_view body, std::string_view name, std::string_view language);

// The attributes a class's body gives a type, by declaring the field with one (client: Client,
// private final Client client;, Go's client *Client) or by assigning it a constructed value or
// stating it: ("client", "Client") for self.client = Client(app), this.client = new Client() or
// self.client: Client = make(). Each attribute once: a declaration first, else the first
// statement. An attribute assigned a value of no stated type has an empty one (self.x = x).
std::vector<std::pair<std::string, std::string>> attribute_types(std::string_view class_body,
                                                                 std::string_view language);

// The results an interface's body states its methods return, where its methods are no entities:
// ("Response", "Response") of Go's `Response() *Response`, ("Connect", "Conn") of
// `Connect(url string) (*Conn, error)`. Empty in other languages.
std::vector<std::pair<std::string, std::string>> interface_results(std::string_view body, std::string_view language);

// The types a Go struct's body embeds, whose methods and fields are promoted to it: "baseCmd" and
// "sync.Mutex" of a field line "baseCmd" or "*sync.Mutex". Empty in other languages.
std::vector<std::string> embedded_types(std::string_view struct_body, std::string_view language);

// The names of the types a class-like declaration extends or implements, from the texts the
// extraction keeps ("(Base, mixins.Other, metaclass=M)", "extends B with M", ": public Base",
// "implements I, J"): dotted names kept whole, type arguments, keywords and keyword arguments
// dropped. In order, each once.
std::vector<std::string> base_names(std::string_view declared);

// Call sites by the id of the entity holding them.
using SitesById = std::unordered_map<model::Uuid, std::vector<CallSite>, model::UuidHash>;

// The call sites of a file's entities as the store keeps them beside the file: per entity, its
// sites, keyed by the entity's id text. A JSON object, Receiver and Head by their numbers: raise
// kStoredFactsFormat (stored_facts.hpp) with any change of what it holds.
using EntitySites = std::pair<std::string, std::span<const CallSite>>;  // id text, sites
std::string sites_to_json(std::span<const EntitySites> entities);
// The sites of a text sites_to_json made, by id text; fails on any other text.
Result<std::vector<std::pair<std::string, std::vector<CallSite>>>> sites_from_json(std::string_view text);

}  // namespace larkspindle::parser
