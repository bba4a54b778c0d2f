// scripts/download-embedding-model.sh driving the built program against a loopback model host:
// the program's digests refuse files they do not pin, a run fills an empty cache folder and says
// where, and a second run fetches nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/cli_run.hpp"
#include "core/embeddings/model_files.hpp"
#include "core/embeddings/model_server.hpp"
#include "support/model_cache.hpp"
#include "support/test_support.hpp"

namespace larkspindle::testing {
namespace {

namespace fs = std::filesystem;
using embeddings::testing::ModelServer;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Runs the script with a temporary folder as its cache. The folder lives as long as the object, so
// successive runs on one object see what earlier ones downloaded, and a test that needs an empty
// cache takes a new object.
struct ScriptRun {
  TempDir cache;
  fs::path model_dir() const { return cache.path() / "larkspindle/models/jina-embeddings-v2-base-code"; }

  // `args` reaches the shell unquoted, so it may hold several words. `extra_env` takes NAME=value
  // assignments; they come after the -u options, so a variable cleared there can be set again for
  // one run.
  ProcessResult run(const ModelServer& hub, const std::string& args = "", const std::string& extra_env = "") const {
    // Both variables are cleared first, because a value inherited from the caller's shell would
    // change the download source or skip the digest check. The mirror points at a closed port,
    // which leaves the hub as the only source that can answer.
    const std::string env = "-u LARKSPINDLE_MODEL_PREFER_MIRROR -u LARKSPINDLE_SKIP_MODEL_VERIFY LARKSPINDLE_BIN=" +
                            shell_quote(program_path().string()) +
                            " XDG_CACHE_HOME=" + shell_quote(cache.path().string()) +
                            " LARKSPINDLE_HF_BASE_URL=" + hub.url() +
                            " LARKSPINDLE_MODEL_MIRROR_URL=" + kClosedLoopbackUrl + " " + extra_env;
    return run_shell("cd " + shell_quote(cache.path().string()) + " && env " + env + " bash " +
                     shell_quote((source_dir() / "scripts/download-embedding-model.sh").string()) + " " + args);
  }
};

TEST(DownloadModelScriptTest, RefusesUnpinnedFilesThenFillsAnEmptyCacheOnceAndSaysWhere) {
  const ModelServer hub(test_model_dir());
  const ScriptRun script;

  // The served test model is not the published one: the program's own digests refuse it.
  const auto refused = script.run(hub);
  EXPECT_EQ(refused.status, 1) << refused.out;
  EXPECT_THAT(refused.err, HasSubstr("SHA-256 mismatch for onnx/model_quantized.onnx:\n  expected: "
                                     "ed45870251c9f0cf656e78aab0d37a23489066df8a222bb1c8caf8a45f2cb16d\n"));
  EXPECT_THAT(refused.err, EndsWith("download-embedding-model.sh: the embedding model could not be provisioned "
                                    "(reason above)\n"));
  // The hint names the folder to copy the files into, and does not send the user back to this script.
  EXPECT_THAT(refused.err, HasSubstr("To provide the model, copy its files into " + script.model_dir().string() +
                                     " (the folder `larkspindle doctor` names)"));
  EXPECT_THAT(refused.err, Not(HasSubstr("run scripts/download-embedding-model.sh")));
  // A refusal must leave neither a finished file nor the partial download, or a later run could
  // take it for a provisioned model.
  for (const auto file : embeddings::REQUIRED_FILES) EXPECT_FALSE(fs::exists(script.model_dir() / file)) << file;
  EXPECT_FALSE(fs::exists(script.model_dir() / "onnx/model_quantized.part"));
  // The script gives up at the first mismatch: a single request, and the remaining files are not
  // asked for.
  EXPECT_EQ(hub.requests().size(), 1U);

  const auto filled = script.run(hub, "", "LARKSPINDLE_SKIP_MODEL_VERIFY=1");
  ASSERT_EQ(filled.status, 0) << filled.err;
  EXPECT_EQ(filled.out, "Embedding model ready at " + script.model_dir().string() + "\n");
  for (const auto file : embeddings::REQUIRED_FILES)
    EXPECT_EQ(read_file(script.model_dir() / file), read_file(test_model_dir() / file)) << file;
  // The server counts across runs: one request from the refused run, then one more than the number
  // of required files. With five required files the total would be 1 + 5 + 1 = 7.
  EXPECT_EQ(hub.requests().size(), 1 + embeddings::REQUIRED_FILES.size() + 1);

  const auto again = script.run(hub, "", "LARKSPINDLE_SKIP_MODEL_VERIFY=1");
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, filled.out);
  // The same total as before, so the second run on the filled cache sent no request.
  EXPECT_EQ(hub.requests().size(), 1 + embeddings::REQUIRED_FILES.size() + 1);
}

TEST(DownloadModelScriptTest, HelpNamesTheOverridesAndAnUnknownArgumentIsRefused) {
  // The server is here to be left alone: its empty request list at the end shows that neither help
  // nor a wrong argument starts a download.
  const ModelServer hub(test_model_dir());
  const ScriptRun script;
  const auto help = script.run(hub, "--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, StartsWith("Usage: scripts/download-embedding-model.sh [--help]\n"));
  for (const char* name : {"XDG_CACHE_HOME", "LARKSPINDLE_HF_BASE_URL", "LARKSPINDLE_MODEL_MIRROR_URL",
                           "LARKSPINDLE_MODEL_PREFER_MIRROR", "LARKSPINDLE_BIN"})
    EXPECT_THAT(help.out, HasSubstr(name));
  const auto wrong = script.run(hub, "--force");
  EXPECT_EQ(wrong.status, 2);
  EXPECT_THAT(wrong.err, StartsWith("download-embedding-model.sh: unknown argument '--force'\nUsage: "));
  EXPECT_TRUE(hub.requests().empty());
}

}  // namespace
}  // namespace larkspindle::testing
