// Owning handles for tree-sitter's C objects.
#pragma once

#include <tree_sitter/api.h>

#include <memory>

namespace larkspindle::parser {

struct TsParserDeleter {
  void operator()(TSParser* parser) const { ts_parser_delete(parser); }
};
struct TsTreeDeleter {
  void operator()(TSTree* tree) const { ts_tree_delete(tree); }
};

// One parser per parse: never shared between threads.
using TsParserPtr = std::unique_ptr<TSParser, TsParserDeleter>;
using TsTreePtr = std::unique_ptr<TSTree, TsTreeDeleter>;

}  // namespace larkspindle::parser
