// Golden tests: every program under programs/ runs in a fresh engine, and its transcript must
// equal the expected output <name>.out beside it byte for byte (a program without one fails).
//
// The transcript is each output text followed by a line feed; when the run fails, the texts the
// failing run left pending and then "error: <text>". Files the program writes with `output`
// (into a fresh fact directory, named FACTS in the text) follow as "== <file>" and their
// contents. Timings in run reports are replaced by "T", and each block of "Rule" lines is
// sorted, since a report orders rules by their timings.
//
// PELLOQ_GOLDEN_UPDATE=1 writes the transcripts instead of comparing them.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pelloq/engine/egraph.hpp"

namespace pelloq::engine {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Every "<digits>.<three digits>s" that stands alone becomes "T".
std::string mask_seconds(const std::string& text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_digit(text[i]) && (i == 0 || !is_digit(text[i - 1]))) {
      std::size_t j = i;
      while (j < text.size() && is_digit(text[j])) ++j;
      if (j + 5 <= text.size() && text[j] == '.' && is_digit(text[j + 1]) &&
          is_digit(text[j + 2]) && is_digit(text[j + 3]) && text[j + 4] == 's' &&
          (j + 5 == text.size() || !std::isalnum(static_cast<unsigned char>(text[j + 5])))) {
        out += 'T';
        i = j + 5;
        continue;
      }
      out.append(text, i, j - i);
      i = j;
      continue;
    }
    out += text[i++];
  }
  return out;
}

std::string normalise(const std::string& text) {
  std::istringstream in(mask_seconds(text));
  std::string out;
  std::vector<std::string> rules;
  auto flush = [&] {
    std::sort(rules.begin(), rules.end());
    for (const std::string& r : rules) out += r + "\n";
    rules.clear();
  };
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Rule ")) {
      rules.push_back(line);
      continue;
    }
    flush();
    out += line + "\n";
  }
  flush();
  return out;
}

std::string transcript(const fs::path& program) {
  const fs::path dir = fs::temp_directory_path() / ("pelloq_golden_" + program.stem().string());
  fs::remove_all(dir);
  fs::create_directories(dir);
  EGraph engine;
  engine.fact_directory = dir;
  std::string out;
  auto result = engine.parse_and_run_program(program.filename().string(), read_file(program));
  if (result) {
    for (const std::string& t : *result) out += t + "\n";
  } else {
    auto pending = engine.parse_and_run_program(std::nullopt, "");
    for (const std::string& t : *pending) out += t + "\n";
    out += "error: " + result.error().text() + "\n";
  }
  std::vector<fs::path> written;
  for (const auto& e : fs::directory_iterator(dir)) written.push_back(e.path());
  std::sort(written.begin(), written.end());
  for (const fs::path& p : written) out += "== " + p.filename().string() + "\n" + read_file(p);
  fs::remove_all(dir);
  // The fact directory is a temporary one: its name stands as FACTS, so that the transcript does
  // not depend on the machine's temporary directory.
  const std::string name = dir.string();
  for (std::size_t at = out.find(name); at != std::string::npos; at = out.find(name, at))
    out.replace(at, name.size(), "FACTS");
  return normalise(out);
}

std::vector<fs::path> programs() {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator("programs")) {
    fs::path p = e.path();
    if (p.extension() != ".plq") continue;
    out.push_back(p);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class Golden : public ::testing::TestWithParam<fs::path> {};

TEST_P(Golden, TranscriptMatches) {
  const fs::path program = GetParam();
  fs::path expected = program;
  expected.replace_extension(".out");
  const std::string actual = transcript(program);
  if (std::getenv("PELLOQ_GOLDEN_UPDATE") != nullptr) {
    std::ofstream(expected, std::ios::binary) << actual;
    return;
  }
  ASSERT_TRUE(fs::exists(expected)) << program << " has no expected output " << expected;
  EXPECT_EQ(actual, read_file(expected)) << program;
  // A second engine gives the same transcript: outputs do not depend on the run.
  EXPECT_EQ(transcript(program), actual) << program;
}

std::string test_name(const ::testing::TestParamInfo<fs::path>& info) {
  std::string s = info.param.stem().string();
  std::replace_if(
      s.begin(), s.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return s;
}

INSTANTIATE_TEST_SUITE_P(Programs, Golden, ::testing::ValuesIn(programs()), test_name);

}  // namespace
}  // namespace pelloq::engine
