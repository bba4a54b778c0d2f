// What a Python module says it exports: the names its `__all__` lists.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspindle::analysis {

// The names written as string literals in the module-level `__all__ = [...]` (or a tuple, `+=`,
// `.extend([...])`, `.append("x")`, an annotated `__all__: list[str] = [...]`) of a module's text,
// in the order written; none when no such statement lists them.
std::optional<std::vector<std::string>> names_in_all(std::string_view source);

}  // namespace larkspindle::analysis
