#!/usr/bin/python3
"""The layer check on small planted trees: what it refuses, what it lets through, how it reports."""
import importlib.util
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "check-layers.py")
spec = importlib.util.spec_from_file_location("check_layers", SCRIPT)
check_layers = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check_layers)


class PlantedTree(unittest.TestCase):
    def check(self, files):
        """The problems in a tree made of `files` (path under src/ to text)."""
        with tempfile.TemporaryDirectory() as src:
            for path, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(src, path)), exist_ok=True)
                with open(os.path.join(src, path), "w") as f:
                    f.write(text)
            return check_layers.check(src)

    def only_problem(self, files):
        """The one problem in a tree made of `files`."""
        problems = self.check(files)
        self.assertEqual(len(problems), 1, problems)
        return problems[0]

    def test_includes_of_the_own_or_a_lower_layer_pass(self):
        self.assertEqual(self.check({
            "core/error.hpp": "#pragma once\n",
            "core/utils/a.hpp": '#include "core/error.hpp"\n',
            "core/model/m.hpp": '#include "core/utils/a.hpp"\n#include "core/model/n.hpp"\n',
            "core/model/n.hpp": "\n",
            "core/database/d.cpp": '#include "core/model/m.hpp"\n#include <sqlite3.h>\n',
            "cli/runner/r.cpp": '#include "cli/commands/c.hpp"\n#include "core/database/d.hpp"\n',
            "cli/commands/c.hpp": '#include "cli/app/paths.hpp"\n',
            "cli/app/paths.hpp": '#include "cli/grammar/g.hpp"\n',
            "cli/grammar/g.hpp": "\n",
            "cli/main.cpp": '#include "cli/runner/r.hpp"\n',
        }), [])

    def test_a_wrong_way_include_is_named_by_file_and_line(self):
        problem = self.only_problem({
            "core/search/s.hpp": "\n",
            "core/database/store.cpp": '// store\n#include <string>\n  #  include "core/search/s.hpp"\n',
        })
        self.assertTrue(problem.startswith('src/core/database/store.cpp:3: includes "core/search/s.hpp"'), problem)

    def test_the_core_never_includes_the_command_line(self):
        problem = self.only_problem({"cli/app/paths.hpp": "\n", "core/utils/u.cpp": '#include "cli/app/paths.hpp"\n'})
        self.assertIn("src/core/utils/u.cpp:1:", problem)

    def test_the_dispatcher_sits_above_the_commands(self):
        problem = self.only_problem(
            {"cli/runner/runner.hpp": "\n", "cli/commands/scan.cpp": '#include "cli/runner/runner.hpp"\n'})
        self.assertIn("src/cli/commands/scan.cpp:1:", problem)

    def test_folders_of_one_layer_include_each_other_one_way_only(self):
        one_way = {"core/config/c.hpp": '#include "core/processing/p.hpp"\n', "core/processing/p.hpp": "\n"}
        self.assertEqual(self.check(one_way), [])
        cycle = {
            "core/config/c.hpp": '#include "core/processing/p.hpp"\n',
            "core/processing/p.hpp": '#include "core/model/m.hpp"\n',
            "core/model/m.hpp": '#include "core/config/c.hpp"\n',
        }
        problems = self.check(cycle)
        self.assertEqual(len(problems), 3)
        self.assertTrue(all("includes" in p and "back" in p for p in problems), problems)

    def test_subfolders_belong_to_their_folder(self):
        self.assertEqual(self.check({
            "core/parser/extraction.hpp": '#include "core/parser/extract/walk.hpp"\n',
            "core/parser/extract/walk.hpp": '#include "core/parser/language_node_config.hpp"\n',
            "core/parser/language_node_config.hpp": "\n",
        }), [])

    def test_sibling_subfolders_include_each_other_one_way_only(self):
        one_way = {"lsp/client/types.hpp": '#include "lsp/codec/codec.hpp"\n', "lsp/codec/codec.hpp": "\n"}
        self.assertEqual(self.check(one_way), [])
        problems = self.check({
            "lsp/client/types.hpp": '#include "lsp/codec/codec.hpp"\n',
            "lsp/codec/codec.hpp": '#include "lsp/client/protocol.hpp"\n',
            "lsp/client/protocol.hpp": "\n",
        })
        self.assertEqual(problems, [
            "src/lsp/client/types.hpp:1: lsp/client includes lsp/codec, and lsp/codec includes lsp/client back "
            "(directly or through other folders of its layer)",
            "src/lsp/codec/codec.hpp:1: lsp/codec includes lsp/client, and lsp/client includes lsp/codec back "
            "(directly or through other folders of its layer)",
        ])

    def test_a_file_outside_the_table_is_refused(self):
        problem = self.only_problem({"core/newthing/x.cpp": '#include "core/error.hpp"\n', "core/error.hpp": "\n"})
        self.assertIn("src/core/newthing/x.cpp", problem)
        self.assertIn("no layer", problem)

    def test_a_relative_include_is_checked_where_it_points(self):
        problem = self.only_problem({"core/search/s.hpp": "\n", "core/database/d.cpp": '#include "../search/s.hpp"\n'})
        self.assertIn("src/core/database/d.cpp:1:", problem)

    def test_the_later_subsystems_already_have_their_layers(self):
        self.assertEqual(self.check({
            "core/embeddings/e.hpp": "\n",
            "core/pipeline/p.hpp": '#include "core/embeddings/e.hpp"\n',
            "core/search/s.hpp": '#include "core/pipeline/p.hpp"\n',
            "core/analysis/a.hpp": '#include "core/search/s.hpp"\n',
            "core/context_graph/n.hpp": '#include "core/database/d.hpp"\n',
            "core/database/d.hpp": "\n",
            "lsp/client/c.hpp": '#include "core/analysis/a.hpp"\n',
            "mcp/server/s.hpp": '#include "lsp/client/c.hpp"\n',
        }), [])
        self.assertIn("src/core/analysis/a.cpp:1:", self.only_problem(
            {"lsp/client/c.hpp": "\n", "core/analysis/a.cpp": '#include "lsp/client/c.hpp"\n'}))
        # The pipeline embeds what it stores, so the embeddings sit below it.
        self.assertIn("src/core/embeddings/e.cpp:1:", self.only_problem(
            {"core/pipeline/p.hpp": "\n", "core/embeddings/e.cpp": '#include "core/pipeline/p.hpp"\n'}))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=1)
