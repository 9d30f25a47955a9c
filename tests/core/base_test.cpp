#include "core/base/fatal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/stoppable_sort.hpp"
#include "core/base/utf8.hpp"

namespace {

using corvenna::Utf8Char;

TEST(Fatal, ThrowsFatalErrorWithText) {
  try {
    corvenna::fatal("ExprPool: ExprId out of range");
    FAIL() << "fatal returned";
  } catch (const corvenna::FatalError& e) {
    EXPECT_STREQ(e.what(), "ExprPool: ExprId out of range");
  }
}

struct Utf8Case {
  std::string_view bytes;
  std::optional<char32_t> code_point;  // nothing: the sequence is refused
};

// Every boundary of the 1-4 byte forms, and each way a sequence can be ill-formed.
constexpr Utf8Case kUtf8Cases[] = {
    {"A", U'A'},
    {std::string_view("\0", 1), U'\0'},
    {"\x7F", 0x7F},
    {"\xC2\x80", 0x80},
    {"\xDF\xBF", 0x7FF},
    {"\xE0\xA0\x80", 0x800},
    {"\xED\x9F\xBF", 0xD7FF},
    {"\xEE\x80\x80", 0xE000},
    {"\xEF\xBF\xBF", 0xFFFF},
    {"\xF0\x90\x80\x80", 0x10000},
    {"\xF4\x8F\xBF\xBF", 0x10FFFF},
    // overlong forms
    {"\xC0\x80", std::nullopt},
    {"\xC1\xBF", std::nullopt},
    {"\xE0\x80\x80", std::nullopt},
    {"\xE0\x9F\xBF", std::nullopt},
    {"\xF0\x80\x80\x80", std::nullopt},
    {"\xF0\x8F\xBF\xBF", std::nullopt},
    // surrogates
    {"\xED\xA0\x80", std::nullopt},
    {"\xED\xBF\xBF", std::nullopt},
    // past U+10FFFF
    {"\xF4\x90\x80\x80", std::nullopt},
    {"\xF5\x80\x80\x80", std::nullopt},
    {"\xF7\xBF\xBF\xBF", std::nullopt},
    // no lead byte
    {"\x80", std::nullopt},
    {"\xBF", std::nullopt},
    {"\xF8\x88\x80\x80\x80", std::nullopt},
    {"\xFF", std::nullopt},
    // cut short, or a continuation byte missing
    {"\xC2", std::nullopt},
    {"\xE2\x82", std::nullopt},
    {"\xF0\x9F\x98", std::nullopt},
    {"\xC2\x41", std::nullopt},
    {"\xE2\x28\xA1", std::nullopt},
    {"\xF0\x9F\x98\x41", std::nullopt},
};

TEST(Utf8, DecodeValidateEncode) {
  for (const Utf8Case& c : kUtf8Cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    const std::optional<Utf8Char> d = corvenna::utf8_decode(c.bytes);
    EXPECT_EQ(corvenna::is_valid_utf8(c.bytes), c.code_point.has_value());
    if (!c.code_point) {
      EXPECT_EQ(d, std::nullopt);
      // Behind a run of ASCII long enough for the eight-byte step, and at an offset.
      EXPECT_FALSE(corvenna::is_valid_utf8("abcdefghij" + std::string(c.bytes)));
      EXPECT_EQ(corvenna::utf8_decode("x" + std::string(c.bytes), 1), std::nullopt);
      continue;
    }
    EXPECT_EQ(d, (Utf8Char{*c.code_point, c.bytes.size()}));
    EXPECT_TRUE(corvenna::is_valid_utf8("abcdefghij" + std::string(c.bytes) + "klmnopqrs"));
    EXPECT_EQ(corvenna::utf8_decode("x" + std::string(c.bytes), 1),
              (Utf8Char{*c.code_point, c.bytes.size()}));
    std::string out;
    corvenna::append_utf8(out, *c.code_point);
    EXPECT_EQ(out, c.bytes);
  }
  EXPECT_EQ(corvenna::utf8_decode(""), std::nullopt);
  EXPECT_EQ(corvenna::utf8_decode("ab", 2), std::nullopt);
  EXPECT_TRUE(corvenna::is_valid_utf8(""));
}

// Sizes around the one-call limit and past several blocks (an odd tail, a block count that is not
// a power of two), with many ties.
constexpr std::size_t kSortSizes[] = {0,
                                      1,
                                      corvenna::cancel::kSortBlock,
                                      corvenna::cancel::kSortBlock + 1,
                                      5 * corvenna::cancel::kSortBlock + 7,
                                      300'000};

TEST(StoppableSort, SortsAsTheStandardAlgorithmDoes) {
  namespace cancel = corvenna::cancel;
  std::mt19937 rng(7);
  for (const std::size_t n : kSortSizes) {
    SCOPED_TRACE(n);
    std::vector<std::uint32_t> words(n);
    for (auto& w : words) w = static_cast<std::uint32_t>(rng() % 1000);
    std::vector<std::uint32_t> expected = words;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(cancel::sorted_copy(words.begin(), words.end()), expected);
    cancel::sort(words.begin(), words.end());
    EXPECT_EQ(words, expected);

    // Elements that are not trivially copyable go through a permutation; descending order.
    std::vector<std::string> texts(n);
    for (auto& t : texts) t = std::to_string(rng() % 5000);
    std::vector<std::string> sorted_texts = texts;
    std::sort(sorted_texts.begin(), sorted_texts.end(), std::greater<>());
    cancel::sort(texts.begin(), texts.end(), std::greater<>());
    EXPECT_EQ(texts, sorted_texts);

    // Stable: equal keys keep their order, for both kinds of element.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> keyed(n);
    std::vector<std::pair<std::uint32_t, std::string>> keyed_texts(n);
    for (std::size_t i = 0; i < n; ++i) {
      keyed[i] = {static_cast<std::uint32_t>(rng() % 100), static_cast<std::uint32_t>(i)};
      keyed_texts[i] = {keyed[i].first, std::to_string(i)};
    }
    const auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
    auto stable = keyed;
    std::stable_sort(stable.begin(), stable.end(), by_key);
    cancel::stable_sort(keyed.begin(), keyed.end(), by_key);
    EXPECT_EQ(keyed, stable);
    auto stable_texts = keyed_texts;
    std::stable_sort(stable_texts.begin(), stable_texts.end(), by_key);
    cancel::stable_sort(keyed_texts.begin(), keyed_texts.end(), by_key);
    EXPECT_EQ(keyed_texts, stable_texts);
  }
}

// A stop during a long sort leaves a range of trivially copyable elements as it was (a list that
// outlives the call is never found half merged), and any other range a permutation of itself.
TEST(StoppableSort, AStopLeavesTheElementsInTheRange) {
  namespace cancel = corvenna::cancel;
  struct Poll {
    static bool stop() noexcept { return true; }
  };
  std::mt19937 rng(11);
  std::vector<std::uint32_t> words(400'000);
  for (auto& w : words) w = static_cast<std::uint32_t>(rng());
  std::vector<std::string> texts(100'000);
  for (auto& t : texts) t = std::to_string(rng());
  const auto words_before = words;
  const auto texts_before = texts;
  const auto stopped = [](auto&& sort) {
    // Past the poll interval, so that the first check asks.
    std::this_thread::sleep_for(cancel::kPollInterval + std::chrono::milliseconds(5));
    cancel::begin_call();
    cancel::set_poll(&Poll::stop);
    bool threw = false;
    try {
      sort();
    } catch (const cancel::Interrupted&) {
      threw = true;
    }
    cancel::set_poll(nullptr);
    cancel::begin_call();
    return threw;
  };
  EXPECT_TRUE(stopped([&] { cancel::sort(words.begin(), words.end()); }));
  EXPECT_EQ(words, words_before);
  EXPECT_TRUE(stopped([&] { cancel::stable_sort(texts.begin(), texts.end()); }));
  auto texts_now = texts;
  auto texts_then = texts_before;
  std::sort(texts_now.begin(), texts_now.end());
  std::sort(texts_then.begin(), texts_then.end());
  EXPECT_EQ(texts_now, texts_then);
  EXPECT_TRUE(stopped([&] { (void)cancel::sorted_copy(words.begin(), words.end()); }));
}

}  // namespace
