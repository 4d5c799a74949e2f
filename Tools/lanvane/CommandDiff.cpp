// machine diff: two machines, each a .reg file or a store, compared first
// adapter by adapter as the agent sees them, then key by key and value by
// value. Each runs in a temporary store of its own, so neither is changed.
#include <qel_regfile.h>

#include <fstream>
#include <map>
#include <sstream>

#include "QelCommonResIds.h"
#include "AdapterFacts.h"
#include "AgentSession.h"
#include "Commands.h"
#include "Console.h"
#include "ToolText.h"

namespace {

// More than any machine file holds: a bigger file is refused, not read.
constexpr std::streamsize kMostMachineFileBytes = std::streamsize{256} << 20;
const char kSqliteHeader[] = "SQLite format 3";  // the first bytes of a store, its zero included

struct RegValue {
  std::string name;  // as the file writes it: "\"Name\"" or "@"
  std::string data;  // the text after "=", continuation lines joined
};

struct RegKey {
  std::string path;
  std::map<std::string, RegValue> values;  // by folded name: names ignore case
};

using RegKeys = std::map<std::string, RegKey>;  // by folded path

struct Machine {
  std::string name;  // as the command line gave it
  std::vector<AdapterFacts> adapters;
  RegKeys keys;
};

// The key sections of .reg text as the store exports it.
RegKeys ParseRegText(const std::string& text) {
  RegKeys keys;
  RegKey* key = nullptr;
  std::string line, pending;
  std::istringstream lines(text);
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!pending.empty()) {  // a value continued from the line before
      line = pending + line.substr(std::min(line.find_first_not_of(' '), line.size()));
      pending.clear();
    }
    if (!line.empty() && line.back() == '\\') {
      pending = line.substr(0, line.size() - 1);
      continue;
    }
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      const std::string path = line.substr(1, line.size() - 2);
      key = &keys[FoldAscii(path)];
      key->path = path;
    } else if (key && (line.rfind("@=", 0) == 0 || line.rfind("\"", 0) == 0)) {
      // A quoted name ends at the first quote that no backslash escapes.
      size_t end = 1;
      if (line[0] == '"') {
        while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
        ++end;
      }
      if (end >= line.size() || line[end] != '=') continue;
      const std::string name = line.substr(0, end);
      key->values[FoldAscii(name)] = {name, line.substr(end + 1)};
    }
  }
  return keys;
}

Failure Unreadable(const std::string& name) {
  return Fail(kExitFailed, "reg-file-unreadable", Text(IDS_TOOL_REG_FILE_UNREADABLE, {name}));
}

// The machine's .reg text: a store's export, or the file's bytes.
Failure ReadMachineText(const std::filesystem::path& path, std::string& text) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return Unreadable(path.string());
  std::ifstream file(path, std::ios::binary);
  char header[sizeof(kSqliteHeader)] = {};
  file.read(header, sizeof(header));
  if (file.gcount() == sizeof(header) && std::equal(header, header + sizeof(header), kSqliteHeader)) {
    return ReadStoreText(path, text);
  }
  if (std::filesystem::file_size(path, error) > static_cast<uintmax_t>(kMostMachineFileBytes)) {
    return Unreadable(path.string());
  }
  file.clear();
  file.seekg(0);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  if (!file && !file.eof()) return Unreadable(path.string());
  text = bytes.str();
  return std::nullopt;
}

// The machine in a temporary store: its keys as the store writes them, and
// its adapters as the agent lists them there.
Failure LoadMachine(const std::string& name, Machine& machine) {
  machine.name = name;
  std::string text;
  if (Failure failure = ReadMachineText(std::filesystem::absolute(name), text)) return failure;
  ScratchStore scratch;
  if (Failure failure = scratch.Open()) return failure;
  if (Failure failure = scratch.Import(text)) return failure;
  std::string canonical;
  const QelRegFileResult exported = QelRegExportText(canonical, "", QelRegEncoding::Utf8);
  if (!exported) return StoreFailure(scratch.Path(), exported.status, exported.message);
  machine.keys = ParseRegText(canonical);
  if (Failure failure = scratch.InstallAgent()) return failure;
  AgentSession session;  // gone before the next machine's: each its own agent
  if (Failure failure = session.Load()) return failure;
  machine.adapters = ReadAdapters(session.Agent());
  return std::nullopt;
}

