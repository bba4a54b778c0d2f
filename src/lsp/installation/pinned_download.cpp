/*
 * Provides placeholder substitution in a text, and a download that succeeds only when the file
 * matches a digest given by the caller. The digest is optional in the signature but not in effect:
 * without one the call ends in an error.
 */
#include "lsp/installation/pinned_download.hpp"

#include <fmt/format.h>

namespace larkspindle::lsp::installation {

// The search resumes behind the inserted text, so a replacement that contains the placeholder is
// not expanded again: "a" to "aa" turns "aba" into "aabaa" and stops. `from` must not be empty,
// since an empty text matches at every position and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

InstallResult<void> download_pinned(const std::string& url, const std::filesystem::path& target,
                                    DownloadProgress* progress, const std::optional<std::string>& expected_sha256,
                                    std::string_view what, std::string_view server_name) {
  // A failed transfer returns its own error at once, before the digest is considered.
  if (auto downloaded = download_file(url, target, progress); !downloaded) return downloaded;
  if (!expected_sha256)
    return fail(fmt::format(
        "Tier-2 {} aborted for '{}': no expected_sha256 configured. This binary would be executed without integrity "
        "verification. Add an expected_sha256 to registry.json for this server.",
        what, server_name));
  // A mismatch is returned as verify_checksum reports it. This function does not remove the target
  // on any path, so after an error the caller has to deal with a file that may still be there.
  return verify_checksum(target, *expected_sha256);
}

}  // namespace larkspindle::lsp::installation
