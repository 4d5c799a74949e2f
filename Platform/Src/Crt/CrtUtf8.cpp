// UTF-8 at the edges of the runtime: narrow arguments of the formatter and
// wide text written to streams.
#include <algorithm>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "CrtInternal.h"
#include "Text/Text.h"

namespace QelCrt {
namespace {

using QelText::IsHighSurrogate;
using QelText::IsLowSurrogate;
using QelText::kReplacement;

constexpr WCHAR kReplacementUnit = kReplacement;

constexpr size_t kMaxFileFormBytes = 4;

// Writes a code point as a text-mode file holds it: LF as CR LF, the rest as
// UTF-8. Returns the length, at most kMaxFileFormBytes.
inline size_t PutFileForm(char32_t c, char* out) {
  if (c != u'\n') return QelText::PutUtf8(c, out);
  out[0] = '\r';
  out[1] = '\n';
  return 2;
}

// Narrows the leading ASCII units other than LF, sixteen a step where it can,
// while the text and the room allow; returns how many it took.
inline size_t NarrowPlainAscii(const WCHAR* text, size_t length, char* out, size_t room) {
  const size_t limit = std::min(length, room);
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i nonAsciiBits = _mm_set1_epi16(static_cast<short>(0xFF80));
  const __m128i lineFeed = _mm_set1_epi16(u'\n');
  const auto plainUnits = [&](__m128i units) {
    const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(units, nonAsciiBits), _mm_setzero_si128());
    return _mm_andnot_si128(_mm_cmpeq_epi16(units, lineFeed), ascii);
  };
  for (; i + 16 <= limit; i += 16) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + 8));
    // The whole step is stored; only its plain prefix counts, the rest is written over next.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(low, high));
    const __m128i plain = _mm_packs_epi16(plainUnits(low), plainUnits(high));  // a byte a unit
    const unsigned special = ~static_cast<unsigned>(_mm_movemask_epi8(plain)) & 0xFFFFu;
    if (special != 0) return i + static_cast<size_t>(__builtin_ctz(special));
  }
#endif
  for (; i < limit && text[i] < 0x80 && text[i] != u'\n'; ++i) out[i] = static_cast<char>(text[i]);
  return i;
}

}  // namespace

char32_t NextCodePoint(const unsigned char*& p) {
  if (*p < 0x80) return *p++;
  // The terminator ends any sequence, so the length is never reached.
  const QelText::Utf8Step step = QelText::ReadUtf8Sequence(p, SIZE_MAX);
  p += step.m_Length;
  return step.m_CodePoint;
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
  bool holdBack = !final && units != 0 && IsHighSurrogate(m_szText[units - 1]);
  if (holdBack) --units;
  char bytes[kChunk * 3];  // three bytes a unit at most; a pair takes four for two
  size_t length = QelText::EncodeUtf8(m_szText, units, bytes, sizeof(bytes), false).m_Count;
  if (length != 0 && std::fwrite(bytes, 1, length, m_pStream) != length) m_bFailed = true;
  m_nUsed = 0;
  if (holdBack) m_szText[m_nUsed++] = m_szText[units];
}

void TextStreamSink::Put(const WCHAR* text, size_t length) {
  m_nCount += length;
  if (length == 0 || m_bFailed) return;
  if (m_wHighSurrogate != 0) {
    const WCHAR pair[2] = {m_wHighSurrogate, text[0]};
    m_wHighSurrogate = 0;
    if (IsLowSurrogate(text[0])) {
      Encode(pair, 2);
      ++text;
      --length;
    } else {
      Encode(&kReplacementUnit, 1);
    }
  }
  const size_t taken = Encode(text, length);
  if (taken != length && !m_bFailed) m_wHighSurrogate = text[taken];
}

void TextStreamSink::Finish() {
  if (m_wHighSurrogate != 0) {
    m_wHighSurrogate = 0;
    Encode(&kReplacementUnit, 1);
  }
}

size_t TextStreamSink::Encode(const WCHAR* text, size_t length) {
  size_t i = 0;
  while (i < length && !m_bFailed) {
    char* const out = m_pStream->_IO_write_ptr;
    // The put area, as putc_unlocked fills it; none while the stream is not set up for writing.
    const size_t room = out < m_pStream->_IO_write_end ? static_cast<size_t>(m_pStream->_IO_write_end - out) : 0;
    const size_t plain = NarrowPlainAscii(text + i, length - i, out, room);
    if (plain != 0) {
      m_pStream->_IO_write_ptr += plain;
      m_nPreparedBytes += plain;
      i += plain;
      continue;
    }
    char32_t c = text[i];
    size_t units = 1;
    if (IsHighSurrogate(c)) {
      if (i + 1 == length) break;
      if (IsLowSurrogate(text[i + 1])) {
        c = QelText::CombineSurrogates(c, text[i + 1]);
        units = 2;
      } else {
        c = kReplacement;
      }
    } else if (IsLowSurrogate(c)) {
      c = kReplacement;
    }
    if (room >= kMaxFileFormBytes) {
      const size_t n = PutFileForm(c, out);
      m_pStream->_IO_write_ptr += n;
      m_nPreparedBytes += n;
    } else {
      char bytes[kMaxFileFormBytes];
      PutThroughStream(bytes, PutFileForm(c, bytes));
    }
    i += units;
  }
  return i;
}

void TextStreamSink::PutThroughStream(const char* bytes, size_t length) {
  // Counted before the call: the stream's write may take them, or some, during it.
  m_nPreparedBytes += length;
  if (fwrite_unlocked(bytes, 1, length, m_pStream) != length) m_bFailed = true;
}

}  // namespace QelCrt