std::string AdapterKey(const AdapterFacts& adapter) {
  return adapter.id.empty() ? "pci " + (adapter.pci ? adapter.pci->Text() : std::string()) : FoldAscii(adapter.id);
}

// The facts compared of one adapter, by the names of the adapter object's members.
std::vector<std::pair<const char*, Json>> ComparedFacts(const AdapterFacts& adapter) {
  return {{"state", StateJson(adapter)},
          {"name", JsonOrNull(adapter.name)},
          {"port", adapter.port ? Json(*adapter.port) : Json()},
          {"adapterBusNumber", JsonOrNull(adapter.adapterBusNumber)},
          {"driverVersion", JsonOrNull(adapter.driverVersion)},
          {"pci", adapter.pci ? Json(adapter.pci->Text()) : Json()}};
}

std::string Shown(const Json& value) {
  if (value.GetKind() == Json::Kind::Null) return "-";
  return value.GetKind() == Json::Kind::String ? value.StringValue() : value.Dump();
}

// Adds the adapter differences to json and to the table; false when there are none.
bool DiffAdapters(const Machine& a, const Machine& b, Json& json, Table& table) {
  std::map<std::string, const AdapterFacts*> inB;
  for (const AdapterFacts& adapter : b.adapters) inB[AdapterKey(adapter)] = &adapter;
  std::map<std::string, const AdapterFacts*> inA;
  for (const AdapterFacts& adapter : a.adapters) inA[AdapterKey(adapter)] = &adapter;
  auto presence = [&](const AdapterFacts& adapter, const char* change, bool inFirst) {
    Json& item = json.Push(Json::Object());
    item.Set("adapter", AdapterReference(adapter));
    item.Set("change", change);
    item.Set("fields", Json::Array());
    table.Add({adapter.Label(), Text(IDS_TOOL_LABEL_PRESENT), Text(inFirst ? IDS_TOOL_YES : IDS_TOOL_NO),
               Text(inFirst ? IDS_TOOL_NO : IDS_TOOL_YES)});
  };
  for (const AdapterFacts& old : a.adapters) {
    const auto found = inB.find(AdapterKey(old));
    if (found == inB.end()) {
      presence(old, "removed", true);
      continue;
    }
    const auto before = ComparedFacts(old), after = ComparedFacts(*found->second);
    Json fields = Json::Array();
    for (size_t i = 0; i < before.size(); ++i) {
      if (before[i].second.Dump() == after[i].second.Dump()) continue;
      // Each adapter is named once, above the differences of its values.
      table.Add({fields.Empty() ? old.Label() : std::string(), before[i].first, Shown(before[i].second),
                 Cell(Shown(after[i].second), Tint::Bold)});
      Json& field = fields.Push(Json::Object());
      field.Set("field", before[i].first);
      field.Set("a", before[i].second);
      field.Set("b", after[i].second);
    }
    if (fields.Empty()) continue;
    Json& item = json.Push(Json::Object());
    item.Set("adapter", AdapterReference(old));
    item.Set("change", "changed");
    item.Set("fields", std::move(fields));
  }
  for (const AdapterFacts& adapter : b.adapters) {
    if (!inA.count(AdapterKey(adapter))) presence(adapter, "added", false);
  }
  return !json.Empty();
}

