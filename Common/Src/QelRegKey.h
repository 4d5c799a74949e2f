// CQelRegKey: the owner of one open registry key, with typed value access,
// enumeration, subtree deletion and multi-string editing.
#pragma once

#include <windows.h>

#include <vector>

#include "QelString.h"

// The flags of Open, Create and SetValue by name, so that a call says what it
// asks for: key.Open(HKEY_LOCAL_MACHINE, path, kQelRegReadOnly).
constexpr bool kQelRegReadOnly = false;
constexpr bool kQelRegWritable = true;
constexpr bool kQelRegVolatile = true;      // Create: gone at the next boot
constexpr bool kQelRegNonVolatile = false;  // Create: kept
constexpr bool kQelRegExpandSz = true;      // SetValue: stored as REG_EXPAND_SZ
constexpr bool kQelRegSz = false;           // SetValue: stored as REG_SZ

class QEL_EXPORT CQelRegKey {
 public:
  CQelRegKey();
  explicit CQelRegKey(HKEY key);                   // adopts the handle
  CQelRegKey(const CQelRegKey& other);             // a closed object: handles are never shared
  CQelRegKey& operator=(const CQelRegKey& other);  // changes nothing
  CQelRegKey& operator=(HKEY key);                 // adopts the handle
  virtual ~CQelRegKey();

  void Close();
  HKEY GetHKey();
  LONG LastResult();
  void ResetEnumeration();

  bool Open(HKEY parent, const CQelString& path, bool writable);
  bool Create(HKEY parent, const CQelString& path, bool writable, bool isVolatile);
  bool SubKeyExists(const CQelString& path);

  DWORD GetRegType(const CQelString& name);
  bool GetValue(const CQelString& name, DWORD& value);
  bool GetValue(const CQelString& name, CQelString& text);
  bool GetValue(const CQelString& name, std::vector<CQelString>& list);
  bool GetValue(const CQelString& name, BYTE* buffer, DWORD& size);
  bool SetValue(const CQelString& name, CQelString& text, bool expand);
  bool SetValue(const CQelString& name, DWORD value);
  bool SetValue(const CQelString& name, BYTE* data, DWORD size);
  bool SetValue(const CQelString& name, std::vector<CQelString> list);
  bool DeleteValue(const CQelString& name);
  bool ValueExists(const CQelString& name);

  bool EnumSubKey(CQelString& name);
  bool EnumValue(CQelString& name);
  bool DeleteSubKey(const WCHAR* name);
  LONG FlushKey();

  bool AddValueToMultiString(const CQelString& name, const CQelString& item);
  bool RemoveValueFromMultiString(const CQelString& name, const CQelString& item);
  bool IsValueInMultiString(const CQelString& name, const CQelString& item);
  bool IsSubStringValueInMultiString(const CQelString& name, const CQelString& part, CQelString& found);

 private:
  void Init();
  void RememberPath(const WCHAR* prefix, const CQelString& path);
  DWORD RemoveSubKey(const WCHAR* name);

  HKEY m_hKey;
  bool m_bIsOpened;
  LONG m_lLastResult;
  DWORD m_dwEnumIndex;       // the next subkey that EnumSubKey returns
  DWORD m_dwValueEnumIndex;  // the next value that EnumValue returns
  CQelString m_strKeyPath;
};
