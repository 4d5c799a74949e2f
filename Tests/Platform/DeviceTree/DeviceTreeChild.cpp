// A second process on the test's store: `DeviceTreeChild OPERATION ID [NAME]`
// makes one Configuration Manager call on the node and prints its result
// (and what it read) as decimal numbers and text on one line.
// `DeviceTreeChild handles ENUMERATOR` locates every node of the enumerator
// and prints one line "HANDLE ID" for each, in the list's order.
#include <windows.h>
#include <cfgmgr32.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::u16string Wide(const char* text) { return std::u16string(text, text + std::strlen(text)); }

std::string Narrow(const WCHAR* text) {
  std::string narrow;
  for (; *text; ++text) narrow += static_cast<char>(*text);
  return narrow;
}

int PrintHandles(const std::u16string& enumerator) {
  ULONG length = 0;
  if (CM_Get_Device_ID_List_SizeW(&length, enumerator.c_str(), CM_GETIDLIST_FILTER_ENUMERATOR) != CR_SUCCESS) return 1;
  std::u16string list(length, u'\0');
  if (CM_Get_Device_ID_ListW(enumerator.c_str(), list.data(), length, CM_GETIDLIST_FILTER_ENUMERATOR) != CR_SUCCESS) {
    return 1;
  }
  for (WCHAR* entry = list.data(); *entry; entry += std::char_traits<char16_t>::length(entry) + 1) {
    DEVINST node = 0;
    CONFIGRET result = CM_Locate_DevNodeW(&node, entry, CM_LOCATE_DEVNODE_PHANTOM);
    std::printf("%u %s\n", result == CR_SUCCESS ? node : 0, Narrow(entry).c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: DeviceTreeChild OPERATION ID [NAME]\n");
    return 2;
  }
  std::string operation = argv[1];
  std::u16string id = Wide(argv[2]);
  if (operation == "handles") return PrintHandles(id);
  DEVINST node = 0;
  // Removed nodes are found too, so that they can be set up again.
  CONFIGRET result = CM_Locate_DevNodeW(&node, id.data(), CM_LOCATE_DEVNODE_PHANTOM);
  if (result == CR_SUCCESS) {
    if (operation == "status") {
      ULONG status = 0, problem = 0;
      result = CM_Get_DevNode_Status(&status, &problem, node, 0);
      std::printf("%u %u %u\n", result, status, problem);
      return 0;
    }
    if (operation == "handle") {
      std::printf("%u %u\n", result, node);
      return 0;
    }
    if (operation == "getname") {
      WCHAR name[1024] = {};
      ULONG length = sizeof(name), type = 0;
      result = CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_FRIENDLYNAME, &type, name, &length, 0);
      std::printf("%u %s\n", result, Narrow(name).c_str());
      return 0;
    }
    if (operation == "setname" && argc > 3) {
      std::u16string name = Wide(argv[3]);
      result = CM_Set_DevNode_Registry_PropertyW(node, CM_DRP_FRIENDLYNAME, name.c_str(),
                                                 static_cast<ULONG>((name.size() + 1) * 2), 0);
    } else if (operation == "disable") {
      result = CM_Disable_DevNode(node, 0);
    } else if (operation == "enable") {
      result = CM_Enable_DevNode(node, 0);
    } else if (operation == "remove") {
      result = CM_Query_And_Remove_SubTreeW(node, nullptr, nullptr, 0, CM_REMOVE_NO_RESTART);
    } else if (operation == "setup") {
      result = CM_Setup_DevNode(node, CM_SETUP_DEVNODE_READY);
    } else if (operation == "uninstall") {
      result = CM_Uninstall_DevNode(node, 0);
    } else {
      std::fprintf(stderr, "unknown operation %s\n", operation.c_str());
      return 2;
    }
  }
  std::printf("%u\n", result);
  return 0;
}
