// A bounded corpus of real texts for the tokenizer and embedder oracles: source lines of every
// fixture language and of this repository, whole files and multi-line chunks the size of entity
// texts (many past 512 tokens), long lines, and non-ASCII text of many scripts and emoji.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/utils/utf8.hpp"
#include "support/test_support.hpp"

namespace larkspindle::testing {

inline const std::vector<std::string>& non_ascii_texts() {
  static const std::vector<std::string> texts = {
      "Σίσυφος ΟΔΟΣ ΟΔΥΣΣΕΥΣ",
      "İstanbul ıŞş DİYARBAKIR",
      "Straße STRASSE",
      "Ａｂｃ１２３ ﬁle ﬂow",
      "naïve café résumé Ångström",
      "// 中文注释: 计算总和",
      "// 日本語のコメント、カタカナ",
      "// 한국어 주석입니다",
      "Привет, мир! ЁЖИК",
      "مرحبا بالعالم ١٢٣",
      "שלום עולם",
      "हिन्दी पाठ",
      "ภาษาไทย",
      "Ελληνικά ά έ ή",
      "👍🏽 👨‍💻 🇫🇷 🎉👩‍👩‍👧 ❤️",
      "emoji👍in😀words",
      "non\u00a0breaking\u202fspaces",
      "\ufeffbyte order mark",
      "zero\u200bwidth\u200djoiner",
      "tab\tseparated\tvalues",
      "crlf\r\nline\r\n",
      "control\x01\x7f chars",
      "e\u0301 combining a\u0308 o\u0303",
      "𠀀𠀁 extension B",
      "’curly quotes’ “double” «guillemets»",
      "can't won't I'M YOU'RE they'll we'd",
      "x = 1_000_000; y = 3.14e-10 + 0xFF;",
      "    deeply    indented",
      "",
      " ",
      "\n\n",
      "<|begin_of_text|>hello<|end_of_text|>",
      "[CLS] [SEP] [MASK] text [UNK]",
      "<s> </s> <unk> end",
      "<think>reasoning</think>",
      "<tool_call>{\"a\": 1}</tool_call>",
      "fn main() { println!(\"héllo — wörld\"); }",
      "def f(): return '∑∫√∞≠≤'",
      "ℌ𝔢𝔩𝔩𝔬 𝕎𝕠𝕣𝕝𝕕 ①②③ ½ ²",
      "x\u0085next line",
      "ÀÉÎÕÜ àéîõü ÇçÑñ",
  };
  return texts;
}

inline std::vector<std::string> file_lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline std::vector<std::filesystem::path> files_under(const std::filesystem::path& root,
                                                      const std::vector<std::string>& extensions) {
  std::vector<std::filesystem::path> out;
  if (!std::filesystem::exists(root)) return out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const auto ext = entry.path().extension().string();
    if (extensions.empty() || std::find(extensions.begin(), extensions.end(), ext) != extensions.end())
      out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline std::vector<std::string> embedding_corpus(std::size_t line_stride = 1, std::size_t chunk_stride = 10) {
  std::vector<std::string> corpus = non_ascii_texts();
  const auto add = [&](std::string text) {
    if (utils::is_valid_utf8(text)) corpus.push_back(std::move(text));
  };
  // Every fixture line and file: every language of the parser's tests.
  for (const auto& path : files_under(source_dir() / "tests" / "fixtures", {})) {
    const auto lines = file_lines(path);
    for (const auto& line : lines) add(line);
    add(read_file(path));
  }
  // This repository's own sources: lines, and 40-line chunks the size of a function's text.
  std::size_t n = 0, chunk = 0, file = 0;
  for (const auto& path : files_under(source_dir() / "src", {".cpp", ".hpp"})) {
    const auto lines = file_lines(path);
    if (file++ % 8 == 0) add(read_file(path));
    for (const auto& line : lines)
      if (n++ % line_stride == 0) add(line);
    for (std::size_t at = 0; at < lines.size(); at += 40) {
      if (chunk++ % chunk_stride != 0) continue;
      std::string text;
      for (std::size_t i = at; i < std::min(lines.size(), at + 40); ++i) text += lines[i] + "\n";
      add(text);
    }
  }
  // Long lines: one of 3,000 characters of code, one without any space.
  std::string long_line, no_space;
  for (int i = 0; i < 100; ++i) long_line += "value_" + std::to_string(i) + " = compute(x, y); ";
  for (int i = 0; i < 400; ++i) no_space += "ab" + std::to_string(i % 10) + "é";
  add(long_line);
  add(no_space);
  return corpus;
}

// Writes texts as one JSON array; returns the file's path.
inline std::filesystem::path write_corpus_json(const TempDir& dir, const std::vector<std::string>& texts) {
  return dir.write("corpus.json", nlohmann::json(texts).dump());
}

}  // namespace larkspindle::testing
