/*
 * Renders the core's errors as text in two forms, a readable message and a structural form for
 * logs. Both depend on an error's kind and payload agreeing, but they choose differently:
 * message() switches on the kind and then takes the payload that belongs to it, while debug()
 * visits the payload's type and uses the kind only for the name. Texts placed in the structural
 * form go through debug_quote(), so a line break inside one cannot split a log line.
 */
#include "core/error.hpp"

#include <cerrno>
#include <vector>

#include <fmt/format.h>

namespace larkspindle {

// Escapes byte by byte without decoding: quotes, backslashes and ASCII control characters change,
// and bytes from 0x80 up are copied, so UTF-8 text stays intact.
std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  // The loop variable is unsigned because a signed char would make UTF-8 bytes negative, and they
  // would then pass the c < 0x20 test below.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string SqliteError::debug() const {
  return fmt::format("SqliteError {{ code: {}, message: {} }}", code, debug_quote(message));
}

// The generic category lets the code compare equal to std::errc values and supplies the system's
// text for it. The detail stays empty, so message() builds its text from the code.
IoError IoError::from_errno(int err) { return IoError{std::error_code(err, std::generic_category()), {}}; }

// Call this before anything else that may set errno, or the wrong failure is reported.
IoError IoError::last() { return from_errno(errno); }

// A detail replaces the whole text, including the "(os error N)" suffix; only debug() still shows
// the number then.
std::string IoError::message() const {
  if (!detail.empty()) return detail;
  return fmt::format("{} (os error {})", code.message(), code.value());
}

std::string IoError::debug() const {
  if (!detail.empty()) return fmt::format("IoError {{ code: {}, message: {} }}", code.value(), debug_quote(detail));
  return fmt::format("IoError {{ code: {}, message: {} }}", code.value(), debug_quote(code.message()));
}

std::string JsonError::debug() const { return fmt::format("JsonError({})", debug_quote(message)); }

// The kind's numeric value is the index into the table, so the names must stay in the order of the
// Kind declaration: Kind::Io is 6 and picks the seventh entry. A kind inserted in one place only
// would shift the names after it.
std::string_view Error::kind_name() const {
  static constexpr std::string_view names[] = {
      "Database",  "ConnectionPool", "VectorDb",      "Parser",     "UnsupportedLanguage",
      "Config",    "Io",             "Serialization", "EntityExtraction", "Analysis",
      "Embedding", "EmbeddingServiceNotConfigured", "Watcher", "Validation", "PathTraversal",
      "ResourceExhausted", "Generic", "Cancelled", "TaskJoin", "Timeout",
  };
  return names[static_cast<std::size_t>(kind_)];
}

// The view points into this error's payload, so it must not outlive the error or survive an
// assignment to it. Kinds with another payload type give an empty view.
std::string_view Error::text() const {
  if (const auto* s = std::get_if<std::string>(&payload_)) return *s;
  return {};
}

// std::get throws if the payload is not the type the kind implies; the constructors and factories
// keep the two paired. The switch has no default, so a compiler that warns about unhandled
// enumerators will point out a new kind that lacks a message.
std::string Error::message() const {
  switch (kind_) {
    case Kind::Database: return "Database error: " + std::get<SqliteError>(payload_).message;
    case Kind::ConnectionPool: return fmt::format("Connection pool error: {}", text());
    case Kind::VectorDb: return fmt::format("Vector database error: {}", text());
    case Kind::Parser: return fmt::format("Parser error: {}", text());
    case Kind::UnsupportedLanguage: return fmt::format("Language not supported: {}", text());
    case Kind::Config: return fmt::format("Configuration error: {}", text());
    case Kind::Io: return "I/O error: " + std::get<IoError>(payload_).message();
    case Kind::Serialization: return "JSON serialization error: " + std::get<JsonError>(payload_).message;
    case Kind::EntityExtraction: return fmt::format("Entity extraction error: {}", text());
    case Kind::Analysis: return fmt::format("Analysis error: {}", text());
    case Kind::Embedding: return fmt::format("Embedding error: {}", text());
    case Kind::EmbeddingServiceNotConfigured: return "Embedding service not configured";
    case Kind::Watcher: return fmt::format("File watcher error: {}", text());
    case Kind::Validation: return "Validation error: " + std::get<Validation>(payload_).message;
    case Kind::PathTraversal: {
      const auto& p = std::get<PathTraversal>(payload_);
      return fmt::format("Path traversal attempt: path '{}' is outside of base '{}'", p.path, p.base_path);
    }
    // The current amount is printed before the limit, the reverse of their order in the struct: a
    // limit of 100 and a current value of 150 read "(150 > 100)".
    case Kind::ResourceExhausted: {
      const auto& r = std::get<ResourceExhausted>(payload_);
      return fmt::format("Resource exhausted: {} exceeds limit ({} > {})", r.resource_type, r.current, r.limit);
    }
    case Kind::Generic: return std::string(text());
    case Kind::Cancelled: return "Operation cancelled";
    case Kind::TaskJoin: {
      const auto& t = std::get<TaskJoin>(payload_);
      return fmt::format("Task failed: {}: {}", t.label, t.failure);
    }
    case Kind::Timeout: {
      const auto& t = std::get<Timeout>(payload_);
      return fmt::format("Database query timed out after {} seconds: {}", t.seconds, t.label);
    }
  }
  // Reached only if the kind is none of the enumerators, since every case above returns.
  return {};
}

