/*
 * Wraps one registry key handle and reads, writes, enumerates and deletes what lies beneath it.
 * Open or Create obtains the handle, Close or the destructor gives it back, and the open flag
 * decides whether the value and enumeration methods touch the registry at all. The Win32 status of
 * most calls is kept for LastResult, and two positions carry the enumerations from call to call.
 * The multi-string helpers read the whole list, change it in memory and write it back whole, with
 * no lock between the two steps.
 */
#include "QelRegKey.h"

#include <new>

#include "QelDebug.h"
#include "QelSecure.h"

namespace {

const WCHAR kSourceName[] = TEXT("..\\..\\Common\\Src\\QelRegKey");
constexpr REGSAM kReadAccess = KEY_READ;
constexpr REGSAM kWriteAccess = KEY_READ | KEY_WRITE;
// Also bounds what the string GetValue can read: 512 units are 1024 bytes, and a larger value
// fails with ERROR_MORE_DATA.
constexpr DWORD kStringBufferChars = 512;
// A key name has at most 255 characters, so 256 hold it with its terminator.
constexpr DWORD kSubKeyBufferChars = 256;
constexpr DWORD kValueNameBufferChars = 512;

// The prefix of m_strKeyPath for a predefined key, or null for another handle.
const WCHAR* RootPrefix(HKEY parent) {
  // Predefined keys are fixed handle constants, so comparing handles is enough; an ordinary opened
  // key matches none of them.
  if (parent == HKEY_CLASSES_ROOT) return TEXT("HKEY_CLASSES_ROOT\\");
  if (parent == HKEY_CURRENT_USER) return TEXT("HKEY_CURRENT_USER\\");
  if (parent == HKEY_LOCAL_MACHINE) return TEXT("HKEY_LOCAL_MACHINE\\");
  if (parent == HKEY_USERS) return TEXT("HKEY_USERS\\");
  if (parent == HKEY_PERFORMANCE_DATA) return TEXT("HKEY_PERFORMANCE_DATA\\");
  if (parent == HKEY_CURRENT_CONFIG) return TEXT("HKEY_CURRENT_CONFIG\\");
  if (parent == HKEY_DYN_DATA) return TEXT("HKEY_DYN_DATA\\");
  return nullptr;
}

// A zeroed buffer of size bytes; false when memory is short.
bool AllocateZeroed(size_t size, std::vector<BYTE>& buffer) {
  try {
    // The zeros matter to the multi-string SetValue, which never writes the list's closing NUL
    // itself.
    buffer.assign(size, 0);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// The letters A to Z and a to z taken as the same, every other unit as itself.
bool EqualIgnoringAsciiCase(const CQelString& a, const CQelString& b) {
  // Equal lengths let the loop index both strings with one counter.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    WCHAR x = a[i], y = b[i];
    // For example 'Q' (0x51) becomes 0x71, the same as 'q'. Accented letters are not folded, so
    // they must match exactly.
    if (x >= TEXT('A') && x <= TEXT('Z')) x = static_cast<WCHAR>(x + 0x20);
    if (y >= TEXT('A') && y <= TEXT('Z')) y = static_cast<WCHAR>(y + 0x20);
    if (x != y) return false;
  }
  return true;
}

bool Contains(const std::vector<CQelString>& list, const CQelString& item) {
  for (const CQelString& entry : list) {
    if (EqualIgnoringAsciiCase(entry, item)) return true;
  }
  return false;
}

}  // namespace

CQelRegKey::CQelRegKey() { Init(); }

// Takes ownership: the destructor closes this handle, so the caller must not close it as well. No
// path is known for it, so m_strKeyPath stays empty.
CQelRegKey::CQelRegKey(HKEY key)
    : m_hKey(key), m_bIsOpened(true), m_lLastResult(0), m_dwEnumIndex(0), m_dwValueEnumIndex(0) {}

// A copy starts closed and empty. Sharing the handle would have two destructors close it.
CQelRegKey::CQelRegKey(const CQelRegKey&) : CQelRegKey() {}

// Assigning from another object changes nothing: the target keeps its own handle, status and
// enumeration positions.
CQelRegKey& CQelRegKey::operator=(const CQelRegKey&) { return *this; }

CQelRegKey& CQelRegKey::operator=(HKEY key) {
  m_hKey = key;
  m_bIsOpened = true;
  return *this;
}

CQelRegKey::~CQelRegKey() { Close(); }

// Only resets the fields and closes nothing, so an open handle must be closed before this runs, as
// Close does.
void CQelRegKey::Init() {
  m_hKey = nullptr;
  m_bIsOpened = false;
  m_lLastResult = 0;
  m_dwEnumIndex = 0;
  m_dwValueEnumIndex = 0;
  m_strKeyPath.ClearString();
}

// A second call does nothing. Init also clears the last result and the path, so read LastResult
// before closing.
void CQelRegKey::Close() {
  if (!m_bIsOpened) return;
  RegCloseKey(m_hKey);
  Init();
}

// The object still owns the handle. It is null after Close or a failed Open or Create.
HKEY CQelRegKey::GetHKey() { return m_hKey; }

// SubKeyExists, ValueExists, DeleteSubKey and FlushKey do not store their status here, so after
// them this is still the result of an earlier call.
LONG CQelRegKey::LastResult() { return m_lLastResult; }

// Open and Create leave both positions as they are; call this before enumerating when the object
// has moved to another key without Close.
void CQelRegKey::ResetEnumeration() {
  m_dwEnumIndex = 0;
  m_dwValueEnumIndex = 0;
}

// The prefix and the path up to its first NUL, as prefix + path would give them, built in place.
void CQelRegKey::RememberPath(const WCHAR* prefix, const CQelString& path) {
  m_strKeyPath.assign(prefix);
  m_strKeyPath.append(path.c_str());
}

bool CQelRegKey::Open(HKEY parent, const CQelString& path, bool writable) {
  if (m_bIsOpened) {
    RegCloseKey(m_hKey);
    m_bIsOpened = false;
  }
  // A failed open must not leave the closed handle behind for GetHKey.
  m_hKey = nullptr;
  m_lLastResult = RegOpenKeyExW(parent, path, 0, writable ? kWriteAccess : kReadAccess, &m_hKey);
  m_bIsOpened = m_lLastResult == ERROR_SUCCESS;
  if (!m_bIsOpened) m_hKey = nullptr;
  // Recorded even when the open failed, whereas Create records the path only on success.
  if (const WCHAR* prefix = RootPrefix(parent)) RememberPath(prefix, path);
  return m_bIsOpened;
}

// Opens the key when it already exists, and then isVolatile has no effect on it. The disposition,
// which tells the two cases apart, is not passed on.
bool CQelRegKey::Create(HKEY parent, const CQelString& path, bool writable, bool isVolatile) {
  if (m_bIsOpened) {
    RegCloseKey(m_hKey);
    m_bIsOpened = false;
  }
  m_hKey = nullptr;
  DWORD disposition = 0;
  m_lLastResult = RegCreateKeyExW(parent, path, 0, nullptr, isVolatile ? REG_OPTION_VOLATILE : REG_OPTION_NON_VOLATILE,
                                  writable ? kWriteAccess : kReadAccess, nullptr, &m_hKey, &disposition);
  m_bIsOpened = m_lLastResult == ERROR_SUCCESS;
  if (!m_bIsOpened) {
    m_hKey = nullptr;
  } else if (const WCHAR* prefix = RootPrefix(parent)) {
    RememberPath(prefix, path);
  }
  return m_bIsOpened;
}

// A separate probe leaves this object's handle and last result alone. False also covers a key that
// exists but may not be read.
bool CQelRegKey::SubKeyExists(const CQelString& path) {
  CQelRegKey probe;
  return probe.Open(m_hKey, path, kQelRegReadOnly);
}

// REG_NONE can mean a closed key, a failed query or a value really of that type; only a failed
// query leaves a nonzero LastResult.
DWORD CQelRegKey::GetRegType(const CQelString& name) {
  m_lLastResult = 0;
  if (!m_bIsOpened) return REG_NONE;
  DWORD type = REG_NONE;
  m_lLastResult = RegQueryValueExW(m_hKey, name, nullptr, &type, nullptr, nullptr);
  return m_lLastResult == ERROR_SUCCESS ? type : REG_NONE;
}

bool CQelRegKey::GetValue(const CQelString& name, DWORD& value) {
  bool result = false;
  // The tracer reads result through the pointer when it is destroyed, so result must be declared
  // first to outlive it.
  CQelTraceScope trace(TEXT("CQelRegKey::GetValue"), &result);
  if (!m_bIsOpened) return result;
  g_QelDebug.Print(TEXT("CQelRegKey::GetValue m_bIsOpened = true"));
  // Read aside: a value of another type must not overwrite the caller's number.
  DWORD type = REG_DWORD, number = 0, size = sizeof number;
  m_lLastResult = RegQueryValueExW(m_hKey, name, nullptr, &type, reinterpret_cast<BYTE*>(&number), &size);
  result = m_lLastResult == ERROR_SUCCESS;
  g_QelDebug.Print(TEXT("CQelRegKey::GetValue :%d"), m_lLastResult);
  // A four-byte REG_BINARY value passes the query but is refused here, with LastResult still
  // ERROR_SUCCESS. Since type starts as REG_DWORD, a missing value does not reach this branch.
  if (type != REG_DWORD) {
    g_QelDebug.Print(TEXT("CQelRegKey::GetValue dwRegType != REG_DWORD "));
    result = false;
  }
  if (result) value = number;
  return result;
}

bool CQelRegKey::GetValue(const CQelString& name, CQelString& text) {
  bool result = false;
  CQelTraceScope trace(TEXT("CQelRegKey::GetValue"), &result);
  // Cleared before any check, so every failure leaves the caller with an empty string.
  text.ClearString();
  if (!m_bIsOpened) return result;
  WCHAR buffer[kStringBufferChars];  // unfilled: only the units the call reports are read
  DWORD size = sizeof buffer;
  m_lLastResult = RegQueryValueExW(m_hKey, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
  result = m_lLastResult == ERROR_SUCCESS;
  if (result) {
    // Up to the first NUL, but never past the data: a full buffer need not hold one.
    const DWORD units = size / sizeof(WCHAR);
    // Eight bytes holding "ABC" and a NUL give units = 4 and length = 3; six bytes of "ABC"
    // without one give 3 and 3.
    DWORD length = 0;
    while (length < units && buffer[length] != 0) ++length;
    text.assign(buffer, length);
  }
  return result;
}

bool CQelRegKey::GetValue(const CQelString& name, std::vector<CQelString>& list) {
  m_lLastResult = 0;
  list.clear();
  if (!m_bIsOpened) return false;
  DWORD size = 0;
  // With no buffer the call only reports the size in bytes.
  m_lLastResult = RegQueryValueExW(m_hKey, name, nullptr, nullptr, nullptr, &size);
  if (m_lLastResult != ERROR_SUCCESS) return false;
  std::vector<BYTE> buffer;
  // The buffer is larger than the reported size. Should the value outgrow even that before the
  // second call, the read fails and the list stays empty.
  if (!AllocateZeroed(static_cast<size_t>(size) + 5, buffer)) return false;
  DWORD read = static_cast<DWORD>(buffer.size());
  m_lLastResult = RegQueryValueExW(m_hKey, name, nullptr, nullptr, buffer.data(), &read);
  if (m_lLastResult != ERROR_SUCCESS) return false;
  const WCHAR* units = reinterpret_cast<const WCHAR*>(buffer.data());
  const size_t count = read / sizeof(WCHAR);
  // Empty entries are skipped and do not end the list. For "A", NUL, "BC", NUL, NUL (count 6),
  // start goes 0, 2, 5, 6 and the list gets "A" and "BC".
  for (size_t start = 0; start < count;) {
    size_t end = start;
    while (end < count && units[end] != 0) ++end;
    if (end > start) {
      list.emplace_back();
      list.back().assign(units + start, end - start);
    }
    start = end + 1;
  }
  return true;
}

// On entry size is the buffer's capacity in bytes, on return the value's size, also when it fails
// with ERROR_MORE_DATA. The type is not checked.
bool CQelRegKey::GetValue(const CQelString& name, BYTE* buffer, DWORD& size) {
  if (!m_bIsOpened) return false;
  m_lLastResult = RegQueryValueExW(m_hKey, name, nullptr, nullptr, buffer, &size);
  return m_lLastResult == ERROR_SUCCESS;
}

bool CQelRegKey::SetValue(const CQelString& name, CQelString& text, bool expand) {
  m_lLastResult = 0;
  if (!m_bIsOpened) return false;
  // Bytes, with the terminator counted: a length of 3 gives (3 + 1) * 2 = 8.
  const DWORD size = static_cast<DWORD>((text.Length() + 1) * sizeof(WCHAR));
  m_lLastResult = RegSetValueExW(m_hKey, name, 0, expand ? REG_EXPAND_SZ : REG_SZ,
                                 reinterpret_cast<const BYTE*>(static_cast<const WCHAR*>(text)), size);
  return m_lLastResult == ERROR_SUCCESS;
}

bool CQelRegKey::SetValue(const CQelString& name, DWORD value) {
  if (!m_bIsOpened) return false;
  m_lLastResult = RegSetValueExW(m_hKey, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  return m_lLastResult == ERROR_SUCCESS;
}

bool CQelRegKey::SetValue(const CQelString& name, BYTE* data, DWORD size) {
  m_lLastResult = 0;
  if (!m_bIsOpened) return false;
  m_lLastResult = RegSetValueExW(m_hKey, name, 0, REG_BINARY, data, size);
  return m_lLastResult == ERROR_SUCCESS;
}

bool CQelRegKey::SetValue(const CQelString& name, std::vector<CQelString> list) {
  m_lLastResult = 0;
  if (!m_bIsOpened) return false;
  // An empty entry would end the list early for every other reader, so none is written.
  size_t units = 1;
  // The count starts at 1 for the closing NUL: "A" and "BC" need 1 + 2 + 3 = 6 units, or 12 bytes.
  // An empty list still writes that one NUL.
  for (const CQelString& entry : list) {
    if (!entry.IsEmpty()) units += entry.Length() + 1;
  }
  std::vector<BYTE> buffer;
  if (!AllocateZeroed(units * sizeof(WCHAR), buffer)) {
    g_QelDebug.Error(kSourceName, __LINE__, TEXT("ERROR:  Unable to allocate memory"));
    return false;
  }
  WCHAR* data = reinterpret_cast<WCHAR*>(buffer.data());
  size_t offset = 0;
  for (const CQelString& entry : list) {
    if (entry.IsEmpty()) continue;
    // Each copy is bounded by the units left. With "A" and "BC" the offsets are 0 and 2, and unit
    // 5 keeps its zero as the list's end.
    QelSafeCopy(kSourceName, __LINE__, data + offset, units - offset, entry);
    offset += entry.Length() + 1;
  }
  m_lLastResult = RegSetValueExW(m_hKey, name, 0, REG_MULTI_SZ, buffer.data(), static_cast<DWORD>(buffer.size()));
  return m_lLastResult == ERROR_SUCCESS;
}

// A closed key counts as success, while a value missing from an open key returns false with
// ERROR_FILE_NOT_FOUND in LastResult.
bool CQelRegKey::DeleteValue(const CQelString& name) {
  m_lLastResult = 0;
  if (!m_bIsOpened) return true;
  m_lLastResult = RegDeleteValueW(m_hKey, name);
  return m_lLastResult == ERROR_SUCCESS;
}

bool CQelRegKey::ValueExists(const CQelString& name) {
  bool result = false;
  CQelTraceScope trace(TEXT("CQelRegKey::ValueExists"), &result);
  if (!m_bIsOpened) return result;
  result = RegQueryValueExW(m_hKey, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  return result;
}

// Call repeatedly until it returns false. The position advances before the call and returns to 0
// at the end of the list, so the next loop starts over.
bool CQelRegKey::EnumSubKey(CQelString& name) {
  if (!m_bIsOpened) return false;
  const DWORD index = m_dwEnumIndex++;
  WCHAR buffer[kSubKeyBufferChars] = {};
  // On entry the length includes room for the terminator; it must be set afresh for each call
  // because the call overwrites it.
  DWORD length = kSubKeyBufferChars;
  m_lLastResult = RegEnumKeyExW(m_hKey, index, buffer, &length, nullptr, nullptr, nullptr, nullptr);
  if (m_lLastResult == ERROR_NO_MORE_ITEMS) m_dwEnumIndex = 0;
  if (m_lLastResult != ERROR_SUCCESS) return false;
  name = buffer;
  return true;
}

// Works as EnumSubKey does, with its own position, so the two can be interleaved. True with an
// empty name is the key's default value.
bool CQelRegKey::EnumValue(CQelString& name) {
  if (!m_bIsOpened) return false;
  const DWORD index = m_dwValueEnumIndex++;
  WCHAR buffer[kValueNameBufferChars] = {};
  DWORD length = kValueNameBufferChars;
  m_lLastResult = RegEnumValueW(m_hKey, index, buffer, &length, nullptr, nullptr, nullptr, nullptr);
  if (m_lLastResult == ERROR_NO_MORE_ITEMS) m_dwValueEnumIndex = 0;
  if (m_lLastResult != ERROR_SUCCESS) return false;
  name = buffer;
  return true;
}

bool CQelRegKey::DeleteSubKey(const WCHAR* name) {
  // An empty name would open this key itself, and the loop below would then delete its children.
  if (!m_bIsOpened || name == nullptr || name[0] == 0) return false;
  CQelRegKey subKey;
  if (!subKey.Open(m_hKey, name, kQelRegReadOnly)) return false;
  // RegDeleteKeyW refuses a key that has subkeys, so the children go first, depth first. Index 0
  // is asked for every time because each deletion moves the rest down.
  for (;;) {
    WCHAR child[kSubKeyBufferChars] = {};
    DWORD length = kSubKeyBufferChars;
    if (RegEnumKeyExW(subKey.m_hKey, 0, child, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    // Going on would fetch the same child forever. Children deleted before this point stay
    // deleted.
    if (!subKey.DeleteSubKey(child)) return false;
  }
  // A key deleted while a handle to it is open only disappears when the last handle closes.
  subKey.Close();
  return RemoveSubKey(name) == ERROR_SUCCESS;
}

DWORD CQelRegKey::RemoveSubKey(const WCHAR* name) {
  if (m_hKey == nullptr) return ERROR_SUCCESS;
  return static_cast<DWORD>(RegDeleteKeyW(m_hKey, name));
}

LONG CQelRegKey::FlushKey() {
  CQelTraceScope trace(TEXT("CQelRegKey::FlushKey"));
  const LONG status = RegFlushKey(m_hKey);
  if (status == ERROR_SUCCESS) {
    g_QelDebug.Print(TEXT("CQelRegKey::RegFlushKey Success"));
  } else {
    g_QelDebug.Print(TEXT("CQelRegKey::RegFlushKey Failure: %d"), status);
  }
  return status;
}

bool CQelRegKey::AddValueToMultiString(const CQelString& name, const CQelString& item) {
  std::vector<CQelString> list;
  // Only a missing value reads as an empty list: any other failed read would
  // have the write below wipe the entries that could not be read.
  if (!GetValue(name, list) && m_lLastResult != ERROR_FILE_NOT_FOUND) return false;
  // An entry that differs only in ASCII case counts as present; it keeps its stored spelling and
  // nothing is written.
  if (Contains(list, item)) return true;
  list.push_back(item);
  return SetValue(name, list);
}

bool CQelRegKey::RemoveValueFromMultiString(const CQelString& name, const CQelString& item) {
  std::vector<CQelString> list;
  if (!GetValue(name, list)) return true;
  std::vector<CQelString> kept;
  for (const CQelString& entry : list) {
    // Drops every match, not just the first, and keeps the others in order.
    if (!EqualIgnoringAsciiCase(entry, item)) kept.push_back(entry);
  }
  // Equal sizes mean nothing matched, which saves the write. When the last entry goes, the value
  // remains with an empty list.
  if (kept.size() == list.size()) return true;
  return SetValue(name, kept);
}

bool CQelRegKey::IsValueInMultiString(const CQelString& name, const CQelString& item) {
  std::vector<CQelString> list;
  return GetValue(name, list) && Contains(list, item);
}

// Returns the first match in list order, in its stored spelling; found is untouched when there is
// none. An empty part matches the first entry.
bool CQelRegKey::IsSubStringValueInMultiString(const CQelString& name, const CQelString& part, CQelString& found) {
  std::vector<CQelString> list;
  if (!GetValue(name, list)) return false;
  CQelString lowerPart(part);
  // Case is folded by MakeLower here, not by the ASCII comparison the other list methods use.
  lowerPart.MakeLower();
  for (const CQelString& entry : list) {
    CQelString lowerEntry(entry);
    lowerEntry.MakeLower();
    if (lowerEntry.find(static_cast<const std::basic_string<WCHAR>&>(lowerPart)) != std::basic_string<WCHAR>::npos) {
      found = entry;
      return true;
    }
  }
  return false;
}
