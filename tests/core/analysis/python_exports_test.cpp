// The names a Python module's `__all__` lists, in each way modules write it.
#include "core/analysis/python_exports.hpp"

#include <gtest/gtest.h>

namespace larkspindle::analysis {
namespace {

using Names = std::optional<std::vector<std::string>>;

TEST(NamesInAll, EachWayOfWritingTheListGivesItsNames) {
  struct Case {
    std::string source;
    Names names;
  };
  // An empty list and no readable list are different answers: the first exports nothing, the
  // second says nothing about exports. Additions by +=, extend and append join the names in source
  // order. A comparison, an indented assignment, a longer name that merely starts alike and a list
  // without its closing bracket all give no answer.
  const std::vector<Case> cases = {
      {"__all__ = [\"a\", 'b']\n", Names{{"a", "b"}}},
      {"__all__ = (\n    \"a\",  # the first\n    \"b\",\n)\n", Names{{"a", "b"}}},
      {"__all__: list[str] = [\"a\"]\n", Names{{"a"}}},
      {"__all__ = [\"a\"]\n__all__ += [\"b\"]\n__all__.extend([\"c\"])\n__all__.append(\"d\")\n",
       Names{{"a", "b", "c", "d"}}},
      {"__all__ = []\n", Names{std::vector<std::string>{}}},
      // No list the text can read.
      {"from .core import a\n", std::nullopt},
      {"__all__ = core.__all__\n", std::nullopt},
      {"__all__ = [\"a\"\n", std::nullopt},
      {"if __all__ == [\"a\"]:\n    pass\n", std::nullopt},
      {"    __all__ = [\"nested\"]\n", std::nullopt},
      {"__all___ = [\"other\"]\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(names_in_all(c.source), c.names) << c.source;
}

}  // namespace
}  // namespace larkspindle::analysis
