// Tokenizer components on small hand-checked cases: the parts the real definitions of the oracle
// test do not reach (other pre-tokenizers and normalizers, added-token flags, padding), and loads
// that must fail by name.
#include "core/embeddings/tokenizer.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "core/embeddings/normalizers.hpp"
#include "core/embeddings/pre_tokenizers.hpp"

namespace {

using larkspindle::embeddings::Tokenizer;
using nlohmann::json;
using Pieces = std::vector<std::string>;

struct PreTokenizerCase {
  const char* definition;
  const char* input;
  Pieces expected;
};

// Whitespace keeps a run of punctuation together, so ")!" is one piece, while BertPreTokenizer
// cuts at each mark: "don't" becomes don, ' and t. Digits groups "123" unless individual_digits is
// on, which turns "a12" into a, 1, 2. Punctuation gives each dot of "a..b" its own piece by
// default, and Contiguous joins them.
TEST(TokenizerComponentsTest, PreTokenizersSplitAsDefined) {
  // For Split, MergedWithPrevious turns "a-b-" into "a-", "b-"; MergedWithNext gives "a", "-b" and
  // a last "-" with nothing to join. Removed also drops the empty piece between two dashes. With
  // invert the matches themselves are kept: 12 and 345. In "a   b" the look-ahead makes the first
  // alternative give back one space, as the third is followed by b, so the pieces are two spaces,
  // then one.
  const std::vector<PreTokenizerCase> cases = {
      {R"({"type": "WhitespaceSplit"})", " a  b\tc\u00a0d ", {"a", "b", "c", "d"}},
      {R"({"type": "Whitespace"})", "foo(bar, 42)!", {"foo", "(", "bar", ",", "42", ")!"}},
      {R"({"type": "BertPreTokenizer"})", " don't stop,ok ", {"don", "'", "t", "stop", ",", "ok"}},
      {R"({"type": "Digits", "individual_digits": false})", "abc123de4", {"abc", "123", "de", "4"}},
      {R"({"type": "Digits", "individual_digits": true})", "a12", {"a", "1", "2"}},
      {R"({"type": "Punctuation"})", "a..b", {"a", ".", ".", "b"}},
      {R"({"type": "Punctuation", "behavior": "Contiguous"})", "a..b", {"a", "..", "b"}},
      {R"({"type": "Split", "pattern": {"String": "-"}, "behavior": "Removed", "invert": false})",
       "a-b--c",
       {"a", "b", "c"}},
      {R"({"type": "Split", "pattern": {"String": "-"}, "behavior": "MergedWithPrevious", "invert": false})",
       "a-b-",
       {"a-", "b-"}},
      {R"({"type": "Split", "pattern": {"String": "-"}, "behavior": "MergedWithNext", "invert": false})",
       "a-b-",
       {"a", "-b", "-"}},
      {R"({"type": "Split", "pattern": {"Regex": "\\d+"}, "behavior": "Removed", "invert": true})",
       "ab12cd345",
       {"12", "345"}},
      {R"({"type": "Split", "pattern": {"Regex": "\\s+(?!\\S)|\\s+"}, "behavior": "Isolated", "invert": false})",
       "a   b",
       {"a", "  ", " ", "b"}},
      {R"({"type": "Metaspace", "replacement": "▁", "prepend_scheme": "always", "split": true})",
       "hi there",
       {"▁hi", "▁there"}},
      {R"({"type": "Metaspace", "replacement": "▁", "prepend_scheme": "never", "split": false})",
       "hi there",
       {"hi▁there"}},
      {R"({"type": "ByteLevel", "add_prefix_space": true, "use_regex": true})", "Hi  you", {"ĠHi", "Ġ", "Ġyou"}},
      {R"({"type": "ByteLevel", "add_prefix_space": false, "use_regex": false})", "é\n", {"Ã©Ċ"}},
      {R"({"type": "Sequence", "pretokenizers": [{"type": "WhitespaceSplit"}, {"type": "Digits"}]})",
       "a1 b22",
       {"a", "1", "b", "22"}},
  };
  // In the ByteLevel rows each byte becomes one visible symbol: the space is Ġ, and é with a
  // newline, bytes C3 A9 0A, is Ã©Ċ. With add_prefix_space "Hi  you" is split as if it began with
  // a space, and of the two inner spaces the second goes with "you".
  for (const auto& c : cases) {
    auto made = larkspindle::embeddings::make_pre_tokenizer(json::parse(c.definition));
    // The factory's error is streamed as it is, whereas a Tokenizer's error is read through
    // message().
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ((*made)->pre_tokenize({c.input}, 0), c.expected) << c.definition;
  }
}

// In the Sequence, NFD has to come first: it splits Å into A and a combining mark, which
// StripAccents can then remove. Lowercase follows the full Unicode rules: a capital sigma at the
// end of a word becomes ς, not σ, and İ becomes i followed by U+0307.
TEST(TokenizerComponentsTest, NormalizersRewriteAsDefined) {
  // In the first BertNormalizer row the tab becomes a space, the control character \x01 disappears
  // and each ideograph gets a space on both sides, hence two spaces between 中 and 文. A null
  // strip_accents follows lowercase, so é loses its accent there; an explicit false keeps it in
  // the last row, where the tab also survives because clean_text is off.
  const std::vector<std::tuple<const char*, const char*, const char*>> cases = {
      {R"({"type": "NFKC"})", "ﬁ①Ａ", "fi1A"},
      {R"({"type": "NFD"})", "é", "e\u0301"},
      {R"({"type": "Sequence", "normalizers": [{"type": "NFD"}, {"type": "StripAccents"}, {"type": "NFC"}]})",
       "Ångström", "Angstrom"},
      {R"({"type": "Lowercase"})", "\u039f\u0394\u039f\u03a3 \u0130", "\u03bf\u03b4\u03bf\u03c2 i\u0307"},
      {R"({"type": "Strip", "strip_left": true, "strip_right": false})", "  a b  ", "a b  "},
      {R"({"type": "Replace", "pattern": {"Regex": " {2,}"}, "content": " "})", "a    b  c", "a b c"},
      {R"({"type": "Prepend", "prepend": "▁"})", "x", "▁x"},
      {R"({"type": "BertNormalizer", "clean_text": true, "handle_chinese_chars": true, "strip_accents": null,
          "lowercase": true})",
       "Héllo\tWörld\x01中文", "hello world 中  文 "},
      // Ideographs outside the BMP are padded too.
      {R"({"type": "BertNormalizer", "clean_text": true, "handle_chinese_chars": true, "strip_accents": null,
          "lowercase": true})",
       "𠀀𠀁", " 𠀀  𠀁 "},
      {R"({"type": "BertNormalizer", "clean_text": false, "handle_chinese_chars": false, "strip_accents": false,
          "lowercase": true})",
       "Héllo\t", "héllo\t"},
  };
  for (const auto& [definition, input, expected] : cases) {
    auto made = larkspindle::embeddings::make_normalizer(json::parse(definition));
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ((*made)->normalize(input), expected) << definition;
  }
}

