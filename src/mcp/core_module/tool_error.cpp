/*
 * Turns core errors into the tools' error type and shows that type as text. from() picks a case by
 * the core error's kind and stores only the bare payload; message() adds the case's wording when
 * the text is asked for. Several core kinds share one case, such as ConnectionPool and VectorDb
 * under Database, so the core kind cannot be read back from a ToolError. Neither switch has a
 * default label, so a compiler that warns about unhandled enumerators points here when a kind is
 * added.
 */
#include "mcp/core_module/tool_error.hpp"

#include <fmt/core.h>

#include "core/database/damage.hpp"

namespace larkspindle::mcp {

ToolError ToolError::from(Error error) {
  using K = Error::Kind;
  std::string text(error.text());
  switch (error.kind()) {
    case K::Database:
      return database(error.as_sqlite()->message);
    case K::ConnectionPool:
    case K::VectorDb:
      return database(std::move(text));
    case K::UnsupportedLanguage:
      return language_not_supported(std::move(text));
    case K::Config:
      return config(std::move(text));
    case K::Io:
      return io(error.as_io()->message());
    case K::Watcher:
      return io(std::move(text));
    // The reader's message already ends with " at line {} column {}" when it knows the place.
    case K::Serialization:
      return internal(error.as_json()->message);
    case K::Embedding:
      return embedding(std::move(text));
    case K::EmbeddingServiceNotConfigured:
      return embedding("Embedding service not configured");
    case K::Validation: {
      auto* v = error.as_validation();
      return validation(std::move(v->field_name), std::move(v->message));
    }
    case K::PathTraversal: {
      const auto* p = error.as_path_traversal();
      return invalid_params(fmt::format("Path '{}' is outside of base '{}'", p->path, p->base_path));
    }
    case K::ResourceExhausted: {
      const auto* r = error.as_resource_exhausted();
      // The limit goes in before the current value, while message() prints the current value
      // first: "files" with limit 100 and current 120 reads "Resource exhausted: files exceeds
      // limit (120 > 100)".
      return resource_exhausted(r->resource_type, r->limit, r->current);
    }
    case K::Cancelled:
      return internal("Operation was cancelled");
    case K::TaskJoin: {
      const auto* t = error.as_task_join();
      return internal(fmt::format("{} failed: {}", t->label, t->failure));
    }
    case K::Timeout: {
      const auto* t = error.as_timeout();
      return internal(fmt::format("{} timed out after {}s", t->label, t->seconds));
    }
    case K::Parser:
    case K::EntityExtraction:
    case K::Analysis:
    case K::Generic:
      return internal(std::move(text));
  }
  // Reached only by a kind that matches no label, since every case above returns.
  return internal(error.message());
}

std::string ToolError::message() const {
  switch (kind_) {
    case Kind::ToolNotFound:
      return "Tool not found: " + text_;
    case Kind::InvalidParams:
      return "Invalid parameters: " + text_;
    case Kind::Internal:
      return "Internal error: " + text_;
    case Kind::Io:
      return "I/O error: " + text_;
    case Kind::Database:
      // The advice step gets the finished text, prefix included, and only this case passes through
      // it.
      return db::with_damage_advice("Database error: " + text_);
    case Kind::Embedding:
      return "Embedding error: " + text_;
    case Kind::Config:
      return "Configuration error: " + text_;
    case Kind::Validation:
      return fmt::format("Validation error for '{}': {}", field_, text_);
    case Kind::ResourceExhausted:
      return fmt::format("Resource exhausted: {} exceeds limit ({} > {})", field_, current_, limit_);
    case Kind::LanguageNotSupported:
      return "Language not supported: " + text_;
    case Kind::RateLimited:
      return fmt::format("Rate limit exceeded for '{}': retry after {}s", field_, limit_);
  }
  return text_;
}

}  // namespace larkspindle::mcp
