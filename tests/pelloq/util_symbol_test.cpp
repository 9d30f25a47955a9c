/*
 * Checks symbol interning, the word hash and the log front end. Interning maps equal texts to one
 * id, and str and from_id lead back from a symbol to its text and from an id to its symbol. The
 * symbol table is shared by the whole process, so tests compare symbols and ids with each other
 * and expect no particular number for a new name. The log sink is global too and has to be
 * detached after use.
 */
#include "pelloq/util/symbol.hpp"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pelloq/util/fatal.hpp"
#include "pelloq/util/hash.hpp"
#include "pelloq/util/log.hpp"

namespace {

using pelloq::util::InternedSymbol;

TEST(InternedSymbol, EqualTextsGiveEqualSymbols) {
  InternedSymbol a = InternedSymbol::intern("alpha");
  // Built at run time in another buffer, so equality has to come from the contents, not the
  // address.
  InternedSymbol b = InternedSymbol::intern(std::string("alp") + "ha");
  InternedSymbol c = InternedSymbol::intern("beta");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(a.str(), "alpha");
  EXPECT_EQ(InternedSymbol::from_id(a.id()), a);
}

TEST(InternedSymbol, DefaultIsTheEmptyText) {
  InternedSymbol e;
  EXPECT_TRUE(e.empty());
  EXPECT_EQ(e, InternedSymbol::intern(""));
  EXPECT_EQ(e.str(), "");
}

TEST(InternedSymbol, TextsOutliveTheirSourceAndKeepEmbeddedBytes) {
  std::string text(5000, 'x');  // longer than a quarter block: stored on its own
  text[10] = '\0';
  InternedSymbol s = InternedSymbol::intern(text);
  // The view is taken before the source is overwritten; still reading 'x' at index 11 afterwards
  // proves that the table holds its own copy.
  std::string_view view = s.str();
  text.assign(5000, 'y');
  EXPECT_EQ(view.size(), 5000u);
  EXPECT_EQ(view[10], '\0');
  EXPECT_EQ(view[11], 'x');
}

TEST(InternedSymbol, UnknownIdStops) {
  EXPECT_THROW((void)InternedSymbol::from_id(0xFFFFFFF0u), pelloq::FatalError);
}

// Threads interning overlapping names must agree on every id, and texts read without the lock
// must be complete.
TEST(InternedSymbol, ConcurrentInterningAgrees) {
  constexpr int kThreads = 4, kNames = 3000;
  std::vector<std::vector<std::uint32_t>> ids(kThreads, std::vector<std::uint32_t>(kNames));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &ids] {
      for (int i = 0; i < kNames; ++i) {
        // 7 shares no factor with 3000, so each thread visits every k exactly once and fills its
        // whole row. The offset t * 13 makes threads start at different names: 0, 13, 26 and 39.
        int k = (i * 7 + t * 13) % kNames;
        std::string name = "concurrent_" + std::to_string(k);
        InternedSymbol s = InternedSymbol::intern(name);
        ASSERT_EQ(s.str(), name);
        // Each thread writes only to its own row, so the vectors need no lock; the rows are
        // compared after all joins.
        ids[t][k] = s.id();
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(ids[t], ids[0]);
}

TEST(FxHash, FoldsRotateXorMultiply) {
  using pelloq::util::fx_add;
  constexpr std::uint64_t k = 0x517cc1b727220a95ULL;
  // Rotating a zero state gives zero, which leaves just the word times k, modulo 2^64.
  EXPECT_EQ(fx_add(0, 7), 7 * k);
  std::uint64_t h = fx_add(0, 2);
  EXPECT_EQ(fx_add(h, 3), (((h << 5) | (h >> 59)) ^ 3) * k);
  InternedSymbol s = InternedSymbol::intern("hashed");
  EXPECT_EQ(pelloq::util::WordHash<InternedSymbol>{}(s), std::uint64_t{s.id()} * k);
}

class RecordingSink : public pelloq::util::log::Sink {
 public:
  // Filters by target alone, whatever the level.
  bool enabled(pelloq::util::log::Level, std::string_view target) const override {
    return target == pelloq::util::log::kTargetGj;
  }
  void write(pelloq::util::log::Level, std::string_view target, std::string_view message) override {
    // Copies both views into an owned string, so a record stays readable after the call returns.
    records.push_back(std::string(target) + ": " + std::string(message));
  }
  std::vector<std::string> records;
};

TEST(Log, RecordsGoNowhereUntilASinkIsInstalled) {
  namespace log = pelloq::util::log;
  log::debug(log::kTargetGj, "stage {} total cost {}", 1, 2);  // no sink: nothing happens
  EXPECT_FALSE(log::enabled(log::Level::Debug, log::kTargetGj));
  RecordingSink sink;
  log::set_sink(&sink);
  log::debug(log::kTargetGj, "stage {} total cost {}", 0, 6);
  log::debug(log::kTargetExtract, "not wanted {}", 1);
  // The sink is a local object, so it is detached before it goes out of scope; the next record
  // must then go nowhere.
  log::set_sink(nullptr);
  log::debug(log::kTargetGj, "after {}", 1);
  EXPECT_EQ(sink.records, std::vector<std::string>{"pelloq::gj: stage 0 total cost 6"});
}

}  // namespace
