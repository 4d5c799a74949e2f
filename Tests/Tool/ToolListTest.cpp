// list for scripts: its filters, its formats read back (CSV and TSV parsed,
// JSON held against the members JSON.md documents), the bare identifiers of
// --quiet fed to a second run, and machines through standard input and output.
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "ToolFixture.h"

namespace {

// Runs the tool's list and machine commands on a sample of six adapters and compares what comes
// out with expected identifiers, with the tool's own JSON and with a table in the documentation.
// SetUp first gives the sample its differences: one awkward name, two disabled adapters and four
// numbered ports, and the expected rows rest on exactly that state. The JSON listing is the
// yardstick: ParseCsv and ParseTsv turn the text formats back into records, and Plain turns each
// JSON member into the text they should hold. DocumentedAdapterMembers supplies the member names
// from JSON.md. The last two tests change the machine and read the result with a further run.
const std::string kPort[6] = {"{8F2A6C31-5D4E-4B7A-9C1D-2E3F4A5B6C01}", "{8F2A6C31-5D4E-4B7A-9C1D-2E3F4A5B6C02}",
                              "{8F2A6C31-5D4E-4B7A-9C1D-2E3F4A5B6C03}", "{8F2A6C31-5D4E-4B7A-9C1D-2E3F4A5B6C04}",
                              "{8F2A6C31-5D4E-4B7A-9C1D-2E3F4A5B6C05}", "{8F2A6C31-5D4E-4B7A-9C1D-2E3F4A5B6C06}"};
// A name that CSV must quote and TSV must escape.
const std::string kAwkwardName = "Uplink \"A\", left\\1";

class ListTest : public ToolTest {
 protected:
  // The tests index into this state: adapters 0 and 5 disabled, 0 to 3 numbered, 4 and 5 not. The
  // glob keeps number-ports to the quad card, because on all six adapters of this sample it ends
  // with exit code 3, a partial result.
  void SetUp() override {
    UseSample("server");
    Ok({"rename", kPort[0], kAwkwardName});
    Ok({"disable", kPort[0], kPort[5]});
    Ok({"number-ports", "*Quad*"});
  }
};

// RFC 4180 records: quoted fields may hold separators, quotes (doubled) and line breaks.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  // Starts with one record of one empty field, so that back().back() is a valid place to append
  // from the first character on.
  std::vector<std::vector<std::string>> records(1, std::vector<std::string>(1));
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // A doubled quote stands for one quote, and i skips the second of the pair; read on its own,
      // that second quote would end the quoted field. The bytes "a""b" come out as a"b.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        records.back().back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        records.back().back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      records.back().emplace_back();
    } else if (c == '\n') {
      // The new record also begins with one empty field, even when the text ends here.
      records.emplace_back(1);
    } else {
      records.back().back() += c;
    }
  }
  // A final line break leaves a record of one empty field behind, which is dropped: "a,b\n" gives
  // one record, not two. Empty text gives none.
  if (records.back() == std::vector<std::string>(1)) records.pop_back();
  return records;
}

std::vector<std::vector<std::string>> ParseTsv(const std::string& text) {
  std::vector<std::vector<std::string>> records;
  std::istringstream lines(text);
  // Splitting at line breaks before looking at escapes works because TSV writes a line break
  // inside a value as \n. getline adds no record after a final line break, so nothing has to be
  // dropped as in ParseCsv.
  for (std::string line; std::getline(lines, line);) {
    records.emplace_back(1);
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '\t') {
        records.back().emplace_back();
      } else if (line[i] == '\\' && i + 1 < line.size()) {
        const char next = line[++i];
        // An escape other than t, n or r stands for the character itself, so two backslashes
        // become one. The index has already moved past that character, so an escaped backslash
        // followed by t is not taken for a tab.
        records.back().back() += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
      } else {
        records.back().back() += line[i];
      }
    }
  }
  return records;
}

// A member's value as CSV and TSV write it.
std::string Plain(const JsonNode& value) {
  switch (value.GetKind()) {
    case JsonNode::Kind::Null:
      return "";
    case JsonNode::Kind::String:
      return value.String();
    case JsonNode::Kind::Bool:
      return value.Bool() ? "true" : "false";
    case JsonNode::Kind::Number:
      // The cast drops the fraction that to_string would print for a double: 130 must read "130",
      // not "130.000000".
      return std::to_string(static_cast<long long>(value.Number()));
    default:
      // Of the fields compared here, pci is an object; the text formats show its location member
      // in its place.
      return value["location"].String();
  }
}

