// The answers a shared view keeps: laid out in creation order in one store,
// found through compact indexes, so that a view built after a change answers
// as fast as any other, wherever its allocations happened to land.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "DeviceTreeRegistry.h"

namespace DeviceTree {

// What a read-only call answered, kept for the rest of the view's life.
struct Answer {
  CONFIGRET result = CR_SUCCESS;
  DEVINST handle = 0;  // a located node
  ULONG status = 0;    // a node's status bits and problem
  ULONG problem = 0;
  DWORD type = 0;          // a property's type and data
  std::string data;        // the data as read; once the answer is kept it may be moved out
  std::string_view bytes;  // the data, wherever the kept answer holds it
};

// Answers by a question letter and an identifier, compared exactly as asked.
class AnswersByText {
 public:
  // The answer kept for the question, or null.
  const Answer* Find(char16_t question, WStringView text) const;
  // Keeps the answer of a question not kept yet; the reference stays valid.
  const Answer& Keep(char16_t question, WStringView text, Answer answer);

 private:
  struct Slot {
    uint64_t hash = 0;
    uint32_t textOffset = 0;  // in m_Texts: the question, then the text
    uint32_t textLength = 0;
    const Answer* answer = nullptr;  // null: the slot is free
  };

  static uint64_t Hash(char16_t question, WStringView text);
  bool Matches(const Slot& slot, uint64_t hash, char16_t question, WStringView text) const;
  void Grow();

  std::vector<Slot> m_Slots;  // open addressing, a power of two in size, at most half full
  size_t m_Used = 0;
  std::u16string m_Texts;
  std::deque<Answer> m_Answers;
};

// Answers by a node's handle and a question number below 256. Handles are key
// ids, small numbers given in turn, so they index the first answer of each.
class AnswersByHandle {
 public:
  static constexpr DEVINST kMaxIndexedHandles = 1 << 20;

  const Answer* Find(DEVINST handle, unsigned question) const;
  // Keeps the answer of a handle below kMaxIndexedHandles; the reference stays valid.
  const Answer& Keep(DEVINST handle, unsigned question, Answer answer);

 private:
  // Which question an answer is for, apart from the answers, so that the
  // questions of one node lie together and are walked without touching the answers.
  struct Link {
    unsigned question = 0;
    uint32_t next = 0;  // 1 + the index of the handle's next answer; 0: none
  };

  // The bytes copied into the view's arena, in the order the answers were given.
  std::string_view Store(std::string_view bytes);

  std::vector<uint32_t> m_First;  // by handle: 1 + the index of its newest answer; 0: none
  std::vector<Link> m_Links;      // by answer
  std::deque<Answer> m_Answers;
  static constexpr size_t kChunkSize = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> m_Chunks;
  std::vector<std::unique_ptr<char[]>> m_Large;  // data beyond a quarter of a chunk, one each
  size_t m_ChunkUsed = kChunkSize;               // of the last chunk
};

}  // namespace DeviceTree
