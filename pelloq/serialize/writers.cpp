// The JSON, DOT and SVG writers of the serialised graph.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pelloq/serialize/graph.hpp"

extern char** environ;

namespace pelloq::serialize {

namespace {

using Json = nlohmann::ordered_json;

// Appends a member whose key the caller knows to be new. ordered_json's own insertion searches
// the members linearly, which a graph of many nodes cannot afford; its object is a vector of
// members, so appending keeps the order and the keys stay unique by construction.
void append_member(Json& object, const std::string& key, Json value) {
  auto& members = object.get_ref<Json::object_t&>();
  static_cast<Json::object_t::Container&>(members).emplace_back(key, std::move(value));
}

std::expected<void, std::string> write_text(const std::filesystem::path& path,
                                            std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(fmt::format("Failed to create file {}", path.string()));
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  if (!out) return std::unexpected(fmt::format("Failed to write file {}", path.string()));
  return {};
}

// A DOT quoted string: only the double quote is escaped there.
std::string dot_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// The op as the text of an HTML-like label cell.
void append_label_text(std::string& out, std::string_view op) {
  for (char c : op) {
    switch (c) {
      case '>': out += "&gt;"; break;
      case '<': out += "&lt;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '"': out += "&quot;"; break;
      case '\n': out += "<br/>"; break;
      default: out += c;
    }
  }
}

// Closes a file descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

}  // namespace

std::string to_json_text(const SerializedGraph& graph) {
  Json doc = Json::object();
  Json nodes = Json::object();
  for (const auto& [id, node] : graph.nodes) {
    Json n = Json::object();
    append_member(n, "op", node.op);
    Json children = Json::array();
    for (const NodeId& c : node.children) children.push_back(c);
    append_member(n, "children", std::move(children));
    append_member(n, "eclass", node.eclass);
    // nlohmann writes a non-finite double as null, which readers of the export expect.
    append_member(n, "cost", node.cost);
    append_member(n, "subsumed", node.subsumed);
    append_member(nodes, id, std::move(n));
  }
  append_member(doc, "nodes", std::move(nodes));
  Json roots = Json::array();
  for (const ClassId& r : graph.root_eclasses) roots.push_back(r);
  append_member(doc, "root_eclasses", std::move(roots));
  Json classes = Json::object();
  for (const auto& [id, data] : graph.class_data) {
    Json d = Json::object();
    append_member(d, "type", data.type ? Json(*data.type) : Json(nullptr));
    append_member(classes, id, std::move(d));
  }
  append_member(doc, "class_data", std::move(classes));
  // Texts come from program text and are UTF-8; a stray byte is replaced rather than failing
  // the whole export.
  return doc.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string to_dot_text(const SerializedGraph& graph) {
  // Statement ids of the nodes: their positions, so no node id needs quoting rules of its own.
  util::InsertionOrderedMap<NodeId, std::size_t, StringHash> index;
  index.reserve(graph.nodes.size());
  for (std::size_t i = 0; i < graph.nodes.size(); ++i)
    index.insert_or_assign(graph.nodes.at_index(i).first, i);

  // Nodes by class, classes in class_data order, then any class only a node names.
  util::InsertionOrderedMap<ClassId, std::vector<std::size_t>, StringHash> members;
  for (const auto& [id, data] : graph.class_data) members[id];
  for (std::size_t i = 0; i < graph.nodes.size(); ++i)
    members[graph.nodes.at_index(i).second.eclass].push_back(i);

  std::string out;
  out.reserve(256 + graph.nodes.size() * 256);
  out +=
      "digraph egraph {\n"
      "  compound=true\n"
      "  outputorder=\"edgesfirst\"\n"
      "  nodesep=0.05\n"
      "  ranksep=0.6\n"
      "  fontname=\"helvetica\"\n"
      "  fontsize=9\n"
      "  node [shape=\"none\" fontname=\"helvetica\" fontsize=9 margin=0]\n"
      "  edge [arrowsize=0.5 fontname=\"helvetica\" fontsize=9]\n";
  std::size_t colour = 0;
  for (const auto& [eclass, ids] : members) {
    if (ids.empty()) continue;
    // Graphviz drops a cluster that sits inside a rank=same subgraph, so the rank constraint is
    // a subgraph of the cluster instead.
    fmt::format_to(std::back_inserter(out), "  subgraph {} {{\n", dot_quoted("outer_" + eclass));
    fmt::format_to(
        std::back_inserter(out),
        "    subgraph {} {{\n      style=\"dashed,rounded,filled\"\n      colorscheme=\"set312\"\n"
        "      fillcolor={}\n      margin=3\n      subgraph {{\n        rank=\"same\"\n",
        dot_quoted("cluster_" + eclass), colour % 12 + 1);
    ++colour;
    for (std::size_t i : ids) {
      const Node& node = graph.nodes.at_index(i).second;
      fmt::format_to(
          std::back_inserter(out),
          "        n{} [label=<<TABLE BGCOLOR=\"white\" CELLBORDER=\"0\" CELLSPACING=\"0\" "
          "CELLPADDING=\"0\" style=\"rounded\"><tr><td BALIGN=\"left\" CELLPADDING=\"4\" "
          "WIDTH=\"30\" HEIGHT=\"30\"",
          i);
      if (!node.children.empty())
        fmt::format_to(std::back_inserter(out), " colspan=\"{}\"", node.children.size());
      out += '>';
      append_label_text(out, node.op);
      out += "</td></tr>";
      if (!node.children.empty()) {
        out += "<TR>";
        for (std::size_t k = 0; k < node.children.size(); ++k)
          fmt::format_to(std::back_inserter(out), "<TD PORT=\"{}\"></TD>", k);
        out += "</TR>";
      }
      out += "</TABLE>>]\n";
    }
    out += "      }\n    }\n  }\n";
  }
  for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
    const Node& node = graph.nodes.at_index(i).second;
    for (std::size_t k = 0; k < node.children.size(); ++k) {
      const std::size_t* target = index.find(node.children[k]);
      if (target == nullptr) continue;  // a child id that names no node has nothing to point at
      const Node& child = graph.nodes.at_index(*target).second;
      fmt::format_to(std::back_inserter(out), "  n{}:\"{}\" -> n{}", i, k, *target);
      // The arrow ends at the child's class box; Graphviz reads lhead with escapes of its own,
      // so a class id with a backslash keeps the plain edge.
      if (child.eclass != node.eclass && child.eclass.find('\\') == std::string::npos) {
        fmt::format_to(std::back_inserter(out), " [lhead={}]",
                       dot_quoted("cluster_" + child.eclass));
      }
      out += '\n';
    }
  }
  out += "}\n";
  return out;
}

std::expected<void, std::string> write_json_file(const SerializedGraph& graph,
                                                 const std::filesystem::path& path) {
  return write_text(path, to_json_text(graph));
}

std::expected<void, std::string> write_dot_file(const SerializedGraph& graph,
                                                const std::filesystem::path& path) {
  return write_text(path, to_dot_text(graph));
}

std::expected<void, std::string> run_dot(const std::string& program,
                                         const std::filesystem::path& dot_file,
                                         const std::filesystem::path& svg_path) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return std::unexpected(fmt::format("Failed to run `{}`: {}", program, std::strerror(errno)));
  }
  Fd read_end(pipe_fds[0]);
  Fd write_end(pipe_fds[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.fd, STDERR_FILENO);

  // The argument list is fixed; the output path is one argument whatever it contains.
  std::string format_arg = "-Tsvg";
  std::string output_arg = "-o" + svg_path.string();
  std::string input_arg = dot_file.string();
  std::string name = program;
  char* argv[] = {name.data(), format_arg.data(), output_arg.data(), input_arg.data(), nullptr};

  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  write_end.reset();
  if (rc != 0) {
    return std::unexpected(fmt::format(
        "Failed to run the Graphviz program `{}` (is Graphviz installed and on PATH?): {}", program,
        std::strerror(rc)));
  }

  std::string err;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(read_end.fd, buf, sizeof buf);
    if (n > 0) {
      err.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return std::unexpected(
          fmt::format("Failed to wait for `{}`: {}", program, std::strerror(errno)));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (err.empty()) {
    err = WIFEXITED(status) ? fmt::format("`{}` ended with status {}", program, WEXITSTATUS(status))
                            : fmt::format("`{}` was ended by signal {}", program, WTERMSIG(status));
  }
  return std::unexpected(std::move(err));
}

std::expected<void, std::string> write_svg_file(const SerializedGraph& graph,
                                                const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  std::string tmpl = (dir / "pelloq-XXXXXX.dot").string();
  const int fd = ::mkstemps(tmpl.data(), 4);
  if (fd < 0)
    return std::unexpected(
        fmt::format("Failed to create a temporary file: {}", std::strerror(errno)));
  const std::filesystem::path tmp(tmpl);
  const std::string text = to_dot_text(graph);
  bool written = true;
  for (std::size_t off = 0; off < text.size();) {
    const ssize_t n = ::write(fd, text.data() + off, text.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written = false;
      break;
    }
    off += static_cast<std::size_t>(n);
  }
  const int close_rc = ::close(fd);
  std::expected<void, std::string> result;
  if (!written || close_rc != 0) {
    result = std::unexpected(fmt::format("Failed to write the temporary file {}", tmpl));
  } else {
    result = run_dot("dot", tmp, path);
  }
  std::filesystem::remove(tmp, ec);
  return result;
}

}  // namespace pelloq::serialize
