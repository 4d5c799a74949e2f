/*
 * Computes SHA-1 in memory and cuts identifiers from the digest. Sha1 pads its input and feeds it
 * to Sha1Block 64 bytes at a time; NameUuid hashes the fixed namespace followed by the name,
 * NameHash8 the bare name. No state is kept between calls, so a result depends on the input alone,
 * and changing the namespace or the digest bytes used changes the identifiers of hosts already
 * captured.
 */
#include "NameUuid.h"

#include <cstdio>

namespace {

// The capture's own namespace, a fixed random UUID: {5d1c0a7e-3b92-4f6e-a8d4-71c2e09b6f35}.
const uint8_t kNamespace[16] = {0x5d, 0x1c, 0x0a, 0x7e, 0x3b, 0x92, 0x4f, 0x6e,
                                0xa8, 0xd4, 0x71, 0xc2, 0xe0, 0x9b, 0x6f, 0x35};

// bits must be 1 to 31: with 0 the right shift would be by 32, which is undefined for a 32-bit
// value.
uint32_t RotateLeft(uint32_t value, int bits) { return (value << bits) | (value >> (32 - bits)); }

void Sha1Block(const uint8_t* block, uint32_t state[5]) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) {
    // Words are put together by shifts, high byte first, so the digest does not depend on the byte
    // order of the machine.
    w[i] = static_cast<uint32_t>(block[4 * i]) << 24 | static_cast<uint32_t>(block[4 * i + 1]) << 16 |
           static_cast<uint32_t>(block[4 * i + 2]) << 8 | block[4 * i + 3];
  }
  for (int i = 16; i < 80; ++i) w[i] = RotateLeft(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d), k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d, k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d, k = 0xCA62C1D6;
    }
    const uint32_t next = RotateLeft(a, 5) + f + e + k + w[i];
    e = d, d = c, c = RotateLeft(b, 30), b = a, a = next;
  }
  state[0] += a, state[1] += b, state[2] += c, state[3] += d, state[4] += e;
}

}  // namespace

Sha1Digest Sha1(const std::string& bytes) {
  uint32_t state[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::string padded = bytes;
  // A 0x80 byte, zeros up to 56 modulo 64, then the length in bits as eight bytes, high byte
  // first. Three bytes fill one block; 56 bytes leave no room for the length and take two.
  padded += static_cast<char>(0x80);
  while (padded.size() % 64 != 56) padded += '\0';
  const uint64_t bits = static_cast<uint64_t>(bytes.size()) * 8;
  for (int shift = 56; shift >= 0; shift -= 8) padded += static_cast<char>((bits >> shift) & 0xFF);
  for (size_t at = 0; at < padded.size(); at += 64) {
    Sha1Block(reinterpret_cast<const uint8_t*>(padded.data() + at), state);
  }
  Sha1Digest digest{};
  for (int i = 0; i < 20; ++i) digest[i] = static_cast<uint8_t>(state[i / 4] >> (24 - 8 * (i % 4)));
  return digest;
}

std::string NameUuid(const std::string& name) {
  const Sha1Digest digest = Sha1(std::string(reinterpret_cast<const char*>(kNamespace), 16) + name);
  uint8_t uuid[16];
  // The last four of the 20 digest bytes are dropped. Of the rest, a byte 6 of AB becomes 5B and a
  // byte 8 of FF becomes BF.
  for (int i = 0; i < 16; ++i) uuid[i] = digest[i];
  uuid[6] = static_cast<uint8_t>((uuid[6] & 0x0F) | 0x50);  // version 5
  uuid[8] = static_cast<uint8_t>((uuid[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  char text[40];
  std::snprintf(text, sizeof(text), "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", uuid[0],
                uuid[1], uuid[2], uuid[3], uuid[4], uuid[5], uuid[6], uuid[7], uuid[8], uuid[9], uuid[10], uuid[11],
                uuid[12], uuid[13], uuid[14], uuid[15]);
  return text;
}

std::string NameHash8(const std::string& name) {
  const Sha1Digest digest = Sha1(name);
  char text[9];
  // Four bytes make the eight digits, so two names can share a hash; callers that need uniqueness
  // must check for it.
  std::snprintf(text, sizeof(text), "%02X%02X%02X%02X", digest[0], digest[1], digest[2], digest[3]);
  return text;
}
