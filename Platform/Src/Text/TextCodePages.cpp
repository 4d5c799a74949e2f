// GetACP and the code-page conversions, for UTF-8 and Windows-1252, with the
// argument checks and error codes of Windows.
#include <windows.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "Kernel/Kernel.h"
#include "Text.h"

namespace {

constexpr UINT kDefaultAnsiCodePage = 1252;
constexpr UINT kWindows1252 = 1252;
constexpr char kDefaultChar = '?';

// A number from QEL_ACP, when it is a plain decimal code page; the pseudo code
// pages 0..3 (CP_ACP, CP_OEMCP...) cannot stand for the ANSI one.
std::optional<UINT> ParseCodePage(const std::string& text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  UINT value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<UINT>(c - '0');
  }
  if (value < 4 || value > 65535) return std::nullopt;
  return value;
}

bool RangesOverlap(const void* a, size_t aBytes, const void* b, size_t bBytes) {
  const auto aBegin = reinterpret_cast<uintptr_t>(a);
  const auto bBegin = reinterpret_cast<uintptr_t>(b);
  return aBegin < bBegin + bBytes && bBegin < aBegin + aBytes;
}

size_t WideLength(LPCWCH text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

// Windows' count on success, or 0 with the error that the codec met.
int Finish(const QelText::CodecResult& result) {
  switch (result.m_Status) {
    case QelText::CodecStatus::InvalidInput:
      return Fail(ERROR_NO_UNICODE_TRANSLATION);
    case QelText::CodecStatus::BufferTooSmall:
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    case QelText::CodecStatus::Ok:
      break;
  }
  if (result.m_Count > static_cast<size_t>(INT_MAX)) return Fail(ERROR_INSUFFICIENT_BUFFER);  // not expressible
  return static_cast<int>(result.m_Count);
}

UINT ResolveCodePage(UINT CodePage) { return CodePage == CP_ACP ? GetACP() : CodePage; }

}  // namespace

UINT GetACP() {
  const std::optional<std::string> configured = QelKernel::ReadEnvironment("QEL_ACP");
  if (!configured) return kDefaultAnsiCodePage;
  return ParseCodePage(*configured).value_or(kDefaultAnsiCodePage);
}

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar) {
  if (lpMultiByteStr == nullptr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
      (cchWideChar > 0 && lpWideCharStr == nullptr) || static_cast<const void*>(lpMultiByteStr) == lpWideCharStr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // -1: NUL-terminated, and the terminator is converted and counted too.
  const size_t cbSource = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
  const size_t cchCapacity = static_cast<size_t>(cchWideChar);
  if (cchCapacity > 0 && RangesOverlap(lpMultiByteStr, cbSource, lpWideCharStr, cchCapacity * sizeof(WCHAR))) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // A capacity of 0 asks for the size only.
  WCHAR* const pOutput = cchCapacity > 0 ? lpWideCharStr : nullptr;
  switch (ResolveCodePage(CodePage)) {
    case CP_UTF8:
      if (dwFlags & ~static_cast<DWORD>(MB_ERR_INVALID_CHARS)) return Fail(ERROR_INVALID_FLAGS);
      return Finish(
          QelText::DecodeUtf8(lpMultiByteStr, cbSource, pOutput, cchCapacity, (dwFlags & MB_ERR_INVALID_CHARS) != 0));
    case kWindows1252:
      // Every byte of 1252 is defined, so MB_ERR_INVALID_CHARS never fails here.
      if (dwFlags & ~static_cast<DWORD>(MB_PRECOMPOSED | MB_ERR_INVALID_CHARS)) return Fail(ERROR_INVALID_FLAGS);
      return Finish(QelText::Decode1252(lpMultiByteStr, cbSource, pOutput, cchCapacity));
    default:
      return Fail(ERROR_INVALID_PARAMETER);  // a code page this system does not carry
  }
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCCH lpDefaultChar, LPBOOL lpUsedDefaultChar) {
  if (lpWideCharStr == nullptr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
      (cbMultiByte > 0 && lpMultiByteStr == nullptr) || static_cast<const void*>(lpWideCharStr) == lpMultiByteStr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const size_t cchSource = cchWideChar == -1 ? WideLength(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar);
  const size_t cbCapacity = static_cast<size_t>(cbMultiByte);
  if (cbCapacity > 0 && RangesOverlap(lpWideCharStr, cchSource * sizeof(WCHAR), lpMultiByteStr, cbCapacity)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  char* const pOutput = cbCapacity > 0 ? lpMultiByteStr : nullptr;
  switch (ResolveCodePage(CodePage)) {
    case CP_UTF8:
      if (dwFlags & ~static_cast<DWORD>(WC_ERR_INVALID_CHARS)) return Fail(ERROR_INVALID_FLAGS);
      // Every character has a UTF-8 form, so a default character makes no sense.
      if (lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr) return Fail(ERROR_INVALID_PARAMETER);
      return Finish(
          QelText::EncodeUtf8(lpWideCharStr, cchSource, pOutput, cbCapacity, (dwFlags & WC_ERR_INVALID_CHARS) != 0));
    case kWindows1252: {
      // No best-fit table is carried: every unit without a 1252 byte takes the
      // default character, as WC_NO_BEST_FIT_CHARS asks.
      if (dwFlags & ~static_cast<DWORD>(WC_NO_BEST_FIT_CHARS)) return Fail(ERROR_INVALID_FLAGS);
      bool bUsedDefault = false;
      const int count =
          Finish(QelText::Encode1252(lpWideCharStr, cchSource, pOutput, cbCapacity,
                                     lpDefaultChar != nullptr ? *lpDefaultChar : kDefaultChar, bUsedDefault));
      if (count > 0 && lpUsedDefaultChar != nullptr) *lpUsedDefaultChar = bUsedDefault ? TRUE : FALSE;
      return count;
    }
    default:
      return Fail(ERROR_INVALID_PARAMETER);
  }
}