// A WordPiece definition over a few words, with the given extra parts.
std::string word_piece_definition(const json& extra) {
  // The vocabulary words are lower case because the normalizer lowercases text before lookup. A
  // word that cannot be built from the vocabulary becomes [UNK], id 0, so "hello foo" would give
  // 1, 0.
  json definition = {
      {"normalizer", {{"type", "Lowercase"}}},
      {"pre_tokenizer", {{"type", "WhitespaceSplit"}}},
      {"post_processor", nullptr},
      {"added_tokens", json::array()},
      {"model",
       {{"type", "WordPiece"},
        {"unk_token", "[UNK]"},
        {"vocab", {{"[UNK]", 0}, {"hello", 1}, {"world", 2}, {"other", 3}, {"mark", 4}, {"[CLS]", 5}, {"[SEP]", 6}}}}},
  };
  // update() works on top-level keys: a key in `extra` replaces the whole default part, with
  // nothing merged inside it, and a new key such as "padding" is added.
  definition.update(extra);
  return definition.dump();
}

// Encodes a batch of one. On failure it records the error and returns an empty list, so the
// caller's comparison fails as well but nothing is dereferenced.
std::vector<std::uint32_t> ids_of(const Tokenizer& tokenizer, std::string_view text) {
  const auto encoded = tokenizer.encode_batch(std::vector<std::string_view>{text});
  EXPECT_TRUE(encoded) << encoded.error().message();
  return encoded ? encoded->at(0).ids : std::vector<std::uint32_t>{};
}

