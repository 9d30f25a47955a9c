// The `pelloq` program: one engine for the whole process, handed to the driver.

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "pelloq/cli/driver.hpp"

namespace {

// Held here for the life of the process and never destroyed: a large e-graph then costs no
// teardown time at exit.
pelloq::engine::EGraph* the_engine = nullptr;

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  the_engine = new pelloq::engine::EGraph();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const pelloq::cli::Streams io{std::cin, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1};
  const int status = pelloq::cli::cli_main(*the_engine, args, io);
  std::cout.flush();
  std::exit(status);
}
