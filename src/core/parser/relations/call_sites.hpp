// The calls a body's text makes, read without a syntax tree so that every language is read alike:
// each name written right before "(", what it is called on, and what the body says that receiver
// is. The cross-file phase reads bodies stripped of comments and strings (cross_file.hpp) and
// resolves each site through the symbol table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace larkspindle::parser {

// What a call is made on, as the text writes it.
enum class Receiver : std::uint8_t {
  none,        // f(x): a bare name
  self,        // self.f(x), this.f(x), cls.f(x), this->f(x), $this->f(x), Self::f(x)
  super,       // super().f(x), super.f(x), base.f(x), parent::f(x)
  named,       // app.f(x), a.b.f(x), Client::f(x): a chain of names, in `path`; Client(x).f(y)
  expression,  // g(x).f(y), xs[0].f(y), " ".f(y): something no name stands for
};

struct CallSite {
  std::string name;  // the name called, the last before "(": "select" in doc.select(p)
  Receiver receiver = Receiver::none;
  std::string path;           // named: the chain before the name, "::" and "->" read as ".": "a.b";
                              // for a value just constructed, its type
  std::string receiver_type;  // named, one name: the type the body gives it, "Client" after c = Client()
  bool scoped = false;        // named: the path's last separator is "::", a module's or a type's

  bool operator==(const CallSite&) const = default;
};

// The call sites of `body`, stripped of comments and strings, of an entity named `own_name` in
// `language`: each once, in order of first appearance. Left out: keywords and runtime builtins
// (filters.hpp), the names a definition inside the body opens (def f(, fun f(, func f(, class C(),
// and the entity's own name where it opens the body, which is its own definition. `original`, the
// body as written, is read for the types that annotations quote.
std::vector<CallSite> extract_call_sites(std::string_view body, std::string_view own_name, std::string_view language,
                                         std::string_view original = {});

// The site a call node's callee text makes, "self.repo.save" or "new Client" or "foo!": the last
// name, and what it is called on; none when the text ends in no name.
std::optional<CallSite> read_call_site(std::string_view callee, std::string_view language);

// For a method defined outside its type's body, the scopes its definition's head names, outermost
// first, in the languages that write them there: Go's receiver, {"Server"} in
// func (s *Server) Start(); C++'s qualifier, {"geo", "Shape"} in double geo::Shape::area() const.
// Empty otherwise.
std::vector<std::string> definition_scope(std::string_view body, std::string_view name, std::string_view language);

// The type of those scopes, the innermost ("Server", "Shape"); empty without any.
std::string definition_owner(std::string_view body, std::string_view name, std::string_view language);

// The attributes a class's body gives a type, by declaring the field with one (client: Client,
// private final Client client;) or by assigning it a constructed value or stating it:
// ("client", "Client") for self.client = Client(app), this.client = new Client() or
// self.client: Client = make(). Each attribute once: a declaration first, else the first
// statement.
std::vector<std::pair<std::string, std::string>> attribute_types(std::string_view class_body,
                                                                 std::string_view language);

// The names of the types a class-like declaration extends or implements, from the texts the
// extraction keeps ("(Base, mixins.Other, metaclass=M)", "extends B with M", ": public Base",
// "implements I, J"): dotted names kept whole, type arguments, keywords and keyword arguments
// dropped. In order, each once.
std::vector<std::string> base_names(std::string_view declared);

}  // namespace larkspindle::parser
