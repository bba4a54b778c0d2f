// The text an entity is embedded from: a header naming its kind and name, a few description lines,
// then its source body, cut to 2048 bytes. The embedding cache keys on exactly this text, so any
// change here changes every cache key.
#pragma once

#include <cstddef>
#include <string>

#include "core/model/entity.hpp"

namespace larkspindle::model {

inline constexpr std::size_t kEntityTextMaxBytes = 2048;

// "function load\nparameters: (path)\nreturns: Config\n" followed by the body, for example. The
// cut falls on a UTF-8 character boundary at or below kEntityTextMaxBytes.
std::string entity_to_text(const model::Entity& entity);

}  // namespace larkspindle::model