// The four flags are plain bools in a fixed order, easy to swap at a call: lstrip, rstrip,
// single_word, normalized. "special" is derived as the opposite of normalized.
json added(const char* content, int id, bool lstrip, bool rstrip, bool single_word, bool normalized) {
  return {{"content", content},         {"id", id},
          {"lstrip", lstrip},           {"rstrip", rstrip},
          {"single_word", single_word}, {"normalized", normalized},
          {"special", !normalized}};
}

TEST(TokenizerTest, AddedTokensKeepTheirFlags) {
  auto tokenizer = Tokenizer::from_json(word_piece_definition(
      {{"added_tokens", {added("<X>", 3, true, true, false, false), added("MARK", 4, false, false, true, true)}}}));
  ASSERT_TRUE(tokenizer) << tokenizer.error().message();
  // Raw tokens match case-sensitively before normalization; normalized ones after it.
  EXPECT_EQ(ids_of(*tokenizer, "hello<X>world"), (std::vector<std::uint32_t>{1, 3, 2}));
  // The raw token <X> does not match its lower-case form, so "<x>" goes on as an ordinary word, is
  // not in the vocabulary and gives the unknown id 0.
  EXPECT_EQ(ids_of(*tokenizer, "hello <x> world"), (std::vector<std::uint32_t>{1, 0, 2}));
  // lstrip and rstrip take the white space around the token.
  EXPECT_EQ(ids_of(*tokenizer, "hello \t<X>  world"), (std::vector<std::uint32_t>{1, 3, 2}));
  // MARK is a normalized token, so it is looked for after lowercasing, where the differing case of
  // "Mark" no longer matters.
  EXPECT_EQ(ids_of(*tokenizer, "hello Mark world"), (std::vector<std::uint32_t>{1, 4, 2}));
  // A single-word token inside a word is no token.
  EXPECT_EQ(ids_of(*tokenizer, "hellomark"), (std::vector<std::uint32_t>{0}));
}

TEST(TokenizerTest, TruncationKeepsTheSpecialTokensAndCutsTheEnd) {
  auto tokenizer = Tokenizer::from_json(word_piece_definition(
      {{"post_processor", {{"type", "BertProcessing"}, {"cls", {"[CLS]", 5}}, {"sep", {"[SEP]", 6}}}}}));
  ASSERT_TRUE(tokenizer) << tokenizer.error().message();
  // The limit includes the special tokens: of 4 places, [CLS] and [SEP] take two, so only the
  // first two of the four words remain, giving 5, 1, 2, 6.
  tokenizer->set_truncation(4);
  EXPECT_EQ(ids_of(*tokenizer, "hello world hello world"), (std::vector<std::uint32_t>{5, 1, 2, 6}));
  // A text below the limit is left as it is; truncation alone pads nothing, so this stays at three
  // ids.
  EXPECT_EQ(ids_of(*tokenizer, "world"), (std::vector<std::uint32_t>{5, 2, 6}));
}

TEST(TokenizerTest, DefinitionPaddingPadsTheBatch) {
  const std::vector<std::string_view> texts{"hello", "hello world hello"};
  // The longest text has 3 tokens, and pad_to_multiple_of 4 rounds that up to 4, so "hello" gets
  // three pads and the other text one. The pad id equals the [UNK] id here, so only the attention
  // mask tells a pad from an unknown word.
  auto right = Tokenizer::from_json(word_piece_definition(
      {{"padding", {{"strategy", "BatchLongest"}, {"direction", "Right"}, {"pad_id", 0}, {"pad_to_multiple_of", 4}}}}));
  ASSERT_TRUE(right) << right.error().message();
  const auto batch = right->encode_batch(texts);
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->at(0).ids, (std::vector<std::uint32_t>{1, 0, 0, 0}));
  EXPECT_EQ(batch->at(0).attention_mask, (std::vector<std::uint32_t>{1, 0, 0, 0}));
  EXPECT_EQ(batch->at(1).attention_mask, (std::vector<std::uint32_t>{1, 1, 1, 0}));
  // A fixed length of 3 is exactly what the longer text needs, and "hello" gets two pads in front.
  // Padding on the left moves the zeros of the mask to the front too.
  auto left = Tokenizer::from_json(
      word_piece_definition({{"padding", {{"strategy", {{"Fixed", 3}}}, {"direction", "Left"}, {"pad_id", 6}}}}));
  ASSERT_TRUE(left) << left.error().message();
  const auto fixed = left->encode_batch(texts);
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->at(0).ids, (std::vector<std::uint32_t>{6, 6, 1}));
  EXPECT_EQ(fixed->at(0).attention_mask, (std::vector<std::uint32_t>{0, 0, 1}));
}

