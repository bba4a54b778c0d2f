// The embedding model's files: the per-user cache folder they live in, when that folder counts as
// complete, and how missing files are fetched from two sources in turn, streamed to a ".part" file,
// checked against pinned SHA-256 digests, flushed to disk and moved into place.
//
// Invariant: a file carries its final name only after it was fully written, verified and fsynced,
// and the rename was made durable by an fsync of its folder. A non-empty file under a final name is
// therefore trusted for good; it is never verified again.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace larkspindle::embeddings {

// The files the model cannot do without, in download order.
inline constexpr std::array<std::string_view, 4> REQUIRED_FILES = {"onnx/model_quantized.onnx", "tokenizer.json",
                                                                   "config.json", "tokenizer_config.json"};
// Fetched after the required files when absent; failing to get it is only a warning.
inline constexpr std::string_view kOptionalModelFile = "special_tokens_map.json";

// A required file and the SHA-256 it must have, 64 lower-case hexadecimal digits.
struct PinnedDigest {
  std::string_view file;
  std::string_view sha256;
};
using DigestTable = std::span<const PinnedDigest>;

// The digests of the published files at the pinned revision of the hub's base address.
extern const std::array<PinnedDigest, 4> REQUIRED_FILE_SHA256;

// A download source: its display name and base address (a file's address is base + "/" + file).
struct ModelSource {
  std::string display_name;
  std::string base_url;
};

// $XDG_CACHE_HOME, else $HOME/.cache, else .cache in the account's home, then
// larkspindle/models/jina-embeddings-v2-base-code. Creates nothing. Error: "Could not determine
// cache directory".
Result<std::filesystem::path> model_cache_dir();

// The required files missing in `folder` (absent, empty or unreadable metadata), in table order.
std::vector<std::string> missing_required(const std::filesystem::path& folder);
bool model_files_present(const std::filesystem::path& folder);

// The two sources in the order LARKSPINDLE_MODEL_PREFER_MIRROR asks for, each base address taken
// verbatim from LARKSPINDLE_HF_BASE_URL / LARKSPINDLE_MODEL_MIRROR_URL when set.
std::vector<ModelSource> model_sources();

// True for "1" or "true" in any letter case, nothing else.
bool env_switch_on(const char* name);

// How a user who cannot have the model downloaded here provides it in `folder`.
std::string how_to_provide_model(const std::filesystem::path& folder);

// Success at once when nothing required is missing; otherwise provisions on a thread of its own,
// under an exclusive lock on the folder's ".lock" file so that two processes never fetch the same
// file at once, and waits for it. When every source fails, the error ends with how_to_provide_model.
// `digests` replaces the pinned table (tests serve their own files).
Result<void> ensure_model_present(const std::filesystem::path& folder, bool show_progress,
                                  DigestTable digests = REQUIRED_FILE_SHA256);

}  // namespace larkspindle::embeddings
