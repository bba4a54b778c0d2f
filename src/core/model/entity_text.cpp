/*
 * Renders an entity as text by visiting its variant with one visitor that appends the lines for
 * its kind to a shared string, then adding the body and trimming the total.
 */
#include "core/model/entity_text.hpp"

#include <fmt/format.h>

#include <variant>

namespace larkspindle::model {

namespace {

// An absent value writes nothing, so its label never stands alone.
void line(std::string& out, std::string_view label, const model::OptText& value) {
  if (value) fmt::format_to(std::back_inserter(out), "{}: {}\n", label, *value);
}

// Header and description lines by kind. Kinds without an overload of their own write their tag and
// name, then their docstring when the record has one.
struct Describe {
  // A reference, so the const call operators can still append to the caller's string.
  std::string& out;
  std::string_view tag;

  template <class Record>
  void operator()(const Record& r) const {
    header(r.name);
    if constexpr (requires { r.docstring; }) line(out, "documentation", r.docstring);
  }
  void operator()(const model::Function& r) const {
    header(r.name);
    line(out, "parameters", r.parameters);
    line(out, "returns", r.return_type);
    line(out, "documentation", r.docstring);
  }
  void operator()(const model::Class& r) const {
    header(r.name);
    line(out, "extends", r.extends);
    line(out, "documentation", r.docstring);
  }
  // Being a non-template overload, this wins over the generic one and keeps an index to its
  // header.
  void operator()(const model::Index& r) const { header(r.name); }
  void operator()(const model::Extension& r) const {
    header(r.name);
    line(out, "extends", r.extended_type);
    line(out, "documentation", r.docstring);
  }
  void operator()(const model::TypeAlias& r) const {
    fmt::format_to(std::back_inserter(out), "type alias {} = {}\n", r.name, r.aliased_type);
    line(out, "documentation", r.docstring);
  }
  void operator()(const model::Section& r) const {
    fmt::format_to(std::back_inserter(out), "section {} in {}\n", r.name, r.file_path);
  }

  void header(const std::string& name) const { fmt::format_to(std::back_inserter(out), "{} {}\n", tag, name); }
};

}  // namespace

std::string entity_to_text(const model::Entity& entity) {
  std::string out;
  std::visit(Describe{out, entity.type_name()}, static_cast<const model::EntityVariant&>(entity));
  out += entity.body();
  if (out.size() <= kEntityTextMaxBytes) return out;
  // out[cut] is the first byte dropped. If it is a continuation byte, the cut would split a
  // character, so it steps back to the lead byte: a three-byte character starting at 2047 is
  // dropped whole, leaving 2047 bytes.
  std::size_t cut = kEntityTextMaxBytes;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  return out.substr(0, cut);
}

}  // namespace larkspindle::model