TEST(TokenizerTest, InvalidUtf8FailsTheEncoding) {
  auto tokenizer = Tokenizer::from_json(word_piece_definition(json::object()));
  ASSERT_TRUE(tokenizer);
  // The byte FF never occurs in valid UTF-8. One bad text fails the whole batch, including the
  // valid one before it, and the message gives its position counted from 0.
  const auto encoded = tokenizer->encode_batch(std::vector<std::string_view>{"hello", "bad \xff byte"});
  ASSERT_FALSE(encoded);
  EXPECT_EQ(encoded.error().message(), "Embedding error: tokenization failed: text 1 is not valid UTF-8");
}

TEST(TokenizerTest, UnknownComponentsFailTheLoadByName) {
  // Each entry replaces one part of a definition that otherwise loads, so the named component is
  // the only cause of failure. The padding strategy appears in quotes in its message, unlike the
  // component names.
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"normalizer", {{"type", "Precompiled"}}}}, "unknown normalizer Precompiled"},
      {{{"pre_tokenizer", {{"type", "FixedLength"}, {"length", 4}}}}, "unknown pre-tokenizer FixedLength"},
      {{{"post_processor", {{"type", "Fancy"}}}}, "unknown post-processor Fancy"},
      {{{"model", {{"type", "Unigram"}, {"vocab", json::array()}}}}, "unknown model Unigram"},
      {{{"pre_tokenizer", {{"type", "Split"}, {"pattern", {{"String", "x"}}}, {"behavior", "Sideways"}}}},
       "unknown split behavior Sideways"},
      {{{"padding", {{"strategy", "Longest"}}}}, "unknown padding strategy \"Longest\""},
      {{{"pre_tokenizer", {{"type", "Split"}, {"pattern", {{"Regex", "(unclosed"}}}, {"behavior", "Isolated"}}}},
       "invalid pattern (unclosed"},
  };
  for (const auto& [extra, expected] : cases) {
    const auto tokenizer = Tokenizer::from_json(word_piece_definition(extra));
    ASSERT_FALSE(tokenizer) << expected;
    // Only the start of the message is fixed, so detail after the component's name, such as a
    // reason from the regex library, may vary.
    EXPECT_TRUE(tokenizer.error().message().starts_with("Embedding error: failed to load tokenizer.json: " + expected))
        << tokenizer.error().message();
  }
  const auto not_json = Tokenizer::from_json("{\"model\": ");
  ASSERT_FALSE(not_json);
  EXPECT_TRUE(not_json.error().message().starts_with("Embedding error: failed to load tokenizer.json: "));
}

