// Entity, file and relationship identities: RFC 4122 UUIDs, written as hyphenated lower-case text.
#pragma once

#include <boost/uuid/uuid.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace larkspindle::model {

using Uuid = boost::uuids::uuid;

// A random (version 4) UUID. Safe to call from any thread.
Uuid new_uuid_v4();

// The name-based (version 5, SHA-1) UUID of `name`'s bytes within `name_space`.
Uuid uuid_v5(const Uuid& name_space, std::string_view name);

// 36 characters: lower-case hexadecimal digits in groups of 8-4-4-4-12.
std::string uuid_to_text(const Uuid& id);

// Reads the hyphenated form, the 32 digits without hyphens, either of them in braces, and the
// "urn:uuid:" form; digits of either case. Anything else is none.
std::optional<Uuid> parse_uuid(std::string_view text);

// XXH3 of all 16 bytes, for hash maps keyed by id (boost's hash folds the bytes one at a time).
struct UuidHash {
  std::size_t operator()(const Uuid& id) const noexcept;
};

}  // namespace larkspindle::model
