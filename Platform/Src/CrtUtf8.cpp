// UTF-8 at the edges of the runtime: narrow arguments of the formatter and
// wide text written to streams.
#include "CrtInternal.h"

namespace QelCrt {

char32_t NextCodePoint(const unsigned char*& p) {
  unsigned lead = *p++;
  if (lead < 0x80) return lead;
  int trailing;
  char32_t cp;
  unsigned low = 0x80;
  unsigned high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailing = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trailing = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trailing = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return kReplacement;
  }
  for (; trailing != 0; --trailing) {
    unsigned next = *p;
    if (next < low || next > high) return kReplacement;  // the terminator stops here too
    cp = (cp << 6) | (next & 0x3F);
    ++p;
    low = 0x80;
    high = 0xBF;
  }
  return cp;
}

size_t EncodeUtf8(char32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

void Utf8StreamSink::Put(WCHAR c) {
  ++m_nCount;
  if (m_cHighSurrogate != 0) {
    char16_t high = m_cHighSurrogate;
    m_cHighSurrogate = 0;
    if (c >= 0xDC00 && c <= 0xDFFF) {
      PutCodePoint(0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (c - 0xDC00));
      return;
    }
    PutCodePoint(kReplacement);
  }
  if (c >= 0xD800 && c <= 0xDBFF) {
    m_cHighSurrogate = c;
    return;
  }
  PutCodePoint(c >= 0xDC00 && c <= 0xDFFF ? kReplacement : c);
}

void Utf8StreamSink::Put(const WCHAR* text, size_t length) {
  const WCHAR* end = text + length;
  while (text != end) {
    // ASCII runs, the common case, go straight into the buffer.
    while (text != end && *text < 0x80 && m_cHighSurrogate == 0) {
      if (m_nUsed == sizeof(m_szBuffer)) Flush();
      m_szBuffer[m_nUsed++] = static_cast<char>(*text++);
      ++m_nCount;
    }
    if (text != end) Put(*text++);
  }
}

void Utf8StreamSink::PutCodePoint(char32_t cp) {
  if (m_nUsed + 4 > sizeof(m_szBuffer)) Flush();
  m_nUsed += EncodeUtf8(cp, m_szBuffer + m_nUsed);
}

void Utf8StreamSink::Finish() {
  if (m_cHighSurrogate != 0) {
    m_cHighSurrogate = 0;
    PutCodePoint(kReplacement);
  }
  Flush();
}

void Utf8StreamSink::Flush() {
  if (m_nUsed != 0 && std::fwrite(m_szBuffer, 1, m_nUsed, m_pStream) != m_nUsed) m_bFailed = true;
  m_nUsed = 0;
}

}  // namespace QelCrt