// The members of the adapter object as JSON.md's table lists them.
std::set<std::string> DocumentedAdapterMembers() {
  // A file that cannot be opened gives an empty set, which the caller's check on the size reports.
  std::ifstream file(std::string(QEL_SOURCE_DIR) + "/Tools/lanvane/JSON.md");
  std::set<std::string> members;
  bool inTable = false;
  for (std::string line; std::getline(file, line);) {
    if (line.find("An **adapter** object") != std::string::npos) inTable = true;
    if (!inTable) continue;
    // The table ends at the first line without a leading bar, but only once a member has been
    // found; otherwise a blank line between the sentence and the table would end the search at
    // once.
    if (!members.empty() && line.rfind("|", 0) != 0) break;
    if (line.rfind("| `", 0) != 0) continue;
    // Only the first cell is searched, so names in backticks in a description do not count as
    // members. One cell may name several members, hence the loop over the matches.
    const std::string names = line.substr(0, line.find('|', 1));
    static const std::regex member("`([A-Za-z]+)`");
    for (std::sregex_iterator it(names.begin(), names.end(), member), end; it != end; ++it) {
      members.insert((*it)[1].str());
    }
  }
  return members;
}

TEST_F(ListTest, EachFilterKeepsTheAdaptersItDescribes) {
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> rows = {
      {{"--state", "disabled"}, {kPort[0], kPort[5]}},
      {{"--state", "enabled"}, {kPort[1], kPort[2], kPort[3], kPort[4]}},
      {{"--pci", "0:4:*"}, {kPort[4], kPort[5]}},                             // the decimal location
      {{"--pci", "0000:82:00.?"}, {kPort[0], kPort[1], kPort[2], kPort[3]}},  // lspci's address
      {{"--pci", "82:00.1"}, {kPort[1]}},                                     // without the domain
      {{"--name", "uplink*"}, {kPort[0]}},                                    // a display name, in any case
      {{"--name", "*#2"}, {kPort[1], kPort[5]}},                              // descriptions too
      {{"--numbered"}, {kPort[0], kPort[1], kPort[2], kPort[3]}},
      {{"--unnumbered"}, {kPort[4], kPort[5]}},
      {{"--unnumbered", "--state", "enabled"}, {kPort[4]}},  // filters combine
      {{"--name", "nothing*"}, {}},
  };
  // The lists are compared whole, so the order of the adapters counts as well as their choice. The
  // bus is 82 in hexadecimal and 130 in decimal, and 4 in both for the other card. A filter that
  // fits nothing gives an empty list and is no error.
  for (const auto& [filters, ids] : rows) {
    std::vector<std::string> args = {"--json", "list"};
    args.insert(args.end(), filters.begin(), filters.end());
    const JsonNode adapters = Ok(args).Json()["adapters"];
    std::vector<std::string> listed;
    for (size_t i = 0; i < adapters.Size(); ++i) listed.push_back(adapters[i]["id"].String());
    EXPECT_EQ(ids, listed) << filters[0] << " " << (filters.size() > 1 ? filters[1] : "");
  }
  // Each of these is a usage error with exit code 2: an unknown value, two options that exclude
  // each other, or a filter given to show. Every row needs at least three words, since the message
  // reads wrong[1] and wrong[2].
  for (const std::vector<std::string>& wrong :
       std::vector<std::vector<std::string>>{{"list", "--state", "asleep"},
                                             {"list", "--numbered", "--unnumbered"},
                                             {"list", "--format", "xml"},
                                             {"list", "--fields", "id,colour"},
                                             {"list", "--quiet", "--json"},
                                             {"show", "x", "--state", "enabled"}}) {
    EXPECT_EQ(2, Run(wrong).exitCode) << wrong[1] << " " << wrong[2];
  }
}

