// UTF-8 at the edges of the runtime: narrow arguments of the formatter and
// wide text written to streams.
#include <algorithm>

#include "CrtInternal.h"
#include "TextCodecs.h"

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

void Utf8StreamSink::Put(const WCHAR* text, size_t length) {
  while (length != 0) {
    if (m_nUsed == kChunk) Flush(false);
    size_t n = std::min(length, kChunk - m_nUsed);
    std::memcpy(m_szText + m_nUsed, text, n * sizeof(WCHAR));
    m_nUsed += n;
    m_nCount += n;
    text += n;
    length -= n;
  }
}

void Utf8StreamSink::Flush(bool final) {
  size_t units = m_nUsed;
  bool holdBack = !final && units != 0 && m_szText[units - 1] >= 0xD800 && m_szText[units - 1] <= 0xDBFF;
  if (holdBack) --units;
  char bytes[kChunk * 3];  // three bytes a unit at most; a pair takes four for two
  size_t length = QelText::EncodeUtf8(m_szText, units, bytes, sizeof(bytes), false).m_Count;
  if (length != 0 && std::fwrite(bytes, 1, length, m_pStream) != length) m_bFailed = true;
  m_nUsed = 0;
  if (holdBack) m_szText[m_nUsed++] = m_szText[units];
}

}  // namespace QelCrt