// Adds the key and value differences to json and to lines; false when there are none.
bool DiffKeys(const Machine& a, const Machine& b, Json& json, std::vector<std::string>& lines) {
  auto valueItem = [](Json& values, const std::string& name, const RegValue* inA, const RegValue* inB) {
    Json& item = values.Push(Json::Object());
    item.Set("name", name);
    item.Set("a", inA ? Json(inA->data) : Json());
    item.Set("b", inB ? Json(inB->data) : Json());
  };
  auto keyItem = [&](const RegKey& key, const char* change) -> Json& {
    Json& item = json.Push(Json::Object());
    item.Set("key", key.path);
    item.Set("change", change);
    return item.Set("values", Json::Array());
  };
  for (const auto& [folded, key] : a.keys) {
    const auto found = b.keys.find(folded);
    if (found == b.keys.end()) {
      keyItem(key, "removed");
      lines.push_back("- [" + key.path + "]");
      continue;
    }
    Json values = Json::Array();
    std::vector<std::string> valueLines;
    for (const auto& [name, value] : key.values) {
      const auto other = found->second.values.find(name);
      if (other == found->second.values.end()) {
        valueItem(values, value.name, &value, nullptr);
        valueLines.push_back("  - " + value.name + "=" + value.data);
      } else if (other->second.data != value.data) {
        valueItem(values, value.name, &value, &other->second);
        valueLines.push_back("  - " + value.name + "=" + value.data);
        valueLines.push_back("  + " + value.name + "=" + other->second.data);
      }
    }
    for (const auto& [name, value] : found->second.values) {
      if (key.values.count(name)) continue;
      valueItem(values, value.name, nullptr, &value);
      valueLines.push_back("  + " + value.name + "=" + value.data);
    }
    if (values.Empty()) continue;
    keyItem(key, "changed") = std::move(values);
    lines.push_back("~ [" + key.path + "]");
    lines.insert(lines.end(), valueLines.begin(), valueLines.end());
  }
  for (const auto& [folded, key] : b.keys) {
    if (a.keys.count(folded)) continue;
    keyItem(key, "added");
    lines.push_back("+ [" + key.path + "]");
  }
  return !json.Empty();
}

}  // namespace

Failure RunMachineDiff(ToolContext& context) {
  Machine a, b;
  for (auto [machine, name] : {std::pair{&a, context.invocation.arguments[0]}, {&b, context.invocation.arguments[1]}}) {
    if (Failure failure = LoadMachine(name, *machine)) {
      failure->exitCode = kExitUsage;  // as diff: 2 when a side cannot be compared
      return failure;
    }
  }
  Json adapters = Json::Array(), keys = Json::Array();
  Table adapterTable({Text(IDS_TOOL_COLUMN_ADAPTER), Text(IDS_TOOL_COLUMN_CHANGE), a.name, b.name});
  std::vector<std::string> keyLines;
  const bool adaptersDiffer = DiffAdapters(a, b, adapters, adapterTable);
  const bool keysDiffer = DiffKeys(a, b, keys, keyLines);
  context.report.Set("a", a.name);
  context.report.Set("b", b.name);
  context.report.Set("equal", !adaptersDiffer && !keysDiffer);
  context.report.Set("adapters", std::move(adapters));
  context.report.Set("keys", std::move(keys));
  context.exitCode = adaptersDiffer || keysDiffer ? kExitDifferent : kExitSuccess;
  if (context.invocation.json) return std::nullopt;
  if (!adaptersDiffer && !keysDiffer) {
    Console::Out(Text(IDS_TOOL_MACHINES_EQUAL, {a.name, b.name}));
    return std::nullopt;
  }
  Console::Out(Text(adaptersDiffer ? IDS_TOOL_ADAPTERS_DIFFER : IDS_TOOL_ADAPTERS_SAME));
  if (adaptersDiffer) adapterTable.Print();
  Console::Out("");
  Console::Out(Text(IDS_TOOL_KEYS_DIFFER, {a.name, b.name}));
  for (const std::string& line : keyLines) Console::Out(line);
  return std::nullopt;
}
