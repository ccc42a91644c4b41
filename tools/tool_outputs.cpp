#include "tools/tool_outputs.h"

#include <algorithm>
#include <utility>

#include "platform/errors.h"
#include "platform/tool_paths.h"

namespace netup {
namespace {

bool Contains(const std::vector<FileIdentity>& chain, const FileIdentity& id) {
  return std::find(chain.begin(), chain.end(), id) != chain.end();
}

std::string Shown(const ToolPath& p) { return p.role + " " + DisplayPath(p.path); }

bool SayWhy(std::string* why, const std::string& what, const Text& path, uint32_t code) {
  *why = what + " " + DisplayPath(path) + ": " + DescribeSysError(code);
  return false;
}

}  // namespace

bool CheckOutputs(const std::vector<ToolPath>& inputs, const std::vector<ToolPath>& outputs, std::string* why) {
  std::vector<PathIdentity> in(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    uint32_t code = 0;
    if (!IdentifyPath(inputs[i].path, &in[i], &code)) return SayWhy(why, "cannot look at", inputs[i].path, code);
  }
  // The closest relation is the one told: a link to an entry "is" that
  // entry before it "lies inside" the entries' folder.
  using Relation = bool (*)(const PathIdentity& out, const PathIdentity& in);
  static const std::pair<const char*, Relation> kRelations[] = {
      {"is", [](const PathIdentity& o, const PathIdentity& i) { return o.exists && o.chain[0] == i.chain[0]; }},
      {"lies inside", [](const PathIdentity& o, const PathIdentity& i) { return Contains(o.chain, i.chain[0]); }},
      {"holds", [](const PathIdentity& o, const PathIdentity& i) { return o.exists && Contains(i.chain, o.chain[0]); }},
  };
  for (const ToolPath& output : outputs) {
    PathIdentity out;
    uint32_t code = 0;
    if (!IdentifyPath(output.path, &out, &code)) return SayWhy(why, "cannot look at", output.path, code);
    for (const auto& relation : kRelations) {
      for (size_t i = 0; i < inputs.size(); ++i) {
        if (!in[i].exists || !relation.second(out, in[i])) continue;
        *why = Shown(output) + " " + relation.first + " " + Shown(inputs[i]) +
               ": an output must never overwrite an input";
        return false;
      }
    }
  }
  return true;
}

}  // namespace netup
