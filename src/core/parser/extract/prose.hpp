// Markdown files as heading sections: one section entity per ATX ("# Title") or underlined
// ("Title" over "===" or "---") heading, from its line to just before the next heading of the
// same or a higher level, plus a leading section named after the file when text precedes the first
// heading. Headings inside ``` or ~~~ fences do not count. Section lines count from 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/date_time.hpp"
#include "core/model/entity.hpp"

namespace larkspindle::parser {

// The sections in document order: the leading one first, then one per heading. Random ids; one
// time shared by all.
std::vector<model::Entity> extract_sections(std::string_view text, std::string_view file_path,
                                            std::string_view language);

// The level of an ATX heading line (already trimmed): 1 to 6 '#' followed by white space or
// nothing.
std::optional<std::uint32_t> atx_level(std::string_view line);

// One section entity over `lines` (joined by line feeds, trimmed).
model::Entity section_entity(std::string name, const std::vector<std::string_view>& lines, std::uint32_t start_line,
                             std::uint32_t end_line, std::string_view file_path, std::string_view language,
                             const model::DateTime& now);

}  // namespace larkspindle::parser