TEST(TokenizerTest, BpeMergesByRankWithByteFallbackAndFusedUnknowns) {
  // A merge's rank is its position in the list, and the result of each merge has its own
  // vocabulary entry: bc is 5, ab is 4 and abc is 6. Of the byte tokens only <0xC3> is present, so
  // a character whose bytes need any other one cannot fall back to bytes.
  const json bpe = {
      {"type", "BPE"},
      {"unk_token", "<unk>"},
      {"fuse_unk", true},
      {"byte_fallback", true},
      {"vocab", {{"<unk>", 0}, {"a", 1}, {"b", 2}, {"c", 3}, {"ab", 4}, {"bc", 5}, {"abc", 6}, {"<0xC3>", 7}}},
      {"merges", {"b c", "a b", "a bc"}},
  };
  auto tokenizer = Tokenizer::from_json(json{{"model", bpe}, {"pre_tokenizer", {{"type", "WhitespaceSplit"}}}}.dump());
  ASSERT_TRUE(tokenizer) << tokenizer.error().message();
  // "b c" outranks "a b", so abc is a + bc, then abc.
  EXPECT_EQ(ids_of(*tokenizer, "abc ab ba"), (std::vector<std::uint32_t>{6, 4, 2, 1}));
  // é is C3 A9: A9 has no byte token, so the character is unknown; two unknowns fuse into one.
  EXPECT_EQ(ids_of(*tokenizer, "aééb"), (std::vector<std::uint32_t>{1, 0, 2}));
  // The same model with each merge given as a two-element array instead of a string with a space.
  // Both forms must produce the same ranks, so the ids below repeat those above.
  auto pairs = bpe;
  // json::array is spelled out because nlohmann::json reads a braced list of pairs that start with
  // strings as an object, which would turn "b" and "a" into keys.
  pairs["merges"] = json::array({json::array({"b", "c"}), json::array({"a", "b"}), json::array({"a", "bc"})});
  auto from_pairs =
      Tokenizer::from_json(json{{"model", pairs}, {"pre_tokenizer", {{"type", "WhitespaceSplit"}}}}.dump());
  ASSERT_TRUE(from_pairs) << from_pairs.error().message();
  EXPECT_EQ(ids_of(*from_pairs, "abc ab ba"), (std::vector<std::uint32_t>{6, 4, 2, 1}));
}

TEST(TokenizerTest, ByteLevelBpeEncodesFromManyThreadsAtOnce) {
  // Every byte of the alphabet, a few merges, and a look-ahead split searched by all threads at once.
  json vocab = json::object();
  // Since C++17 the right side of an assignment is evaluated first, so size() is taken before the
  // new key goes in. Ids therefore run 0, 1, 2 without gaps, and the merged symbols below continue
  // from there.
  for (const auto& symbol : larkspindle::embeddings::byte_level_alphabet()) vocab[symbol] = vocab.size();
  // These are the results of the four merges listed in the model. By rank, "hello" goes from h e l
  // l o to he l l o and then to hel l o, because "he l" comes before "l l".
  for (const char* merged : {"he", "hel", "ll", "\u0120w"}) vocab[merged] = vocab.size();
  // The Split has to run before ByteLevel, since its pattern needs real letters and digits and
  // ByteLevel replaces bytes with symbols. ByteLevel's own regex is off, so it only maps the
  // pieces it is given.
  const json definition = {
      {"pre_tokenizer",
       {{"type", "Sequence"},
        {"pretokenizers",
         {{{"type", "Split"},
           {"pattern",
            {{"Regex", R"((?i:'s|'t)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)"}}},
           {"behavior", "Isolated"},
           {"invert", false}},
          {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"use_regex", false}}}}}},
      {"model",
       {{"type", "BPE"}, {"vocab", vocab}, {"merges", {"h e", "he l", "l l", "\u0120 w"}}, {"ignore_merges", false}}},
  };
  auto tokenizer = Tokenizer::from_json(definition.dump());
  ASSERT_TRUE(tokenizer) << tokenizer.error().message();
  std::vector<std::string> texts;
  // The texts reach different branches of the pattern: "'s" matches the contraction, 7919 splits
  // into 791 and 9, and ß counts as a letter. Before "end" the look-ahead stops the white-space
  // run after the newline, leaving the tab to join the word.
  for (int i = 0; i < 200; ++i) texts.push_back("hello world's " + std::to_string(i * 7919) + " Straße  \n\tend");
  // The views borrow from `texts`, so they are made only after the last push_back, which could
  // move the strings.
  const std::vector<std::string_view> views(texts.begin(), texts.end());
  const auto expected = tokenizer->encode_batch(views);
  ASSERT_TRUE(expected);
  std::vector<std::vector<larkspindle::embeddings::Encoding>> results(8);
  std::vector<std::thread> threads;
  // `result` is a reference, so capturing it by reference binds each thread to its own element of
  // `results`, not to the loop variable. The vector already has its eight elements and is not
  // resized while the threads run.
  for (auto& result : results) threads.emplace_back([&] { result = *tokenizer->encode_batch(views); });
  // All threads are joined before any result is read, so the comparison below does not race with
  // the writes.
  for (auto& thread : threads) thread.join();
  for (const auto& result : results)
    for (std::size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(result[i].ids, (*expected)[i].ids);
}

}  // namespace
