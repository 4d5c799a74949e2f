/*
 * Keeps answers in two append-only caches: one probes a hash table by question and text, the other
 * walks a chain of links per handle. In both, a caller tries Find first and calls Keep only on a
 * miss, because Keep does not look for an existing entry. Slots, links and text may move as they
 * grow, but answers sit in deques extended only at the end, so pointers to them hold.
 */
#include "DeviceTreeAnswers.h"

#include <algorithm>

namespace DeviceTree {

uint64_t AnswersByText::Hash(char16_t question, WStringView text) {
  // FNV-1a over the code units: one pass, no string built for the question.
  uint64_t hash = 0xCBF29CE484222325ull;
  auto mix = [&hash](char16_t unit) { hash = (hash ^ unit) * 0x100000001B3ull; };
  mix(question);
  for (char16_t unit : text) mix(unit);
  return hash;
}

bool AnswersByText::Matches(const Slot& slot, uint64_t hash, char16_t question, WStringView text) const {
  return slot.hash == hash && slot.textLength == text.size() + 1 && m_Texts[slot.textOffset] == question &&
         WStringView(m_Texts).substr(slot.textOffset + 1, text.size()) == text;
}

const Answer* AnswersByText::Find(char16_t question, WStringView text) const {
  if (m_Slots.empty()) return nullptr;
  const uint64_t hash = Hash(question, text);
  const size_t mask = m_Slots.size() - 1;
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = m_Slots[at];
    // Entries are never removed, so the first free slot proves a miss; the table being at most
    // half full guarantees that one is reached.
    if (!slot.answer) return nullptr;
    if (Matches(slot, hash, question, text)) return slot.answer;
  }
}

void AnswersByText::Grow() {
  std::vector<Slot> old = std::move(m_Slots);
  m_Slots.assign(old.empty() ? 64 : old.size() * 2, Slot{});
  const size_t mask = m_Slots.size() - 1;
  for (const Slot& slot : old) {
    if (!slot.answer) continue;
    // The stored hash places the entry again without reading its text: going from 64 to 128 slots,
    // hash 70 moves from slot 6 to slot 70.
    size_t at = slot.hash & mask;
    while (m_Slots[at].answer) at = (at + 1) & mask;
    m_Slots[at] = slot;
  }
}

const Answer& AnswersByText::Keep(char16_t question, WStringView text, Answer answer) {
  // Counts the entry about to be added: with 64 slots the 33rd makes 66 > 64 and doubles the
  // table, and an empty table grows before the mask is taken.
  if ((m_Used + 1) * 2 > m_Slots.size()) Grow();
  const uint64_t hash = Hash(question, text);
  const size_t mask = m_Slots.size() - 1;
  size_t at = hash & mask;
  while (m_Slots[at].answer) at = (at + 1) & mask;
  Slot& slot = m_Slots[at];
  slot.hash = hash;
  slot.textOffset = static_cast<uint32_t>(m_Texts.size());
  slot.textLength = static_cast<uint32_t>(text.size() + 1);
  m_Texts.push_back(question);
  m_Texts.append(text);
  Answer& kept = m_Answers.emplace_back(std::move(answer));
  // Set only after the move, since a short string's characters can lie inside the Answer itself.
  kept.bytes = kept.data;
  slot.answer = &kept;
  ++m_Used;
  return *slot.answer;
}

const Answer* AnswersByHandle::Find(DEVINST handle, unsigned question) const {
  if (handle >= m_First.size()) return nullptr;
  for (uint32_t next = m_First[handle]; next != 0; next = m_Links[next - 1].next) {
    if (m_Links[next - 1].question == question) return &m_Answers[next - 1];
  }
  return nullptr;
}

std::string_view AnswersByHandle::Store(std::string_view bytes) {
  if (bytes.empty()) return {};
  char* at = nullptr;
  if (bytes.size() > kChunkSize / 4) {
    at = m_Large.emplace_back(std::make_unique_for_overwrite<char[]>(bytes.size())).get();
  } else {
    // m_ChunkUsed starts at kChunkSize, so the first small store opens a chunk before back() is
    // used.
    if (bytes.size() > kChunkSize - m_ChunkUsed) {
      m_Chunks.push_back(std::make_unique_for_overwrite<char[]>(kChunkSize));
      m_ChunkUsed = 0;
    }
    at = m_Chunks.back().get() + m_ChunkUsed;
    m_ChunkUsed += bytes.size();
  }
  std::copy(bytes.begin(), bytes.end(), at);
  return {at, bytes.size()};
}

const Answer& AnswersByHandle::Keep(DEVINST handle, unsigned question, Answer answer) {
  if (handle >= m_First.size()) m_First.resize(handle + 1, 0);
  answer.bytes = Store(answer.data);
  // Swapping frees the string's buffer, which clear() could keep.
  std::string().swap(answer.data);
  Answer& kept = m_Answers.emplace_back(std::move(answer));
  // Links and answers grow together and share indexes. A handle's first answer at index 0 gets
  // next 0 and sets m_First to 1; a second at index 1 gets next 1 and sets it to 2.
  m_Links.push_back(Link{question, m_First[handle]});
  m_First[handle] = static_cast<uint32_t>(m_Answers.size());
  return kept;
}

}  // namespace DeviceTree
