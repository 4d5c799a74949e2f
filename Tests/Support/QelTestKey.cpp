/*
 * Creates a randomly named key for a test and deletes its tree at the end. The store is fetched
 * before the first registry call and, being the first member, is released last, after the
 * destructor has closed and deleted the key.
 */
#include "QelTestKey.h"

#include <gtest/gtest.h>

#include <random>

QelTestKey::QelTestKey() : m_pStore(QelTestKeyStore()) {
  static const WCHAR kDigits[] = TEXT("0123456789abcdef");
  std::random_device random;
  m_strPath = TEXT("Software\\LanvaneTests\\");
  for (int i = 0; i < 16; ++i) m_strPath += kDigits[random() % 16];
  DWORD disposition = 0;
  const LSTATUS status = RegCreateKeyExW(Root(), m_strPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                         nullptr, &m_hKey, &disposition);
  EXPECT_EQ(status, ERROR_SUCCESS) << "cannot create the test key";
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY)) << "the test key exists already";
  // Null tells the destructor that there is nothing to close or delete.
  if (status != ERROR_SUCCESS) m_hKey = nullptr;
}

QelTestKey::~QelTestKey() {
  if (m_hKey == nullptr) return;
  RegCloseKey(m_hKey);
  EXPECT_EQ(RegDeleteTreeW(Root(), m_strPath.c_str()), ERROR_SUCCESS) << "cannot delete the test key";
}
