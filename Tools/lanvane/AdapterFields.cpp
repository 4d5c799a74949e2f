/*
 * Turns adapter facts into a listing, driven by one table of fields that gives each its member
 * name, column header and cell function. ParseListFormat and ParseFields check the user's choices
 * first; the resulting field pointers then steer the output. The aligned table calls the cell
 * functions, while CSV, TSV and JSON take their values from AdapterJson by member name. Values for
 * people are therefore translated and tinted, and those for programs are not.
 */
#include "AdapterFields.h"

#include "QelCommonResIds.h"
#include "Console.h"
#include "ToolText.h"

namespace {

const std::string kNone = "-";

}  // namespace

// A value that is present but empty is shown as the dash too, so the column has no blank cell.
std::string OrNone(const std::optional<std::string>& value) { return value && !value->empty() ? *value : kNone; }

// Stands outside the unnamed namespace because the header declares it and hands out pointers to
// it. The field table itself stays private to this source.
struct AdapterField {
  const char* name;  // the member of the adapter object, and the CSV/TSV header
  unsigned header;   // the table's column header
  Cell (*cell)(const AdapterFacts& adapter);
};

// Keeps two cases apart: the dash when no port could be read, and a dimmed text when the port was
// read but holds the invalid number.
Cell PortCell(const AdapterFacts& adapter) {
  if (!adapter.port) return kNone;
  if (*adapter.port == kUnnumberedPort) return Cell(Text(IDS_TOOL_PORT_UNNUMBERED), Tint::Dim);
  return std::to_string(*adapter.port);
}

Cell StateCell(const AdapterFacts& adapter) {
  if (!adapter.disabled) return kNone;
  return *adapter.disabled ? Cell(Text(IDS_TOOL_STATE_DISABLED), Tint::Yellow)
                           : Cell(Text(IDS_TOOL_STATE_ENABLED), Tint::Green);
}

namespace {

// The order counts: the leading kTableFields entries are the default columns, from left to right.
// Each name must also be a member that AdapterJson sets, since the CSV, TSV and JSON output look
// it up there without a null check.
const AdapterField kFields[] = {
    {"id", IDS_TOOL_COLUMN_ADAPTER, [](const AdapterFacts& a) -> Cell { return a.id.empty() ? kNone : a.id; }},
    {"name", IDS_TOOL_COLUMN_NAME, [](const AdapterFacts& a) -> Cell { return OrNone(a.name); }},
    {"description", IDS_TOOL_COLUMN_DESCRIPTION, [](const AdapterFacts& a) -> Cell { return OrNone(a.description); }},
    {"pci", IDS_TOOL_COLUMN_PCI_LOCATION, [](const AdapterFacts& a) -> Cell { return a.pci ? a.pci->Text() : kNone; }},
    {"port", IDS_TOOL_COLUMN_PORT, PortCell},
    {"state", IDS_TOOL_COLUMN_STATE, StateCell},
    {"driverVersion", IDS_TOOL_COLUMN_DRIVER_VERSION,
     [](const AdapterFacts& a) -> Cell { return OrNone(a.driverVersion); }},
    {"provider", IDS_TOOL_COLUMN_PROVIDER, [](const AdapterFacts& a) -> Cell { return OrNone(a.provider); }},
    // Not in the table unless named:
    {"hardwareId", IDS_TOOL_COLUMN_HARDWARE_ID,
     [](const AdapterFacts& a) -> Cell { return a.hardwareId.empty() ? kNone : a.hardwareId; }},
    {"adapterBusNumber", 0, [](const AdapterFacts& a) -> Cell { return OrNone(a.adapterBusNumber); }},
    {"stableName", IDS_TOOL_LABEL_STABLE_NAME, [](const AdapterFacts& a) -> Cell { return OrNone(a.stableName); }},
    {"portNumbered", 0,
     [](const AdapterFacts& a) -> Cell {
       return Text(a.port && *a.port != kUnnumberedPort ? IDS_TOOL_YES : IDS_TOOL_NO);
     }},
};
// Covers id to provider. A field added among them must raise this number, or provider drops out of
// the default columns.
constexpr size_t kTableFields = 8;  // the first ones: the table's columns

// A header of 0 means there is no resource text, so the member name itself heads the column, as
// for adapterBusNumber.
std::string Header(const AdapterField& field) { return field.header ? Text(field.header) : field.name; }

// A member's value as one field of CSV or TSV: strings as they are, null empty, locations as their text.
std::string PlainValue(const Json& value) {
  switch (value.GetKind()) {
    case Json::Kind::Null:
      return std::string();
    case Json::Kind::String:
      return value.StringValue();
    case Json::Kind::Object:
      // Reduces the pci object to its location text, such as 0:3:0.0, so that it fits in one
      // field.
      return value.Find("location") ? value.Find("location")->StringValue() : std::string();
    default:
      // Numbers and booleans keep their JSON spelling, such as 3 or true.
      return value.Dump();
  }
}

// RFC 4180: a field with a separator, a quote or a line break is quoted, quotes doubled.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  // For example, the four characters a",b become "a"",b" with the outer quotes added.
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// TSV cannot hold a tab or a line break in a field: they are escaped as \t, \n, \r, and \ as \\.
std::string TsvField(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '\t':
        escaped += "\\t";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      // Escaping the backslash as well keeps the output unambiguous: a real tab becomes \t, while
      // a backslash followed by the letter t becomes \\t.
      case '\\':
        escaped += "\\\\";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

void PrintSeparated(const std::vector<AdapterFacts>& adapters, const std::vector<const AdapterField*>& fields,
                    ListFormat format) {
  const char separator = format == ListFormat::kCsv ? ',' : '\t';
  auto field = [format](const std::string& text) {
    return format == ListFormat::kCsv ? CsvField(text) : TsvField(text);
  };
  std::string line;
  // An empty line can mark the first column here because the field names are not empty. The rows
  // below test the index instead, since a first value may be empty and its separator must still
  // follow.
  for (const AdapterField* f : fields) line += (line.empty() ? "" : std::string(1, separator)) + f->name;
  Console::Out(line);
  for (const AdapterFacts& adapter : adapters) {
    const Json json = AdapterJson(adapter);
    line.clear();
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i) line += separator;
      line += field(PlainValue(*json.Find(fields[i]->name)));
    }
    Console::Out(line);
  }
}

}  // namespace

