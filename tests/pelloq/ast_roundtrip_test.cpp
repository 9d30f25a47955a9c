// Every program under programs/: printing the parsed program and parsing the text again gives
// the same syntax tree. The one difference the canonical form allows is in schedules: the
// grammar wraps the items of run-schedule, repeat and saturate in a sequence, so a printed
// "(repeat 5 (run))" reads back as a repeat of a one-item sequence. Trees are compared with
// one-item sequences taken as their item.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "pelloq/ast/desugar.hpp"
#include "pelloq/ast/print.hpp"

namespace {

using namespace pelloq::ast;
namespace fs = std::filesystem;

Schedule normalise(Schedule s) {
  if (auto* seq = std::get_if<Schedule::Sequence>(&s.node)) {
    for (Schedule& x : seq->schedules) x = normalise(std::move(x));
    if (seq->schedules.size() == 1) return std::move(seq->schedules.front());
  } else if (auto* sat = std::get_if<Schedule::Saturate>(&s.node)) {
    *sat->inner = normalise(std::move(*sat->inner));
  } else if (auto* rep = std::get_if<Schedule::Repeat>(&s.node)) {
    *rep->inner = normalise(std::move(*rep->inner));
  }
  return s;
}

Command normalise(Command c) {
  if (auto* rs = std::get_if<Command::RunSchedule>(&c.node))
    rs->schedule = normalise(std::move(rs->schedule));
  if (auto* simp = std::get_if<Command::Simplify>(&c.node))
    simp->schedule = normalise(std::move(simp->schedule));
  if (auto* f = std::get_if<Command::Fail>(&c.node))
    *f->command = normalise(std::move(*f->command));
  return c;
}

std::vector<Command> normalise(std::vector<Command> cs) {
  for (Command& c : cs) c = normalise(std::move(c));
  return cs;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<fs::path> programs() {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator("programs"))
    if (e.is_regular_file() && e.path().extension() == ".plq") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

class RoundTrip : public ::testing::TestWithParam<fs::path> {};

TEST_P(RoundTrip, PrintedProgramParsesToTheSameTree) {
  Parser p;
  auto first = parse_program(p, GetParam().string(), read_file(GetParam()));
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_FALSE(first->empty());
  std::string printed = program_text(*first);
  auto second = parse_program(p, std::nullopt, printed);
  ASSERT_TRUE(second) << second.error().text() << "\nin\n" << printed;
  ASSERT_EQ(second->size(), first->size());
  std::vector<Command> a = normalise(*first), b = normalise(*second);
  for (std::size_t i = 0; i < a.size(); ++i)
    EXPECT_EQ(a[i], b[i]) << to_text((*first)[i]) << "\nreprinted as\n" << to_text((*second)[i]);
}

// The programs are realistic: each desugars, except the one naming files that do not exist,
// which is refused at its include.
TEST_P(RoundTrip, Desugars) {
  Parser p;
  auto parsed = parse_program(p, GetParam().string(), read_file(GetParam()));
  ASSERT_TRUE(parsed);
  auto norm = desugar_program(std::move(*parsed), p);
  if (GetParam().filename() == "file_commands.plq") {
    ASSERT_FALSE(norm);
    EXPECT_NE(norm.error().message().find("not there.plq"), std::string::npos)
        << norm.error().message();
    return;
  }
  ASSERT_TRUE(norm) << norm.error().message();
}

INSTANTIATE_TEST_SUITE_P(Programs, RoundTrip, ::testing::ValuesIn(programs()),
                         [](const ::testing::TestParamInfo<fs::path>& info) {
                           std::string n = info.param.stem().string();
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n + "_" + std::to_string(info.index);
                         });

}  // namespace
