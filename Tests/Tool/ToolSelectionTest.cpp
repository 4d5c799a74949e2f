// Naming adapters: every form a reference takes, several at once, every
// adapter, and names that match without regard to case in any script.
#include "ToolFixture.h"

namespace {

const std::string kQuad[4] = {"{8F2A6C31-5D4E-4B7A-9C1D-2E3F4A5B6C01}", "{8F2A6C31-5D4E-4B7A-9C1D-2E3F4A5B6C02}",
                              "{8F2A6C31-5D4E-4B7A-9C1D-2E3F4A5B6C03}", "{8F2A6C31-5D4E-4B7A-9C1D-2E3F4A5B6C04}"};
const std::string kDual2 = "{8F2A6C31-5D4E-4B7A-9C1D-2E3F4A5B6C06}";

class SelectionTest : public ToolTest {
 protected:
  void SetUp() override {
    UseSample("server");
    Ok({"rename", kQuad[0], "Uplink A"});
    Ok({"rename", kQuad[1], "Uplink B"});
  }

  // The identifiers that show names for the references.
  std::vector<std::string> Shown(const std::vector<std::string>& references) const {
    std::vector<std::string> args = {"--json", "show"};
    args.insert(args.end(), references.begin(), references.end());
    const ToolResult result = Run(args);
    EXPECT_EQ(0, result.exitCode) << result.err;
    std::vector<std::string> ids;
    const JsonNode adapters = result.Json()["adapters"];
    for (size_t i = 0; i < adapters.Size(); ++i) ids.push_back(adapters[i]["id"].String());
    return ids;
  }
};

TEST_F(SelectionTest, EveryFormOfReferenceNamesItsAdapter) {
  const std::string instance = Ok({"--json", "show", kQuad[2]}).Json()["adapter"]["instanceId"].String();
  std::string lowerInstance = instance;
  for (char& c : lowerInstance) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::vector<std::pair<std::string, std::vector<std::string>>> rows = {
      {"0:130:0.2", {kQuad[2]}},     // the decimal location, as list shows it
      {"0000:82:00.2", {kQuad[2]}},  // lspci -D's hexadecimal address
      {"82:00.2", {kQuad[2]}},       // without the domain
      {"0000:04:00.1", {kDual2}},
      {"PCI bus 130, device 0, function 2", {kQuad[2]}},  // the device manager's location text
      {"pci BUS 130, device 0, function 2", {kQuad[2]}},  // in any letter case
      {instance, {kQuad[2]}},                             // the device instance id show prints
      {lowerInstance, {kQuad[2]}},
      {"uplink b", {kQuad[1]}},           // the display name
      {"Uplink*", {kQuad[0], kQuad[1]}},  // a glob on display names
      {"*Quad*#2", {kQuad[1]}},           // a glob on descriptions
      {"*quad*", {kQuad[0], kQuad[1], kQuad[2], kQuad[3]}},
  };
  for (const auto& [reference, ids] : rows) {
    EXPECT_EQ(ids, Shown({reference})) << reference;
  }
}

TEST_F(SelectionTest, SeveralReferencesNameEachAdapterOnceInListOrder) {
  EXPECT_EQ((std::vector<std::string>{kQuad[0], kQuad[1], kQuad[3]}), Shown({"0:130:0.3", "Uplink*", "uplink a"}));

  const ToolResult disabled = Ok({"disable", "Uplink*", "82:00.3"});
  for (const std::string& id : {kQuad[0], kQuad[1], kQuad[3]}) {
    EXPECT_EQ("disabled", Adapter(id)["state"].String()) << id;
    EXPECT_NE(std::string::npos, disabled.out.find("Disabled ")) << disabled.out;
  }
  EXPECT_EQ("enabled", Adapter(kQuad[2])["state"].String());

  const JsonNode all = Ok({"--json", "enable", "--all-adapters"}).Json();
  EXPECT_EQ(6u, all["adapters"].Size());
  EXPECT_EQ("done", all["results"][0]["outcome"].String());
  EXPECT_EQ("already", all["results"][2]["outcome"].String());
  for (const std::string& id : kQuad) EXPECT_EQ("enabled", Adapter(id)["state"].String());

  const ToolResult both = Run({"disable", "--all-adapters", kQuad[0]});
  EXPECT_EQ(2, both.exitCode) << "every adapter and one adapter at once";
  EXPECT_EQ(2, Run({"disable"}).exitCode) << "no adapter at all";
  EXPECT_EQ("enabled", Adapter(kQuad[0])["state"].String());
}

TEST_F(SelectionTest, ReferencesThatNameNothingOrTooMuchAreRefused) {
  const std::vector<std::string> refused = {
      "0000:82:20.2",   // device 0x20: past the last PCI device
      "82:00.8",        // function 8
      "000:82:00.2",    // a domain of three digits
      "0000:082:00.2",  // a bus of three digits
      "82:0.2x",        // something after the function
      "Uplink C*",      // a glob that fits nothing
      "PCI bus 130, device 0, function 99",
      "PCI bus 99999999999, device 0, function 2",  // no wrap to a small number
  };
  const std::string before = StoreText();
  for (const std::string& reference : refused) {
    const ToolResult result = Run({"--json", "disable", reference});
    EXPECT_EQ(2, result.exitCode) << reference;
    EXPECT_EQ("adapter-not-found", result.Json()["error"]["code"].String()) << reference;
  }
  const ToolResult glob = Run({"rename", "Uplink*", "One name"});
  EXPECT_EQ(2, glob.exitCode) << "rename names one adapter";
  EXPECT_NE(std::string::npos, glob.err.find("matches several adapters")) << glob.err;
  EXPECT_EQ(before, StoreText());
}

TEST_F(SelectionTest, NamesMatchWithFullUnicodeCaseFolding) {
  Ok({"rename", kQuad[2], "  Äther Straße\t"});
  EXPECT_EQ("Äther Straße", Adapter(kQuad[2])["name"].String()) << "the blanks around a name are trimmed";
  for (const char* reference : {"äther straße", "ÄTHER STRASSE", "äther*", "*STRASSE"}) {
    EXPECT_EQ(std::vector<std::string>{kQuad[2]}, Shown({reference})) << reference;
  }
  // "A" followed by a combining diaeresis is the same name as "Ä".
  EXPECT_EQ(std::vector<std::string>{kQuad[2]}, Shown({"A\xCC\x88ther stra\xC3\x9F"
                                                       "e"}));

  const std::string before = StoreText();
  const ToolResult taken = Run({"--json", "rename", kQuad[3], "äTHER STRASSE"});
  EXPECT_EQ(1, taken.exitCode);
  EXPECT_EQ("name-taken", taken.Json()["error"]["code"].String());
  EXPECT_EQ(before, StoreText());
}

}  // namespace