Failure ParseListFormat(const std::string& name, ListFormat& format) {
  const std::pair<const char*, ListFormat> formats[] = {
      {"table", ListFormat::kTable}, {"json", ListFormat::kJson}, {"csv", ListFormat::kCsv}, {"tsv", ListFormat::kTsv}};
  for (const auto& [known, value] : formats) {
    if (name == known) {
      format = value;
      return std::nullopt;
    }
  }
  ToolError error = Fail(kExitUsage, "usage", Text(IDS_TOOL_UNKNOWN_FORMAT, {name}));
  error.details.push_back(Text(IDS_TOOL_TRY_HELP, {"lanvane list --help"}));
  return error;
}

// The pointers lead into the static kFields, so they stay valid for the whole run. Names keep the
// order given, and a repeated name gives a repeated column. On failure the list may already hold
// the names before the unknown one.
Failure ParseFields(const std::string& names, std::vector<const AdapterField*>& fields) {
  fields.clear();
  if (names.empty()) {
    for (size_t i = 0; i < kTableFields; ++i) fields.push_back(&kFields[i]);
    return std::nullopt;
  }
  std::string known;
  for (const AdapterField& field : kFields) known += (known.empty() ? "" : ",") + std::string(field.name);
  size_t start = 0;
  // With "id,name", of length 7, the first comma is at 2 and start becomes 3; then no comma is
  // found, the end 7 stands in for it, and start becomes 8, which ends the loop. The <= lets a
  // trailing comma yield one last empty name, which is reported as unknown.
  while (start <= names.size()) {
    const size_t comma = std::min(names.find(',', start), names.size());
    const std::string name = names.substr(start, comma - start);
    const AdapterField* found = nullptr;
    for (const AdapterField& field : kFields) {
      if (name == field.name) found = &field;
    }
    if (!found) {
      ToolError error = Fail(kExitUsage, "usage", Text(IDS_TOOL_UNKNOWN_FIELD, {name, known}));
      error.details.push_back(Text(IDS_TOOL_TRY_HELP, {"lanvane list --help"}));
      return error;
    }
    fields.push_back(found);
    start = comma + 1;
  }
  return std::nullopt;
}

void PrintAdapterList(const std::vector<AdapterFacts>& adapters, const std::vector<const AdapterField*>& fields,
                      ListFormat format) {
  // Handled before the check for no adapters, so programs still get the header line when the list
  // is empty, and not a sentence meant for people.
  if (format == ListFormat::kCsv || format == ListFormat::kTsv) {
    PrintSeparated(adapters, fields, format);
    return;
  }
  if (adapters.empty()) {
    Console::Out(Text(IDS_TOOL_NO_ADAPTERS));
    return;
  }
  std::vector<std::string> headers;
  for (const AdapterField* field : fields) headers.push_back(Header(*field));
  Table table(headers);
  for (const AdapterFacts& adapter : adapters) {
    std::vector<Cell> row;
    for (const AdapterField* field : fields) row.push_back(field->cell(adapter));
    table.Add(std::move(row));
  }
  table.Print();
}

Json AdapterListJson(const std::vector<AdapterFacts>& adapters, const std::vector<const AdapterField*>& fields,
                     bool fieldsNamed) {
  Json list = Json::Array();
  for (const AdapterFacts& adapter : adapters) {
    Json full = AdapterJson(adapter);
    // Without named fields the whole object goes out, including members outside the default
    // columns, such as hardwareId.
    if (!fieldsNamed) {
      list.Push(std::move(full));
      continue;
    }
    Json& chosen = list.Push(Json::Object());
    for (const AdapterField* field : fields) chosen.Set(field->name, *full.Find(field->name));
  }
  return list;
}