TEST_F(ListTest, CsvAndTsvReadBackAsTheJsonMembers) {
  const JsonNode adapters = Ok({"--json", "list"}).Json()["adapters"];
  const std::vector<std::string> fields = {"id",           "name",  "description",      "pci",          "port",
                                           "portNumbered", "state", "adapterBusNumber", "driverVersion"};
  std::string fieldList;
  for (const std::string& field : fields) fieldList += (fieldList.empty() ? "" : ",") + field;
  for (const char* format : {"csv", "tsv"}) {
    const std::string out = Ok({"list", "--format", format, "--fields", fieldList}).out;
    const auto records = std::string(format) == "csv" ? ParseCsv(out) : ParseTsv(out);
    // One header and six adapters; ASSERT, here and on the field count, because the loops index
    // into the records.
    ASSERT_EQ(7u, records.size()) << out;
    EXPECT_EQ(fields, records[0]) << "the header names the fields";
    for (size_t row = 0; row < 6; ++row) {
      ASSERT_EQ(fields.size(), records[row + 1].size()) << format << " row " << row << ":\n" << out;
      for (size_t column = 0; column < fields.size(); ++column) {
        EXPECT_EQ(Plain(adapters[row][fields[column]]), records[row + 1][column]) << format << " " << fields[column];
      }
    }
  }
  // Ties the JSON to the name that was set; without it a name damaged alike in all three formats
  // would pass.
  EXPECT_EQ(kAwkwardName, adapters[0]["name"].String());
}

TEST_F(ListTest, JsonCarriesTheDocumentedMembersAndFieldsChooseThem) {
  const std::set<std::string> documented = DocumentedAdapterMembers();
  ASSERT_GE(documented.size(), 10u) << "JSON.md's adapter table was not found";
  const JsonNode adapter = Ok({"--json", "list"}).Json()["adapters"][0];
  std::set<std::string> members;
  for (const auto& [name, value] : adapter.Items()) members.insert(name);
  // Equality of the sets works both ways: a member without documentation fails, and so does a
  // documented one that is missing.
  EXPECT_EQ(documented, members) << "JSON.md and the adapter object differ";

  for (const std::string& field : documented) {
    const JsonNode chosen = Ok({"list", "--format", "json", "--fields", field}).Json()["adapters"][0];
    ASSERT_EQ(1u, chosen.Items().size()) << field;
    EXPECT_EQ(field, chosen.Items()[0].first);
  }
  const std::vector<std::string> table = Ok({"list", "--fields", "id,state"}).OutLines();
  ASSERT_EQ(7u, table.size());
  // An identifier takes 38 characters with its braces and two blanks follow, so the second column
  // starts after 40.
  EXPECT_EQ("Adapter                                 State", table[0]);
  EXPECT_EQ(kPort[0] + "  disabled", table[1]);
}

TEST_F(ListTest, QuietIdentifiersFeedASecondRun) {
  const ToolResult quiet = Ok({"list", "-q", "--state", "enabled"});
  const std::vector<std::string> ids = quiet.OutLines();
  EXPECT_EQ((std::vector<std::string>{kPort[1], kPort[2], kPort[3], kPort[4]}), ids);
  std::vector<std::string> args = {"disable"};
  args.insert(args.end(), ids.begin(), ids.end());
  Ok(args);
  // Once the four are disabled nothing is enabled, and the quiet output must be wholly empty,
  // without a header or a remark that a script would take for an identifier.
  EXPECT_TRUE(Ok({"list", "--quiet", "--state", "enabled"}).out.empty());
  EXPECT_EQ(6u, Ok({"list", "-q", "--state", "disabled"}).OutLines().size());
}

TEST_F(ListTest, MachinesGoThroughStandardOutputAndInput) {
  // With "-" the document has standard output to itself and the report moves to standard error.
  // --utf8 lets the header be compared as plain text.
  ToolResult exported = Ok({"machine", "export", "-", "--utf8"});
  EXPECT_EQ(0u, exported.out.rfind("Windows Registry Editor Version 5.00", 0));
  EXPECT_NE(std::string::npos, exported.err.find("to standard output")) << exported.err;
  EXPECT_EQ(2, Run({"--json", "machine", "export", "-"}).exitCode) << "two documents on one output";

  // Another sample replaces the machine first, so the awkward name found below can only have come
  // from the import.
  UseSample("workstation");
  ToolOptions input;
  input.input = exported.out;
  const ToolResult imported = Run({"machine", "import", "-"}, input);
  EXPECT_EQ(0, imported.exitCode) << imported.err;
  EXPECT_NE(std::string::npos, imported.out.find("Imported standard input into")) << imported.out;
  EXPECT_EQ(kAwkwardName, Adapter(kPort[0])["name"].String()) << "the exported machine did not come back";

  ToolOptions full;
  // On Linux every write to /dev/full fails as if the disk were full, so the tool must notice the
  // loss and exit with 1 instead of reporting success.
  full.stdoutFile = "/dev/full";
  const ToolResult lost = Run({"machine", "export", "-"}, full);
  EXPECT_EQ(1, lost.exitCode);
  EXPECT_NE(std::string::npos, lost.err.find("Standard output could not be written")) << lost.err;
}

}  // namespace
