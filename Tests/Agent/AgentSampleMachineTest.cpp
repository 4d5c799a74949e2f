// The agent on the bundled sample machines, each imported into a fresh store.
#include <qel_regfile.h>

#include <algorithm>

#include "AgentFixture.h"

namespace {

struct Rejected {
  const char* id;
  const char* line;  // what the check writes for it, or null
};

// Names one sample file and the verdicts expected for it. The listed identifiers must match the
// enumeration exactly, so an extra, missing or repeated adapter fails; an empty list, as for
// non-network.reg, demands that nothing is listed.
struct SampleCase {
  const char* file;
  std::vector<std::string> listed;  // adapter identifiers, in any order
  std::vector<Rejected> rejected;
};

// GoogleTest finds this through the namespace of SampleCase and prints the file name for the
// parameter instead of its raw bytes.
std::ostream& operator<<(std::ostream& out, const SampleCase& sample) { return out << sample.file; }

class SampleMachineTest : public AgentTest, public ::testing::WithParamInterface<SampleCase> {
 protected:
  // The import comes first so that the base set-up already finds the machine in the registry. If
  // the import fails, the assertion leaves this function before the base set-up, and GoogleTest
  // skips the test body.
  void SetUp() override {
    const QelRegFileResult imported = QelRegImportFile(std::string(QEL_SAMPLES_DIR) + "/" + GetParam().file);
    ASSERT_TRUE(imported) << imported.message;
    // The log goes to this test's directory, not to the sample's install directory.
    AgentTest::SetUp();
  }
};

TEST_P(SampleMachineTest, ListsItsPhysicalAdaptersAndRejectsTheRest) {
  AdapterList adapters;
  EXPECT_TRUE(m_agent->EnumeratePhysicalAdapters(adapters));
  std::vector<std::string> listed;
  for (const auto& [id, hardwareId] : adapters) listed.push_back(Narrow(id));
  std::vector<std::string> expected = GetParam().listed;
  // Enumeration order is not part of the expectation, so both sides are sorted. The parameter is
  // const, which is why a copy of its list is sorted.
  std::sort(listed.begin(), listed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);

  for (const auto& [id, hardwareId] : adapters) {
    // Each flag starts at the opposite of the expected answer, so a call that returns true without
    // writing its result still fails.
    bool valid = false;
    bool exists = false;
    bool disabled = true;
    CQelString name;
    EXPECT_TRUE(m_agent->IsValidAdapter(id, valid) && valid) << Narrow(id);
    EXPECT_TRUE(m_agent->DeviceExists(id, exists) && exists) << Narrow(id);
    EXPECT_TRUE(m_agent->IsDisabled(id, disabled)) << Narrow(id);
    EXPECT_FALSE(disabled) << Narrow(id);
    EXPECT_TRUE(m_agent->GetDescription(id, name)) << Narrow(id);
    EXPECT_FALSE(name.empty()) << Narrow(id);
    WORD vendor = 0, device = 0, subsystem = 0, subsystemVendor = 0;
    BYTE revision = 0;
    const bool pci = Narrow(hardwareId).rfind("PCI\\", 0) == 0;
    EXPECT_EQ(m_agent->GetHardwareIDs(id, vendor, device, subsystem, subsystemVendor, revision), pci)
        << Narrow(hardwareId);
  }
  // Discards what the enumeration and the queries above logged, so the lines looked for below can
  // come only from the checks of the rejected adapters.
  NewMessages();

  for (const Rejected& rejected : GetParam().rejected) {
    bool valid = true;
    // The return value tells that the check ran, and the flag carries the verdict: a rejected
    // adapter still gives true here with valid set to false.
    EXPECT_TRUE(m_agent->IsValidAdapter(CQelString(QelWide(rejected.id).c_str()), valid));
    EXPECT_FALSE(valid) << rejected.id;
    if (rejected.line != nullptr) {
      EXPECT_TRUE(Holds(NewMessages(), rejected.line)) << rejected.id;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Samples, SampleMachineTest,
    ::testing::Values(SampleCase{"workstation.reg", {"{3D9C8E1A-4B2F-4C6D-8E7A-1F2B3C4D5E01}"}, {}},
                      SampleCase{"server.reg",
                                 {"{8F2A6C31-5D4E-4B7A-9C1D-2E3F4A5B6C01}", "{8F2A6C31-5D4E-4B7A-9C1D-2E3F4A5B6C02}",
                                  "{8F2A6C31-5D4E-4B7A-9C1D-2E3F4A5B6C03}", "{8F2A6C31-5D4E-4B7A-9C1D-2E3F4A5B6C04}",
                                  "{8F2A6C31-5D4E-4B7A-9C1D-2E3F4A5B6C05}", "{8F2A6C31-5D4E-4B7A-9C1D-2E3F4A5B6C06}"},
                                 {}},
                      SampleCase{"loopback.reg",
                                 {"{5B7E2D4C-1A3F-4E6B-8D9C-0A1B2C3D4E01}"},
                                 {{"{5B7E2D4C-1A3F-4E6B-8D9C-0A1B2C3D4E02}", "Found loopback adapter"}}},
                      SampleCase{"team-vlan.reg",
                                 {"{9C4D2A1B-6E5F-4A3B-8C7D-1E2F3A4B5C01}", "{9C4D2A1B-6E5F-4A3B-8C7D-1E2F3A4B5C02}"},
                                 {{"{9C4D2A1B-6E5F-4A3B-8C7D-1E2F3A4B5C11}", "This is a team or vlan"},
                                  {"{9C4D2A1B-6E5F-4A3B-8C7D-1E2F3A4B5C13}", "This is a team or vlan"}}},
                      SampleCase{"cable-modem.reg",
                                 {"{2E6A1C9B-3D4F-4B8E-9A7C-5D6E7F8A9B01}"},
                                 {{"{2E6A1C9B-3D4F-4B8E-9A7C-5D6E7F8A9B02}", "Found WyrMpDrv"}}},
                      SampleCase{"wireless-1394.reg",
                                 {"{7F1B3D5A-2C4E-4F6A-8B9C-3D4E5F6A7B01}"},
                                 {{"{7F1B3D5A-2C4E-4F6A-8B9C-3D4E5F6A7B02}", "[UpperRange=wifipro]"},
                                  {"{7F1B3D5A-2C4E-4F6A-8B9C-3D4E5F6A7B03}", "[UpperRange=ndis1394]"}}},
                      SampleCase{"sriov-vf.reg",
                                 {"{4C6E8A0B-2D3F-4B5A-9C7E-0F1A2B3C4D01}", "{4C6E8A0B-2D3F-4B5A-9C7E-0F1A2B3C4D02}"},
                                 {}},
                      SampleCase{"non-network.reg", {}, {}},
                      SampleCase{"no-netcfg.reg", {"{1A3C5E7F-9B2D-4F6A-8C0E-4A6C8E0A2C01}", ""}, {}}),
    [](const ::testing::TestParamInfo<SampleCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in these names, and they must be
      // unique. The text is cut at the first dot and hyphens are replaced, so team-vlan.reg
      // becomes team_vlan; a new sample must not reduce to a name already taken.
      std::string name = info.param.file;
      name = name.substr(0, name.find('.'));
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

}  // namespace