namespace {

// Rust-like structural forms: Name, Name(v, ...) or Name { field: v, ... }.
std::string tuple_form(std::string_view name, const std::vector<std::string>& values, bool alternate) {
  if (values.empty()) return std::string(name);
  std::string out(name);
  out += '(';
  for (std::size_t i = 0; i < values.size(); ++i) {
    // In the alternate form each value, the last one too, ends with a comma on its own line; the
    // one-line form puts commas only between values.
    if (alternate) {
      out += "\n    " + values[i] + ',';
    } else {
      if (i) out += ", ";
      out += values[i];
    }
  }
  if (alternate) out += '\n';
  out += ')';
  return out;
}

// Values are inserted as they arrive, so the caller must already have quoted the texts and left
// the numbers bare.
std::string struct_form(std::string_view name, const std::vector<std::pair<std::string_view, std::string>>& fields,
                        bool alternate) {
  std::string out(name);
  out += " {";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (alternate) {
      out += fmt::format("\n    {}: {},", fields[i].first, fields[i].second);
    } else {
      // The first field needs just a space after the brace, which gives Name { a: 1, b: 2 }.
      out += i ? ", " : " ";
      out += fmt::format("{}: {}", fields[i].first, fields[i].second);
    }
  }
  out += alternate ? "\n}" : " }";
  return out;
}

}  // namespace

std::string Error::debug(bool alternate) const {
  // Many kinds share the plain string payload, so the name has to come from the kind and not from
  // the payload's type.
  const auto name = kind_name();
  return std::visit(
      [&](const auto& p) -> std::string {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, std::monostate>) {
          return std::string(name);
        } else if constexpr (std::is_same_v<P, std::string>) {
          return tuple_form(name, {debug_quote(p)}, alternate);
        } else if constexpr (std::is_same_v<P, SqliteError> || std::is_same_v<P, IoError> ||
                             std::is_same_v<P, JsonError>) {
          // The wrapped error has already quoted its own message, so quoting again would double
          // the escapes. Its form stays on one line even when alternate is set.
          return tuple_form(name, {p.debug()}, alternate);
        } else if constexpr (std::is_same_v<P, Validation>) {
          return struct_form(name,
                             {{"message", debug_quote(p.message)},
                              {"field_name", debug_quote(p.field_name)},
                              {"field_value", debug_quote(p.field_value)}},
                             alternate);
        } else if constexpr (std::is_same_v<P, PathTraversal>) {
          return struct_form(name, {{"path", debug_quote(p.path)}, {"base_path", debug_quote(p.base_path)}},
                             alternate);
        } else if constexpr (std::is_same_v<P, ResourceExhausted>) {
          return struct_form(name,
                             {{"resource_type", debug_quote(p.resource_type)},
                              {"limit", std::to_string(p.limit)},
                              {"current", std::to_string(p.current)}},
                             alternate);
        } else if constexpr (std::is_same_v<P, TaskJoin>) {
          return tuple_form(name, {debug_quote(p.label), debug_quote(p.failure)}, alternate);
        } else {
          // A payload type added without a branch of its own stops the build here instead of being
          // printed as a timeout.
          static_assert(std::is_same_v<P, Timeout>);
          return tuple_form(name, {std::to_string(p.seconds), debug_quote(p.label)}, alternate);
        }
      },
      payload_);
}

// The payload holds one alternative at a time, so at most one of these tests succeeds. The
// returned text is the part that follows the prefix in message().
std::optional<std::string> Error::cause() const {
  if (const auto* s = as_sqlite()) return s->message;
  if (const auto* io = as_io()) return io->message();
  if (const auto* j = as_json()) return j->message;
  return std::nullopt;
}

}  // namespace larkspindle
